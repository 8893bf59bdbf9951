import { UI_Run } from "../lib/run";
import { useEffect, useState, type ReactNode } from "react";
import {
  BellRing,
  Cpu,
  Crosshair,
  Gauge,
  LifeBuoy,
  LogOut,
  MonitorCog,
  Palette,
  PanelBottomClose,
  SquareTerminal,
  X,
} from "lucide-react";
import {
  UI_Commands,
  type appearance_t,
  type sensitivity_t,
  type settings_t,
} from "../lib/channel";
import { UI_Finite } from "../lib/format";
import { useShallow } from "zustand/react/shallow";
import { UI_Store } from "../lib/store";
import { UI_Texts } from "../lib/texts";
import { reserveChoices } from "./reserve";
import "./views.css";
import { UI_Alert } from "../ui/Alert";
import { UI_Info } from "../ui/Info";
import { UI_Mark } from "../ui/Mark";
import { UI_Segmented } from "../ui/Segmented";
import { UI_Switch } from "../ui/Switch";

export const UI_Sensitivities: readonly sensitivity_t[] = [
  "gentle",
  "balanced",
  "firm",
];
export const UI_Appearances: readonly appearance_t[] = [
  "system",
  "light",
  "dark",
];
const ABOUT_MARK = 56;

type setRowProps_t = {
  icon: ReactNode;
  label: ReactNode;
  sub?: string;
  more?: ReactNode;
  danger?: boolean;
  children?: ReactNode;
};

export function UI_SetRow({
  icon,
  label,
  sub,
  more,
  danger,
  children,
}: setRowProps_t) {
  return (
    <li className="set-row">
      <span className={`set-icon${danger ? " danger" : ""}`}>{icon}</span>
      <div className="set-text">
        <div className="set-label">{label}</div>
        {sub !== undefined && <div className="set-sub">{sub}</div>}
        {more && <div className="set-more">{more}</div>}
      </div>
      {children && <div className="set-control">{children}</div>}
    </li>
  );
}

export function UI_Settings() {
  const settings = UI_Store((s) => s.settings);
  const constants = UI_Store((s) => s.constants);
  // Each snapshot carries new thresholds with the same values: compared by value, they don't
  // redraw the page every second.
  const thresholds = UI_Store(
    useShallow((s) => s.snapshot?.thresholds ?? null),
  );
  const setSettings = UI_Store((s) => s.Settings);
  const setter = UI_Run(async (call: () => Promise<settings_t>) =>
    setSettings(await call()),
  );
  const help = UI_Run(() => UI_Commands.dHelpF());
  const quit = UI_Run(() => UI_Commands.dQuitF());
  if (!settings || !constants) return null;
  const t = UI_Texts.settings;
  const { common, focus } = UI_Texts;
  const change = (call: () => Promise<settings_t>) => void setter.run(call);
  const icon = (I: typeof Gauge) => <I aria-hidden="true" size={17} />;
  const reserveOptions = reserveChoices(
    constants.maxReserve,
    constants.cores,
  ).map((n) => ({
    value: n,
    label: String(n),
  }));
  return (
    <div className="page narrow">
      <h1 className="page-title">{t.title}</h1>
      {setter.error !== null && (
        <UI_Alert title={common.cantSave} message={setter.error} />
      )}

      <h2 className="section-title">{t.steering}</h2>
      <ul className="set-list">
        <UI_SetRow
          icon={icon(Gauge)}
          label={
            <>
              {t.sensitivity}
              {thresholds && (
                <UI_Info
                  title={t.sensitivity}
                  info={t.sensitivityInfo(
                    UI_Finite(thresholds.busy),
                    UI_Finite(thresholds.strained),
                  )}
                />
              )}
            </>
          }
          sub={t.sensitivityHint}
        >
          <UI_Segmented
            small
            label={t.sensitivity}
            value={settings.sensitivity}
            options={UI_Sensitivities.map((s) => ({
              value: s,
              label: t.sensitivities[s],
            }))}
            onChange={(s: sensitivity_t) =>
              change(() => UI_Commands.sSetSensitivityF(s))
            }
          />
        </UI_SetRow>
        <UI_SetRow
          icon={icon(Cpu)}
          label={
            <>
              {t.reserve}{" "}
              <UI_Info title={t.reserveInfoTitle} info={t.reserveInfo} />
            </>
          }
          sub={t.reserveHint(settings.reserve, constants.cores)}
        >
          <UI_Segmented
            small
            label={t.reserve}
            value={settings.reserve}
            options={reserveOptions}
            onChange={(n: number) => change(() => UI_Commands.sSetReserveF(n))}
          />
        </UI_SetRow>
        <UI_SetRow
          icon={icon(Crosshair)}
          label={
            <>
              {t.focusApps}{" "}
              <UI_Info title={focus.infoTitle} info={focus.info} />
            </>
          }
          sub={
            settings.focusApps.length === 0 ? t.focusAppsEmpty : t.focusAppsHint
          }
          more={
            settings.focusApps.length > 0 && (
              <>
                {settings.focusApps.map((app, i) => (
                  <span key={`${app}.${i}`} className="chip">
                    <span className="mono">{app}</span>
                    <button
                      type="button"
                      className="chip-remove"
                      aria-label={t.focusAppRemove(app)}
                      disabled={setter.busy}
                      onClick={() =>
                        change(() => UI_Commands.sUnfocusAppF(app))
                      }
                    >
                      <X aria-hidden="true" size={12} />
                    </button>
                  </span>
                ))}
              </>
            )
          }
        />
      </ul>

      <h2 className="section-title">{t.general}</h2>
      <ul className="set-list">
        <UI_SetRow icon={icon(Palette)} label={t.appearance}>
          <UI_Segmented
            small
            label={t.appearance}
            value={settings.appearance}
            options={UI_Appearances.map((a) => ({ value: a, label: t[a] }))}
            onChange={(a: appearance_t) =>
              change(() => UI_Commands.sSetAppearanceF(a))
            }
          />
        </UI_SetRow>
        {constants.canSteer && (
          <UI_SetRow
            icon={icon(MonitorCog)}
            label={t.startup}
            sub={t.startupHint}
          >
            <UI_Switch
              on={settings.startup}
              label={t.startup}
              busy={setter.busy}
              onChange={(on) => change(() => UI_Commands.sSetStartupF(on))}
            />
          </UI_SetRow>
        )}
        {constants.pathLink !== null && (
          <UI_LinkRow link={constants.pathLink} />
        )}
        {!constants.packaged && (
          <UI_SetRow
            icon={icon(BellRing)}
            label={t.updates}
            sub={t.updatesHint}
          >
            <UI_Switch
              on={settings.updates}
              label={t.updates}
              busy={setter.busy}
              onChange={(on) => change(() => UI_Commands.sSetUpdatesF(on))}
            />
          </UI_SetRow>
        )}
        <UI_SetRow
          icon={icon(PanelBottomClose)}
          label={t.tray}
          sub={t.trayHint}
        >
          <UI_Switch
            on={settings.tray}
            label={t.tray}
            busy={setter.busy}
            onChange={(on) => change(() => UI_Commands.sSetTrayF(on))}
          />
        </UI_SetRow>
        <UI_SetRow
          icon={icon(LifeBuoy)}
          label={t.help}
          sub={help.error ?? t.helpHint}
        >
          <button
            type="button"
            className="btn"
            disabled={help.busy}
            onClick={() => void help.run()}
          >
            {t.helpButton}
          </button>
        </UI_SetRow>
        <UI_SetRow icon={icon(LogOut)} label={t.quit} sub={t.quitHint} danger>
          <button
            type="button"
            className="btn"
            disabled={quit.busy}
            onClick={() => void quit.run()}
          >
            {t.quit}
          </button>
        </UI_SetRow>
      </ul>

      <h2 className="section-title">{t.about}</h2>
      <div className="about">
        <UI_Mark size={ABOUT_MARK} />
        <div>
          <div className="about-name">{common.appName}</div>
          <div className="about-version">{t.version(constants.version)}</div>
          <p className="about-text">{t.aboutText}</p>
        </div>
      </div>
    </div>
  );
}

export function UI_LinkRow({ link }: { link: string }) {
  const [linked, setLinked] = useState(false);
  const runner = UI_Run(async (on: boolean) =>
    setLinked(await UI_Commands.pathSetF(on)),
  );
  const t = UI_Texts.settings;
  useEffect(() => {
    let shown = true;
    UI_Commands.pathGetF().then(
      (yes) => shown && setLinked(yes),
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, []);
  return (
    <UI_SetRow
      icon={<SquareTerminal aria-hidden="true" size={17} />}
      label={t.path}
      sub={runner.error ?? t.pathHint(link)}
    >
      <UI_Switch
        on={linked}
        label={t.path}
        busy={runner.busy}
        onChange={(on) => void runner.run(on)}
      />
    </UI_SetRow>
  );
}
