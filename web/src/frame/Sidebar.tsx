import {
  Activity,
  Gauge,
  ListChecks,
  Settings,
  type LucideIcon,
} from "lucide-react";
import { useShallow } from "zustand/react/shallow";
import { UI_Store, type page_t } from "../lib/store";
import { UI_Texts } from "../lib/texts";
import { UI_Mark } from "../ui/Mark";
import { UI_Status } from "./status";

const NAV: readonly { page: page_t; icon: LucideIcon }[] = [
  { page: "overview", icon: Gauge },
  { page: "activity", icon: Activity },
  { page: "rules", icon: ListChecks },
  { page: "settings", icon: Settings },
];

function Foot() {
  const constants = UI_Store((s) => s.constants);
  // Worked out from every snapshot, drawn again only when a word of it changes.
  const status = UI_Store(
    useShallow((s) => UI_Status(s.snapshot, s.constants, s.history)),
  );
  return (
    <div className="sidebar-foot">
      <div className="foot-status">
        <span className={`state-light ${status.light}`} aria-hidden />
        <div className="foot-text">
          <div className="foot-title">{status.title}</div>
          {status.load ? <div className="foot-sub">{status.load}</div> : null}
        </div>
      </div>
      {constants ? (
        <div className="foot-version">
          {UI_Texts.settings.version(constants.version)}
        </div>
      ) : null}
    </div>
  );
}

export function UI_Sidebar() {
  const page = UI_Store((s) => s.page);
  const go = UI_Store((s) => s.Go);
  const { nav, common } = UI_Texts;
  return (
    <nav className="sidebar" aria-label={common.appName}>
      <div className="brand">
        <UI_Mark size={26} />
        <span className="brand-name">{common.appName}</span>
      </div>
      <div className="nav-list">
        {NAV.map(({ page: key, icon: Icon }) => (
          <button
            key={key}
            type="button"
            className={key === page ? "nav-item active" : "nav-item"}
            aria-current={key === page ? "page" : undefined}
            onClick={() => go(key)}
          >
            <Icon className="nav-icon" size={16} aria-hidden />
            <span className="nav-label">{nav[key]}</span>
          </button>
        ))}
      </div>
      <Foot />
    </nav>
  );
}
