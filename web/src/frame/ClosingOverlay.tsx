import { UI_Store } from "../lib/store";
import { UI_Texts } from "../lib/texts";
import { UI_Mark } from "../ui/Mark";

// Covers the title bar and every view from "closing-event-t" until the program has ended.
export function UI_ClosingOverlay() {
  const closing = UI_Store((s) => s.closing);
  if (!closing) return null;
  const { chrome } = UI_Texts;
  return (
    <div
      className="closing"
      role="alertdialog"
      aria-live="assertive"
      aria-label={chrome.closing}
    >
      <UI_Mark size={44} />
      <div className="closing-title">{chrome.closing}</div>
      <div className="closing-why">{chrome.closingWhy}</div>
    </div>
  );
}
