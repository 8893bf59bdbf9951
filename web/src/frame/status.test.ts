import { expect, test } from "vitest";
import type { constants_t, point_t, snapshotEvent_t } from "../lib/channel";
import { UI_Status } from "./status";

const thresholds = { busy: 70, strained: 90, busyLag: 4, strainLag: 12 };

function snap(fields: Partial<snapshotEvent_t>, latency = 1): snapshotEvent_t {
  return {
    seq: 1,
    point: { at: 1000, cpu: 95, latency, front: 0, pressure: "strained" },
    steering: true,
    focus: { manual: false, app: null },
    steered: 0,
    thresholds,
    probe: true,
    ...fields,
  } as snapshotEvent_t;
}

const constants = (canSteer: boolean) =>
  ({ canSteer, steerNote: null, frontSlow: 100, history: 300 }) as constants_t;
const none: point_t[] = [];

test.each([
  [
    "boot: no snapshot, no constants",
    null,
    null,
    "calm",
    "Steering",
    "Load: Steady",
  ],
  [
    "cannot steer, whatever the snapshot",
    snap({}, 50),
    constants(false),
    "watching",
    "Watching only",
    null,
  ],
  [
    "steering off goes before Focus",
    snap({ steering: false, focus: { manual: true, app: null } }),
    constants(true),
    "paused",
    "Paused",
    null,
  ],
  [
    "strained but quick: a calm light",
    snap({}),
    constants(true),
    "calm",
    "Steering",
    "Load: Strained",
  ],
  [
    "apps waiting: a busy light",
    snap({}, 50),
    constants(true),
    "busy",
    "Steering",
    "Load: Strained",
  ],
  [
    "waiting, but no constants yet: calm",
    snap({}, 50),
    null,
    "calm",
    "Steering",
    "Load: Strained",
  ],
  [
    "Focus by an app",
    snap({ focus: { manual: false, app: "obs" } }),
    constants(true),
    "calm",
    "Focus",
    "Load: Strained",
  ],
])("%s", (_name, snapshot, consts, light, title, load) => {
  expect(UI_Status(snapshot, consts, none)).toEqual({ light, title, load });
});
