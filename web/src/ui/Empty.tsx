import type { ReactNode } from "react";

type props_t = {
  art?: ReactNode;
  icon?: ReactNode;
  title: string;
  text?: string;
};

export function UI_Empty({ art, icon, title, text }: props_t) {
  return (
    <div className="empty">
      {art ? (
        <div className="empty-art">{art}</div>
      ) : (
        <div className="empty-icon">{icon}</div>
      )}
      <div className="empty-title">{title}</div>
      {text ? <div className="empty-text">{text}</div> : null}
    </div>
  );
}
