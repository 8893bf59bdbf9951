import { describe, expect, it } from "vitest";
import type { constants_t, point_t, snapshotEvent_t } from "../lib/channel";
import { UI_Texts } from "../lib/texts";
import {
  UI_FrontChip,
  UI_Verdict,
  UI_VerdictWindow,
  UI_WakeChip,
} from "../lib/verdict";

const T = UI_Texts.verdict;
const THRESHOLDS = { busy: 70, strained: 90, busyLag: 8, strainLag: 20 };
const CONSTANTS = {
  canSteer: true,
  steerNote: null,
  frontSlow: 100,
} as constants_t;
const SLOW = 25;

const point = (
  at: number,
  latency = 1,
  front = 0,
  cpu: number | null = 42.4,
): point_t => ({
  at,
  cpu: cpu as number,
  latency,
  front,
  pressure: "calm",
});

function snap(
  p: point_t,
  over: Partial<snapshotEvent_t> = {},
): snapshotEvent_t {
  return {
    point: p,
    steering: true,
    probe: true,
    steered: 0,
    thresholds: THRESHOLDS,
    focus: { manual: false, app: null },
    ...over,
  } as snapshotEvent_t;
}

describe("verdict window", () => {
  const history = [1, 2, 3, 4, 5, 6].map((at) => point(at));
  const ats = (s: snapshotEvent_t, h: point_t[]) =>
    UI_VerdictWindow(s, h).map((p) => p.at);

  it("is the last five history points when the history ends on the snapshot's point", () => {
    expect(ats(snap(point(6)), history)).toEqual([2, 3, 4, 5, 6]);
  });

  it("is the last four and the snapshot's point when the history lags", () => {
    expect(ats(snap(point(7)), history)).toEqual([3, 4, 5, 6, 7]);
  });

  it("is the snapshot's point alone with an empty history", () => {
    expect(ats(snap(point(7)), [])).toEqual([7]);
  });
});

describe("verdict", () => {
  it.each([
    ["one slow point alone is slow", [], point(9, SLOW), "slow"],
    ["two points, one slow, is good", [point(8)], point(9, SLOW), "good"],
    [
      "two points, both slow, is slow",
      [point(8, SLOW)],
      point(9, SLOW),
      "slow",
    ],
    [
      "three slow of five is slow",
      [point(5), point(6, SLOW), point(7, SLOW), point(8)],
      point(9, SLOW),
      "slow",
    ],
    [
      "two slow of five is good",
      [point(5), point(6), point(7, SLOW), point(8)],
      point(9, SLOW),
      "good",
    ],
    ["a slow window answer counts", [], point(9, 1, 150), "slow"],
  ])("%s", (_, history, p, state) => {
    expect(UI_Verdict(snap(p), history, CONSTANTS).state).toBe(state);
  });

  it("never calls a point slow by its latency while the probe is off", () => {
    const v = UI_Verdict(snap(point(9, 500), { probe: false }), [], CONSTANTS);
    expect(v).toEqual({ state: "good", title: T.steering, line: T.calmLine });
  });

  it("is paused with steering off, however slow the points are", () => {
    const v = UI_Verdict(
      snap(point(9, SLOW), { steering: false }),
      [],
      CONSTANTS,
    );
    expect(v).toEqual({ state: "paused", title: T.paused, line: T.pausedLine });
  });

  it.each([
    ["the steer note", "Needs CAP_SYS_NICE", "Needs CAP_SYS_NICE"],
    ["the default line", null, T.cantLine],
  ])("is watching only when it cannot steer, with %s", (_, steerNote, line) => {
    const v = UI_Verdict(snap(point(9)), [], {
      ...CONSTANTS,
      canSteer: false,
      steerNote,
    });
    expect(v).toEqual({ state: "cant", title: T.cant, line });
  });

  it.each([
    ["held work", { steered: 3 }, T.heldLine(42, 3)],
    ["nothing held", { steered: 0 }, T.calmLine],
    [
      "Focus by hand",
      { steered: 0, focus: { manual: true, app: null } },
      T.focusLine(null, 0),
    ],
    [
      "Focus by an app",
      { steered: 1, focus: { manual: false, app: "obs" } },
      T.focusLine("obs", 1),
    ],
    [
      "Focus while paused",
      { steering: false, focus: { manual: true, app: null } },
      T.pausedLine,
    ],
  ])("a verdict's line with %s", (_, over, line) => {
    expect(UI_Verdict(snap(point(9), over), [], CONSTANTS).line).toBe(line);
  });

  it("reads a null cpu as 0 in the slow line", () => {
    expect(UI_Verdict(snap(point(9, SLOW, 0, null)), [], CONSTANTS).line).toBe(
      T.slowLine(0),
    );
  });
});

describe("chips", () => {
  it.each([
    [7.9, "good"],
    [8, "fair"],
    [19.9, "fair"],
    [20, "slow"],
  ])("wake %d ms is %s", (ms, chip) => {
    expect(UI_WakeChip(ms, THRESHOLDS)).toBe(chip);
  });

  it.each([
    [0, 100, "good"],
    [49, 100, "good"],
    [50, 100, "fair"],
    [100, 100, "slow"],
    [500, null, null],
  ])("window %d ms with frontSlow %s is %s", (ms, frontSlow, chip) => {
    expect(UI_FrontChip(ms, frontSlow)).toBe(chip);
  });
});
