import { beforeEach, describe, expect, test, vi } from "vitest";
import type { constants_t, point_t, snapshotEvent_t } from "./channel";

const calls = vi.hoisted(() => ({
  answers: {} as Record<string, unknown>,
  listeners: {} as Record<string, ((e: { payload: unknown }) => void)[]>,
}));

vi.mock("./channel", () => {
  const answer = (name: string) => () => {
    const a = calls.answers[name];
    return a instanceof Error ? Promise.reject(a) : Promise.resolve(a);
  };
  const binding = (name: string) => ({
    listen: (handler: (e: { payload: unknown }) => void) => {
      (calls.listeners[name] ??= []).push(handler);
      return Promise.resolve(() => undefined);
    },
  });
  return {
    UI_Commands: {
      dConstantsF: answer("constants"),
      sGetF: answer("settings"),
      dHistoryF: answer("history"),
      dLatestF: answer("latest"),
    },
    UI_Events: {
      snapshotEventT: binding("snapshot"),
      settingsEventT: binding("settings"),
      closingEventT: binding("closing"),
    },
  };
});

const { UI_Store, UI_TakeSnapshot, UI_Start, UI_ErrorText } =
  await import("./store");

const initial = UI_Store.getState();

function point(at: number): point_t {
  return { at, cpu: 1, latency: 1, front: 0, pressure: "calm" };
}

function snap(seq: number, at: number): snapshotEvent_t {
  return {
    seq,
    point: point(at),
    focus: { manual: false, app: null },
    steering: true,
  } as snapshotEvent_t;
}

const ats = () => UI_Store.getState().history.map((p) => p.at);

beforeEach(() => {
  UI_Store.setState(initial, true);
  calls.listeners = {};
});

describe("taking snapshots", () => {
  test.each([
    ["a later seq and time", [snap(1, 100), snap(2, 200)], 2, [100, 200]],
    ["the same seq with other content", [snap(1, 100), snap(1, 200)], 1, [100]],
    ["an older seq", [snap(5, 100), snap(4, 200)], 5, [100]],
    ["a later seq at the same time", [snap(1, 100), snap(2, 100)], 2, [100]],
    ["a later seq at an earlier time", [snap(1, 100), snap(2, 50)], 2, [100]],
  ])("%s", (_name, snaps, seq, history) => {
    snaps.forEach(UI_TakeSnapshot);
    expect(UI_Store.getState().snapshot?.seq).toBe(seq);
    expect(ats()).toEqual(history);
  });

  test("before the constants every point is kept", () => {
    for (let i = 1; i <= 400; i++) UI_TakeSnapshot(snap(i, i));
    expect(ats()).toHaveLength(400);
  });

  test("with the constants the oldest point goes", () => {
    UI_Store.setState({ constants: { history: 3 } as constants_t });
    for (let i = 1; i <= 5; i++) UI_TakeSnapshot(snap(i, i * 10));
    expect(ats()).toEqual([30, 40, 50]);
  });

  test("Focus without a snapshot changes nothing", () => {
    UI_Store.getState().Focus({ manual: true, app: null });
    expect(UI_Store.getState().snapshot).toBeNull();
    UI_TakeSnapshot(snap(1, 1));
    UI_Store.getState().Focus({ manual: true, app: null });
    expect(UI_Store.getState().snapshot?.focus.manual).toBe(true);
  });
});

describe("start-up", () => {
  test("stores the constants, the capped history, the settings and the latest", async () => {
    calls.answers = {
      constants: { history: 2 },
      settings: { appearance: "dark" },
      history: [point(1), point(2), point(3)],
      latest: snap(7, 3),
    };
    UI_TakeSnapshot(snap(1, 0)); // came by event before start-up: replaced
    await UI_Start();
    const s = UI_Store.getState();
    expect(ats()).toEqual([2, 3]);
    expect(s.snapshot?.seq).toBe(7);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(Object.keys(calls.listeners)).toEqual([
      "snapshot",
      "settings",
      "closing",
    ]);
    await UI_Start(); // already started: registers nothing more
    expect(calls.listeners["snapshot"]).toHaveLength(1);
  });
});

describe("start-up failure", () => {
  test("stores the text and starts again when asked", async () => {
    // The module keeps its start flag: load a fresh copy for this test.
    vi.resetModules();
    const fresh = await import("./store");
    calls.answers = {
      constants: new Error("no bridge"),
      settings: {},
      history: [],
      latest: null,
    };
    await fresh.UI_Start();
    expect(fresh.UI_Store.getState().failed).toBe("no bridge");
    calls.answers.constants = { history: 300 };
    calls.answers.settings = { appearance: "system" };
    await fresh.UI_Start();
    expect(fresh.UI_Store.getState().constants?.history).toBe(300);
    expect(calls.listeners["snapshot"]).toHaveLength(2);
  });

  test.each([
    ["text", "Dorv is still starting", "Dorv is still starting"],
    ["error", new Error("boom"), "boom"],
    ["other", { code: 1 }, "Something went wrong"],
    ["nothing", undefined, "Something went wrong"],
  ])("error text of %s", (_kind, failure, text) =>
    expect(UI_ErrorText(failure)).toBe(text),
  );
});
