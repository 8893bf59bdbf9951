import { CircleAlert, Info } from "lucide-react";

type props_t = {
  title: string;
  message: string;
  action?: string;
  onAction?: () => void;
  note?: boolean;
};

export function UI_Alert({ title, message, action, onAction, note }: props_t) {
  const Icon = note ? Info : CircleAlert;
  return (
    <div
      className={note ? "alert note" : "alert"}
      role={note ? "status" : "alert"}
    >
      <Icon className="alert-icon" size={18} aria-hidden />
      <div className="alert-body">
        <div className="alert-title">{title}</div>
        <div className="alert-message">{message}</div>
        {action && onAction ? (
          <button
            type="button"
            className="link alert-action"
            onClick={onAction}
          >
            {action}
          </button>
        ) : null}
      </div>
    </div>
  );
}
