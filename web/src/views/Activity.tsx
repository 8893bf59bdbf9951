import { Inbox } from "lucide-react";
import { UI_Texts } from "../lib/texts";
import { UI_Empty } from "../ui/Empty";

// Stands in for the view until it is built: its title and its empty state.
export function UI_Activity() {
  const { activity } = UI_Texts;
  return (
    <div className="page">
      <div className="page-head-text">
        <h1 className="page-title">{activity.title}</h1>
        <p className="page-lede">{activity.lede}</p>
      </div>
      <div className="panel">
        <UI_Empty
          icon={<Inbox size={20} aria-hidden />}
          title={activity.empty}
          text={activity.emptyText}
        />
      </div>
    </div>
  );
}
