import { UI_Texts } from "../lib/texts";

// Stands in for the view until it is built: its title and its empty state.
export function UI_Rules() {
  const { rules } = UI_Texts;
  return (
    <div className="page">
      <div className="page-head-text">
        <h1 className="page-title">{rules.title}</h1>
        <p className="page-lede">{rules.lede}</p>
      </div>
      <div className="panel">
        <div className="panel-title">{rules.yours}</div>
        <p className="page-lede">{rules.yoursEmpty}</p>
      </div>
    </div>
  );
}
