import { UI_Run } from "../lib/run";
import { useState } from "react";
import {
  ArrowDownRight,
  ArrowUpRight,
  CircleAlert,
  CirclePause,
  Eye,
  Moon,
  Shield,
  ShieldCheck,
  Undo2,
  Waves,
  type LucideIcon,
} from "lucide-react";
import { UI_CpuChart } from "../chart/CpuChart";
import type {
  action_t,
  pressure_t,
  snapshotEvent_t,
  step_t,
  thresholds_t,
} from "../lib/channel";
import { UI_Finite } from "../lib/format";
import { UI_Commands, type work_t } from "../lib/channel";
import { UI_useHold } from "../lib/hold";
import { UI_Eases, UI_FocusOn, UI_Store } from "../lib/store";
import { UI_StepTip, UI_Texts, type info_t } from "../lib/texts";
import { Com_Unreachable } from "../lib/unreachable";
import { UI_WorkRow } from "./WorkRow";
import "./views.css";
import {
  UI_FrontChip,
  UI_Verdict,
  UI_WakeChip,
  type chip_t,
  type verdictState_t,
} from "../lib/verdict";
import { UI_Alert } from "../ui/Alert";
import { UI_Art } from "../ui/Art";
import { UI_Empty } from "../ui/Empty";
import { UI_Info } from "../ui/Info";
import { UI_Legend } from "../ui/StepPill";
import { UI_Switch } from "../ui/Switch";
import { UI_Tip } from "../ui/Tip";

const HEAVIEST_ROWS = 5;
const HEAVIEST_LEAST_CPU = 0.5;
const DID_ROWS = 8;
const CHART_HEIGHT = 140;
const TOLD_KEY = "dorv.toldSteering";
const DEFAULT_HISTORY = 300;
const DEFAULT_TICK_MS = 1000;
const PRESSURES: readonly pressure_t[] = ["calm", "busy", "strained"];

export function UI_Overview() {
  const snapshot = UI_Store((s) => s.snapshot);
  if (!snapshot) return null;
  return (
    <div className="page">
      <UI_SteerNote snapshot={snapshot} />
      <UI_Hero snapshot={snapshot} />
      <div className="overview-grid">
        <UI_Heaviest work={snapshot.work} />
        <section className="panel">
          <h2 className="panel-title">{UI_Texts.overview.didTitle}</h2>
          <UI_DidList actions={snapshot.actions} now={snapshot.point.at} />
        </section>
      </div>
    </div>
  );
}

const workId = (w: work_t) => w.id;

export function UI_Heaviest({ work }: { work: readonly work_t[] }) {
  const go = UI_Store((s) => s.Go);
  const { overview } = UI_Texts;
  const hold = UI_useHold(
    work
      .filter((w) => UI_Finite(w.cpu) >= HEAVIEST_LEAST_CPU)
      .slice(0, HEAVIEST_ROWS),
    (id) => work.find((w) => w.id === id),
    workId,
    HEAVIEST_ROWS,
  );
  return (
    <section className="panel">
      <div className="panel-head">
        <h2 className="panel-title">{overview.heaviest}</h2>
        <UI_Legend />
        <button
          type="button"
          className="link small"
          onClick={() => go("activity")}
        >
          {overview.seeAll}
        </button>
      </div>
      {hold.rows.length === 0 ? (
        <UI_Empty
          icon={<Waves />}
          title={overview.quietEmpty}
          text={overview.quietEmptyText}
        />
      ) : (
        <ul className="work-list compact" ref={hold.ref}>
          {hold.rows.map(({ item, gone }) => (
            <UI_WorkRow key={item.id} work={item} gone={gone} />
          ))}
        </ul>
      )}
    </section>
  );
}

export function UI_Hero({ snapshot }: { snapshot: snapshotEvent_t }) {
  const history = UI_Store((s) => s.history);
  const constants = UI_Store((s) => s.constants);
  const setSettings = UI_Store((s) => s.Settings);
  const setFocus = UI_Store((s) => s.Focus);
  const steer = UI_Run(async (on: boolean) =>
    setSettings(await UI_Commands.sSetSteeringF(on)),
  );
  const focus = UI_Run(async (on: boolean) =>
    setFocus(await UI_Commands.govFocusF(on)),
  );
  const verdict = UI_Verdict(snapshot, history, constants);
  const held = verdict.state === "paused" || verdict.state === "cant";
  const sea = held ? "calm" : snapshot.point.pressure;
  const { overview, focus: focusTexts, common } = UI_Texts;
  const p = snapshot.point;
  const tick = constants?.tickMsec ?? DEFAULT_TICK_MS;
  const error = steer.error ?? focus.error;
  return (
    <section
      className={`hero verdict-${verdict.state} state-${held ? "paused" : p.pressure}`}
      aria-label={overview.title}
    >
      <div className="hero-top">
        <div className="hero-badge">{UI_VerdictIcon(verdict.state)}</div>
        <div className="hero-text">
          <h1 className="hero-word">{verdict.title}</h1>
          <p className="hero-line">{verdict.line}</p>
        </div>
        <UI_Art sea={sea} className="hero-art" />
        {(!constants || constants.canSteer) && (
          <div className="hero-switches">
            <div className="hero-steer">
              <span>{overview.steerSwitch}</span>
              <UI_Switch
                on={snapshot.steering}
                label={overview.steerSwitch}
                busy={steer.busy}
                onChange={(on) => void steer.run(on)}
                className="on-card"
              />
            </div>
            <div className="hero-steer">
              <span>{focusTexts.title}</span>
              <UI_Info
                title={focusTexts.infoTitle}
                info={
                  snapshot.focus.app === null
                    ? focusTexts.info
                    : focusTexts.byApp(snapshot.focus.app)
                }
              />
              <UI_Switch
                on={UI_FocusOn(snapshot.focus)}
                label={focusTexts.title}
                busy={
                  focus.busy ||
                  !snapshot.steering ||
                  snapshot.focus.app !== null
                }
                onChange={(on) => void focus.run(on)}
                className="on-card"
              />
            </div>
          </div>
        )}
      </div>
      <div className="hero-figures">
        <div className="figure">
          <div className="figure-label">{overview.cpu}</div>
          <div className="figure-hero">
            {Math.round(UI_Finite(p.cpu))}
            <span className="figure-unit">%</span>
          </div>
        </div>
        <UI_LoadMeter pressure={p.pressure} thresholds={snapshot.thresholds} />
        <UI_Figure
          label={overview.appsWake}
          infoTitle={overview.lagInfoTitle}
          info={overview.lagInfo}
          ms={snapshot.probe ? UI_Finite(p.latency) : null}
          chip={
            snapshot.probe
              ? UI_WakeChip(UI_Finite(p.latency), snapshot.thresholds)
              : null
          }
        />
        <UI_Figure
          label={overview.windowAnswers}
          infoTitle={overview.frontInfoTitle}
          info={overview.frontInfo}
          ms={UI_Finite(p.front) > 0 ? UI_Finite(p.front) : null}
          chip={
            UI_Finite(p.front) > 0
              ? UI_FrontChip(UI_Finite(p.front), constants?.frontSlow ?? null)
              : null
          }
        />
        <div className="figure">
          <div className="figure-label">{overview.held}</div>
          <div className="figure-value">
            {common.processes(snapshot.steered)}
          </div>
        </div>
        <div className="figure">
          <div className="figure-label">{overview.kept}</div>
          <div className="figure-value">
            {snapshot.reserved > 0 && !held
              ? overview.keptValue(snapshot.reserved)
              : overview.keptNone}
          </div>
        </div>
      </div>
      <UI_CpuChart
        points={history}
        thresholds={snapshot.thresholds}
        span={(constants?.history ?? DEFAULT_HISTORY) * tick}
        tick={tick}
        height={CHART_HEIGHT}
      />
      {constants?.canSteer && constants.steerNote && (
        <UI_Alert title={overview.limitTitle} message={constants.steerNote} />
      )}
      {error !== null && <UI_Alert title={common.cantSave} message={error} />}
    </section>
  );
}

export function UI_VerdictIcon(state: verdictState_t) {
  switch (state) {
    case "good":
      return <ShieldCheck aria-hidden="true" />;
    case "slow":
      return <CircleAlert aria-hidden="true" />;
    case "paused":
      return <CirclePause aria-hidden="true" />;
    case "cant":
      return <Eye aria-hidden="true" />;
    default:
      return Com_Unreachable(state);
  }
}

export function UI_LoadMeter({
  pressure,
  thresholds,
}: {
  pressure: pressure_t;
  thresholds: thresholds_t;
}) {
  const { load, pressure: words } = UI_Texts;
  const now = PRESSURES.indexOf(pressure);
  return (
    <div className="figure">
      <div className="figure-label">
        {load.title}
        <UI_Info
          title={load.infoTitle}
          info={load.info(
            UI_Finite(thresholds.busy),
            UI_Finite(thresholds.strained),
          )}
        />
      </div>
      <div
        className="load-steps"
        role="img"
        aria-label={`${load.title}: ${words[pressure]}`}
      >
        {PRESSURES.map((level, i) => (
          <div
            key={level}
            className={`load-step load-${level}${i <= now ? " lit" : ""}${i === now ? " now" : ""}`}
          >
            <span className="load-word">{words[level]}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

type figureProps_t = {
  label: string;
  infoTitle: string;
  info: info_t;
  ms: number | null;
  chip: chip_t | null;
};

export function UI_Figure({ label, infoTitle, info, ms, chip }: figureProps_t) {
  const { common, overview, load } = UI_Texts;
  return (
    <div className="figure">
      <div className="figure-label">
        {label}
        <UI_Info title={infoTitle} info={info} />
      </div>
      <div className="figure-value">
        {ms === null ? overview.lagOff : common.ms(ms)}
        {chip && <span className={`verdict-chip v-${chip}`}>{load[chip]}</span>}
      </div>
    </div>
  );
}

export function UI_DidWord(from: step_t, to: step_t): string {
  const { did } = UI_Texts;
  if (to === "normal") return did.released;
  if (UI_Eases(from, to)) return did.eased;
  switch (to) {
    case "lowered":
      return did.lowered;
    case "quiet":
      return did.quieted;
    case "fenced":
      return did.fenced;
    default:
      return Com_Unreachable(to);
  }
}

function didIcon(a: action_t): LucideIcon {
  if (a.to === "normal") return Undo2;
  if (UI_Eases(a.from, a.to)) return ArrowUpRight;
  switch (a.to) {
    case "lowered":
      return ArrowDownRight;
    case "quiet":
      return Moon;
    case "fenced":
      return Shield;
    default:
      return Com_Unreachable(a.to);
  }
}

export function UI_DidIcon({ action }: { action: action_t }) {
  const Icon = didIcon(action);
  return <Icon aria-hidden="true" size={16} />;
}

/** The snapshot holds its actions oldest first; the newest come first here. */
export function newestActions(
  actions: readonly action_t[],
  count: number,
): action_t[] {
  return actions.slice(-count).reverse();
}

/** Keys that stay with an action while newer ones push it down the list, so its row is kept. */
export function actionKeys(actions: readonly action_t[]): string[] {
  const seen = new Map<string, number>();
  return actions.map((a) => {
    const base = `${a.at}.${a.from}.${a.to}.${a.title}`;
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    return `${base}.${n}`;
  });
}

export function UI_DidList({
  actions,
  now,
}: {
  actions: readonly action_t[];
  now: number;
}) {
  const { overview, common, did } = UI_Texts;
  const newest = newestActions(actions, actions.length);
  const keys = actionKeys(newest);
  const keyed = newest.map((action, i) => ({ action, key: keys[i] }));
  // Newer actions belong on top: while the list is held they wait until the person leaves it.
  const hold = UI_useHold(
    keyed.slice(0, DID_ROWS),
    (key) => keyed.find((k) => k.key === key),
    (k) => k.key,
    0,
  );
  if (actions.length === 0) {
    return (
      <UI_Empty
        art={<UI_Art sea="calm" />}
        title={overview.didEmpty}
        text={overview.didEmptyText}
      />
    );
  }
  return (
    <ul className="did-list" ref={hold.ref}>
      {hold.rows.map(({ item: { action: a, key } }) => (
        <li key={key} className="did-row">
          <UI_Tip label={UI_StepTip(a.to)} side="top">
            <span
              className={`did-icon tint step-${a.to}`}
              role="img"
              aria-label={UI_StepTip(a.to)}
              tabIndex={0}
            >
              <UI_DidIcon action={a} />
            </span>
          </UI_Tip>
          <div className="did-text">
            <div className="did-title">
              <b>{UI_DidWord(a.from, a.to)}</b> {a.title}
            </div>
            <div className="did-sub">
              {[common.processes(a.processes), did.under(a.pressure, a.focus)]
                .filter((t) => t !== "")
                .join(" · ")}
            </div>
          </div>
          <div className="did-age">
            {common.ago(Math.max(0, (now - a.at) / 1000))}
          </div>
        </li>
      ))}
    </ul>
  );
}

function readTold(): boolean {
  try {
    return window.localStorage.getItem(TOLD_KEY) !== null;
  } catch {
    return false;
  }
}

export function UI_SteerNote({ snapshot }: { snapshot: snapshotEvent_t }) {
  const constants = UI_Store((s) => s.constants);
  const [told, setTold] = useState(readTold);
  if (told || constants?.canSteer === false || !snapshot.steering) return null;
  const { overview } = UI_Texts;
  function dismiss() {
    try {
      window.localStorage.setItem(TOLD_KEY, "1");
    } catch {
      // Not remembered: the note comes back at the next start.
    }
    setTold(true);
  }
  return (
    <UI_Alert
      note
      title={overview.toldTitle}
      message={overview.toldText}
      action={overview.toldOk}
      onAction={dismiss}
    />
  );
}
