import { expect, test } from "vitest";
import type { constants_t, point_t, snapshotEvent_t } from "./channel";
import {
  UI_FrontChip,
  UI_Verdict,
  UI_VerdictWindow,
  UI_WakeChip,
} from "./verdict";

const thresholds = { busy: 70, strained: 90, busyLag: 4, strainLag: 12 };
const constants = {
  canSteer: true,
  steerNote: null,
  frontSlow: 100,
} as constants_t;

// A point at second `at` whose wake delay is slow (20 ms) or quick (1 ms).
const p = (at: number, slow = false, front = 0): point_t => ({
  at,
  cpu: 57.4,
  latency: slow ? 20 : 1,
  front,
  pressure: "busy",
});

function snap(point: point_t, fields: Partial<snapshotEvent_t> = {}) {
  return {
    point,
    steering: true,
    focus: { manual: false, app: null },
    steered: 0,
    thresholds,
    probe: true,
    ...fields,
  } as snapshotEvent_t;
}

test.each([
  [
    "history ends with the snapshot's point",
    [1, 2, 3, 4, 5, 6],
    6,
    [2, 3, 4, 5, 6],
  ],
  ["history a tick behind", [1, 2, 3, 4, 5], 6, [2, 3, 4, 5, 6]],
  ["empty history", [], 6, [6]],
])("the window: %s", (_name, ats, now, expected) => {
  const window = UI_VerdictWindow(
    snap(p(now)),
    ats.map((at) => p(at)),
  );
  expect(window.map((q) => q.at)).toEqual(expected);
});

test.each([
  ["one slow point alone", [], true, "slow"],
  ["two points, one slow", [p(1)], true, "good"],
  ["two points, both slow", [p(1, true)], true, "slow"],
  ["three slow of five", [p(1), p(2), p(3, true), p(4, true)], true, "slow"],
  ["two slow of five", [p(1), p(2), p(3), p(4, true)], true, "good"],
])("%s", (_name, history, nowSlow, state) => {
  expect(UI_Verdict(snap(p(9, nowSlow)), history, constants).state).toBe(state);
});

test.each([
  [
    "probe off: a high wake delay is never slow",
    { probe: false },
    constants,
    "good",
    "Dorv is steering",
  ],
  [
    "steering off",
    { steering: false },
    constants,
    "paused",
    "Steering is paused",
  ],
  [
    "cannot steer",
    {},
    { ...constants, canSteer: false },
    "cant",
    "Watching only",
  ],
])("%s", (_name, fields, consts, state, title) => {
  const v = UI_Verdict(snap(p(9, true), fields), [], consts);
  expect([v.state, v.title]).toEqual([state, title]);
});

test("a slow window answer alone makes a point slow; 0 is not measured", () => {
  expect(UI_Verdict(snap(p(9, false, 150)), [], constants).state).toBe("slow");
  const quiet = UI_Verdict(snap(p(9), { probe: false }), [], constants);
  expect(quiet.title).toBe("Dorv is steering");
});

test("the good line: Focus, then held work, then calm", () => {
  const focus = { focus: { manual: false, app: "obs" }, steered: 1 };
  expect(UI_Verdict(snap(p(9), focus), [], constants).line).toBe(
    "Focus is on while obs runs. Dorv is holding back 1 process of agent work, whatever the load.",
  );
  expect(UI_Verdict(snap(p(9), { steered: 2 }), [], constants).line).toBe(
    "The CPU is at 57%. Dorv is holding back 2 processes of agent work so your apps go first.",
  );
  expect(UI_Verdict(snap(p(9)), [], null).line).toMatch(
    /^Nothing needs steering/,
  );
});

test.each([
  [3.9, "good"],
  [4, "fair"],
  [12, "slow"],
])("wake chip at %s ms is %s", (ms, chip) =>
  expect(UI_WakeChip(ms, thresholds)).toBe(chip),
);

test.each([
  [49, 100, "good"],
  [50, 100, "fair"],
  [100, 100, "slow"],
  [500, null, null],
])("front chip at %s ms with %s is %s", (ms, frontSlow, chip) =>
  expect(UI_FrontChip(ms, frontSlow)).toBe(chip),
);
