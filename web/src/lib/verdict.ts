// Whether the user's apps are still quick: the Overview's headline and the sidebar's light.
import type {
  constants_t,
  point_t,
  snapshotEvent_t,
  thresholds_t,
} from "./channel";
import { UI_Finite } from "./format";
import { UI_InFocus } from "./store";
import { UI_Texts } from "./texts";

export type chip_t = "good" | "fair" | "slow";
export type verdictState_t = "good" | "slow" | "paused" | "cant";
export type verdict_t = { state: verdictState_t; title: string; line: string };

const VERDICT_WINDOW = 5;
const SLOW_POINTS = 3;

export function UI_WakeChip(ms: number, thresholds: thresholds_t): chip_t {
  if (ms < UI_Finite(thresholds.busyLag)) return "good";
  if (ms < UI_Finite(thresholds.strainLag)) return "fair";
  return "slow";
}

export function UI_FrontChip(
  ms: number,
  frontSlow: number | null,
): chip_t | null {
  if (frontSlow === null) return null;
  if (ms < frontSlow / 2) return "good";
  if (ms < frontSlow) return "fair";
  return "slow";
}

// Every point is judged by the current snapshot's probe flag and thresholds.
export function UI_SlowPoint(
  point: point_t,
  snapshot: snapshotEvent_t,
  frontSlow: number | null,
): boolean {
  const wakeSlow =
    snapshot.probe &&
    UI_WakeChip(UI_Finite(point.latency), snapshot.thresholds) === "slow";
  return wakeSlow || UI_FrontChip(UI_Finite(point.front), frontSlow) === "slow";
}

// Always ends with the snapshot's point and holds 1 to 5 points.
export function UI_VerdictWindow(
  snapshot: snapshotEvent_t,
  history: readonly point_t[],
): point_t[] {
  const last = history[history.length - 1];
  if (last && last.at === snapshot.point.at)
    return history.slice(-VERDICT_WINDOW);
  return [...history.slice(-(VERDICT_WINDOW - 1)), snapshot.point];
}

export function UI_Verdict(
  snapshot: snapshotEvent_t,
  history: readonly point_t[],
  constants: constants_t | null,
): verdict_t {
  const t = UI_Texts.verdict;
  const cpu = Math.round(UI_Finite(snapshot.point.cpu));
  if (constants && !constants.canSteer)
    return {
      state: "cant",
      title: t.cant,
      line: constants.steerNote ?? t.cantLine,
    };
  if (!snapshot.steering)
    return { state: "paused", title: t.paused, line: t.pausedLine };
  const points = UI_VerdictWindow(snapshot, history);
  const frontSlow = constants ? UI_Finite(constants.frontSlow) : null;
  const slow = points.filter((p) =>
    UI_SlowPoint(p, snapshot, frontSlow),
  ).length;
  if (slow >= Math.min(SLOW_POINTS, points.length))
    return { state: "slow", title: t.slow, line: t.slowLine(cpu) };
  const measured = snapshot.probe || points.some((p) => UI_Finite(p.front) > 0);
  return {
    state: "good",
    title: measured ? t.good : t.steering,
    line: UI_InFocus(snapshot)
      ? t.focusLine(snapshot.focus.app, snapshot.steered)
      : snapshot.steered > 0
        ? t.heldLine(cpu, snapshot.steered)
        : t.calmLine,
  };
}
