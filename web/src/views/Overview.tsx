import { UI_Texts } from "../lib/texts";
import { UI_Art } from "../ui/Art";
import { UI_Empty } from "../ui/Empty";

// Stands in for the view until it is built: its title and its empty state.
export function UI_Overview() {
  const { overview } = UI_Texts;
  return (
    <div className="page">
      <h1 className="page-title">{overview.title}</h1>
      <div className="panel">
        <UI_Empty
          art={<UI_Art sea="calm" />}
          title={overview.didEmpty}
          text={overview.didEmptyText}
        />
      </div>
    </div>
  );
}
