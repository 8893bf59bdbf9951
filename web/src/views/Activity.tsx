import { UI_Texts } from "../lib/texts";

// Stands in for the view until it is built: its title and an empty page.
export function UI_Activity() {
  return (
    <div className="page">
      <h1 className="page-title">{UI_Texts.nav.activity}</h1>
    </div>
  );
}
