import { act, Profiler } from "react";
import { createRoot } from "react-dom/client";
import { beforeAll, expect, test, vi } from "vitest";
import type { snapshotEvent_t } from "../lib/channel";

(
  globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }
).IS_REACT_ACT_ENVIRONMENT = true;

const program = vi.hoisted(() => ({
  emit: {} as Record<string, (e: { payload: unknown }) => void>,
  latest: null as unknown,
}));

vi.mock("../lib/channel", () => {
  const binding = (name: string) => ({
    listen: (handler: (e: { payload: unknown }) => void) => {
      program.emit[name] = handler;
      return Promise.resolve(() => undefined);
    },
  });
  return {
    UI_Commands: {
      dConstantsF: () =>
        Promise.resolve({ history: 300, canSteer: true, version: "0.1.2" }),
      sGetF: () =>
        Promise.resolve({ appearance: "system", rules: [], off: [] }),
      dHistoryF: () => Promise.resolve([]),
      dLatestF: () => Promise.resolve(program.latest),
    },
    UI_Events: {
      snapshotEventT: binding("snapshot"),
      settingsEventT: binding("settings"),
      closingEventT: binding("closing"),
    },
    UI_Window: {
      onFocusChanged: () => Promise.resolve(() => undefined),
      isFocused: () => Promise.resolve(true),
    },
  };
});

const { UI_App } = await import("./App");

function snapshot(seq: number, title: string): snapshotEvent_t {
  return {
    seq,
    point: { at: seq * 1000, cpu: 12, latency: 1, front: 0, pressure: "calm" },
    steering: true,
    focus: { manual: false, app: null },
    steered: 0,
    work: [],
    actions: [],
    thresholds: { busy: 70, strained: 90, busyLag: 4, strainLag: 12 },
    probe: true,
    update: title ? { version: title, url: "" } : null,
    lease: null,
    canSteer: true,
    steerNote: null,
  } as unknown as snapshotEvent_t;
}

// A version with markup and a line separator, which the title bar must show as text.
const UPDATE = "<b>0.2.0</b>\u2028<script>x</script>";
const host = document.createElement("div");
let commits = 0;
const text = () => host.textContent ?? "";

beforeAll(async () => {
  document.body.append(host);
  await act(async () =>
    createRoot(host).render(
      <Profiler id="app" onRender={() => commits++}>
        <UI_App />
      </Profiler>,
    ),
  );
});

test("the frame draws the boot spinner until the first snapshot", () => {
  // Linux's order, at the right of the bar.
  const captions = host.querySelectorAll(".titlebar.linux .captions button");
  expect([...captions].map((b) => b.getAttribute("aria-label"))).toEqual([
    "Minimize",
    "Maximize",
    "Close",
  ]);
  expect(host.querySelector(".titlebar .lights")).toBeNull();
  expect(host.querySelectorAll(".resize")).toHaveLength(8);
  expect(text()).toContain("Looking at your computer…");
  expect(text()).toContain("Version 0.1.2");
  expect(host.querySelector(".state-light.calm")).not.toBeNull();
});

test("a snapshot draws the view; markup in a title stays text", async () => {
  await act(async () =>
    program.emit["snapshot"]!({ payload: snapshot(1, UPDATE) }),
  );
  expect(text()).not.toContain("Looking at your computer…");
  expect(host.querySelector(".hero")?.getAttribute("aria-label")).toBe(
    "Overview",
  );
  const update = host.querySelector(".titlebar-update");
  expect(update?.textContent).toBe(`Dorv ${UPDATE} is out`);
  expect(update?.querySelector("b, script")).toBeNull();
});

test("the sidebar goes to another view", async () => {
  const rules = [...host.querySelectorAll<HTMLButtonElement>(".nav-item")].find(
    (b) => b.textContent === "Rules",
  )!;
  await act(async () => rules.click());
  expect(rules.getAttribute("aria-current")).toBe("page");
  expect(host.querySelector(".page-title")?.textContent).toBe("Rules");
});

test("a snapshot that changes nothing the frame or the view shows draws nothing; a change is drawn", async () => {
  const drawn = commits;
  await act(async () =>
    program.emit["snapshot"]!({ payload: snapshot(2, UPDATE) }),
  );
  expect(commits).toBe(drawn);
  const busy = snapshot(3, UPDATE);
  busy.point = { ...busy.point, pressure: "busy" };
  await act(async () => program.emit["snapshot"]!({ payload: busy }));
  expect(commits).toBe(drawn + 1);
  expect(host.querySelector(".foot-sub")?.textContent).toBe("Load: Busy");
});

test("the closing event covers everything", async () => {
  expect(host.querySelector(".closing")).toBeNull();
  await act(async () => program.emit["closing"]!({ payload: {} }));
  expect(host.querySelector(".closing")?.textContent).toContain(
    "Putting everything back…",
  );
});
