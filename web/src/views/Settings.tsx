import { UI_Store } from "../lib/store";
import { UI_Texts } from "../lib/texts";
import { UI_Mark } from "../ui/Mark";

// Stands in for the view until it is built: its title and the About box.
export function UI_Settings() {
  const version = UI_Store((s) => s.constants?.version ?? null);
  const { settings, common } = UI_Texts;
  return (
    <div className="page narrow">
      <h1 className="page-title">{settings.title}</h1>
      <div className="set-list about">
        <UI_Mark size={56} />
        <div>
          <div className="panel-title">{common.appName}</div>
          {version ? (
            <div className="set-sub">{settings.version(version)}</div>
          ) : null}
          <p className="set-sub">{settings.aboutText}</p>
        </div>
      </div>
    </div>
  );
}
