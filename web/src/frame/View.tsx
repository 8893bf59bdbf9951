import type { page_t } from "../lib/store";
import { Com_Unreachable } from "../lib/unreachable";
import { UI_Activity } from "../views/Activity";
import { UI_Overview } from "../views/Overview";
import { UI_Rules } from "../views/Rules";
import { UI_Settings } from "../views/Settings";

export function UI_View({ page }: { page: page_t }) {
  switch (page) {
    case "overview":
      return <UI_Overview />;
    case "activity":
      return <UI_Activity />;
    case "rules":
      return <UI_Rules />;
    case "settings":
      return <UI_Settings />;
    default:
      return Com_Unreachable(page);
  }
}
