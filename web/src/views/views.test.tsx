import { act, Profiler } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  UI_Commands,
  type action_t,
  type constants_t,
  type rule_t,
  type settings_t,
  type snapshotEvent_t,
  type work_t,
} from "../lib/channel";
import { UI_Store, UI_TakeSnapshot } from "../lib/store";
import { UI_TipTiming } from "../ui/Tip";
import { UI_Activity } from "./Activity";
import { UI_Overview } from "./Overview";
import { UI_Rules } from "./Rules";
import { UI_Settings } from "./Settings";

(
  globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }
).IS_REACT_ACT_ENVIRONMENT = true;

const POINT = {
  at: 100_000,
  cpu: 42,
  latency: 1,
  front: 0,
  pressure: "calm",
} as const;

function work(id: string, cpu: number, over: Partial<work_t> = {}): work_t {
  return {
    id,
    title: `work ${id}`,
    command: `run ${id}`,
    exe: "node",
    kind: "build",
    lane: "background",
    rule: null,
    agent: null,
    step: "normal",
    cpu,
    processes: 3,
    memoryMb: 10,
    spared: false,
    foreground: false,
    relieved: 0,
    ...over,
  };
}

function action(at: number, title: string): action_t {
  return {
    at,
    title,
    kind: "build",
    from: "normal",
    to: "quiet",
    processes: 2,
    pressure: "busy",
    focus: false,
  };
}

function snapshot(over: Partial<snapshotEvent_t> = {}): snapshotEvent_t {
  return {
    seq: 1,
    point: POINT,
    smooth: 40,
    steering: true,
    focus: { manual: false, app: null },
    cores: 4,
    reserved: 0,
    steered: 0,
    processes: 100,
    work: [],
    actions: [],
    thresholds: { busy: 70, strained: 90, busyLag: 8, strainLag: 20 },
    probe: true,
    tickMsec: 1000,
    dorvCpu: 0.1,
    update: null,
    lease: null,
    canSteer: true,
    steerNote: null,
    ...over,
  };
}

function rule(
  id: string,
  family: rule_t["family"],
  over: Partial<rule_t> = {},
): rule_t {
  return {
    id,
    name: id,
    exe: [id],
    args: [],
    any: [],
    lane: "background",
    kind: "build",
    children: true,
    agent: false,
    family,
    builtin: family !== "yours",
    ...over,
  };
}

const SETTINGS: settings_t = {
  steering: true,
  sensitivity: "balanced",
  reserve: 0,
  startup: false,
  tray: true,
  appearance: "system",
  rules: [],
  off: [],
  updates: false,
  focusApps: [],
};

const CONSTANTS = {
  policy: [],
  version: "0.1.2",
  cores: 4,
  canSteer: true,
  steerNote: null,
  maxReserve: 8,
  history: 300,
  tickMsec: 1000,
  frontSlow: 100,
  packaged: false,
  pathLink: "/usr/local/bin/dorvctl",
  builtin: [],
} as constants_t;

let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  UI_Store.setState({
    snapshot: snapshot(),
    settings: SETTINGS,
    constants: CONSTANTS,
    history: [],
  });
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
  window.localStorage.clear();
});

function draw(view: React.ReactElement) {
  act(() => root.render(<UI_TipTiming>{view}</UI_TipTiming>));
}

const texts = (selector: string) =>
  [...host.querySelectorAll(selector)].map((e) => e.textContent);
const byLabel = (label: string) =>
  host.querySelector<HTMLElement>(`[aria-label="${label}"]`)!;

async function click(el: Element) {
  await act(async () => (el as HTMLElement).click());
}

describe("Overview", () => {
  it("lists the newest eight actions first, though the snapshot holds them oldest first", () => {
    const actions = Array.from({ length: 10 }, (_, i) =>
      action(POINT.at - (10 - i) * 1000, `a${i}`),
    );
    UI_Store.setState({ snapshot: snapshot({ actions }) });
    draw(<UI_Overview />);
    expect(texts(".did-title").map((t) => t!.split(" ")[1])).toEqual([
      "a9",
      "a8",
      "a7",
      "a6",
      "a5",
      "a4",
      "a3",
      "a2",
    ]);
  });

  it("keeps an action's row when a newer action pushes it down", () => {
    const older = [action(1000, "a"), action(2000, "b")];
    UI_Store.setState({ snapshot: snapshot({ actions: older }) });
    draw(<UI_Overview />);
    const rowOfB = host.querySelector(".did-row");
    const later = [...older, action(3000, "c"), action(3000, "c")];
    UI_Store.setState({ snapshot: snapshot({ seq: 2, actions: later }) });
    draw(<UI_Overview />);
    const rows = [...host.querySelectorAll(".did-row")];
    expect(rows).toHaveLength(4);
    expect(rows[2]).toBe(rowOfB);
  });

  it("shows the five heaviest groups of at least 0.5 % CPU", () => {
    const groups = [9, 8, 7, 6, 5, 4].map((c, i) => work(`w${i}`, c));
    UI_Store.setState({
      snapshot: snapshot({
        work: [work("big", 50), ...groups.slice(0, 2), work("tiny", 0.4)],
      }),
    });
    draw(<UI_Overview />);
    expect(texts(".work-title")).toEqual(["work big", "work w0", "work w1"]);
    UI_Store.setState({ snapshot: snapshot({ seq: 2, work: groups }) });
    draw(<UI_Overview />);
    expect(texts(".work-title")).toHaveLength(5);
  });

  it("shows a title with markup as literal text", () => {
    const title = "<b>bold</b><img src=x onerror=alert(1)>\u2028next";
    UI_Store.setState({
      snapshot: snapshot({ work: [work("x", 50, { title })] }),
    });
    draw(<UI_Overview />);
    expect(host.querySelector(".work-title")!.textContent).toBe(title);
    expect(host.querySelector(".work-list img, .work-list b")).toBeNull();
  });

  it("hides the steering note for good once it is dismissed", async () => {
    draw(<UI_Overview />);
    const note = () => host.querySelector(".alert.note");
    expect(note()).not.toBeNull();
    await click(note()!.querySelector("button")!);
    expect(note()).toBeNull();
    expect(window.localStorage.getItem("dorv.toldSteering")).toBe("1");
  });

  it("shows the steering switch's refusal and keeps the switch on the snapshot's state", async () => {
    window.localStorage.setItem("dorv.toldSteering", "1");
    vi.spyOn(UI_Commands, "sSetSteeringF").mockRejectedValue(
      "Couldn't save the settings: disk full",
    );
    draw(<UI_Overview />);
    await click(byLabel("Steering"));
    expect(host.querySelector(".alert-message")!.textContent).toBe(
      "Couldn't save the settings: disk full",
    );
    expect(byLabel("Steering").getAttribute("aria-checked")).toBe("true");
  });

  it("offers no switches when the program cannot steer", () => {
    UI_Store.setState({ constants: { ...CONSTANTS, canSteer: false } });
    draw(<UI_Overview />);
    expect(host.querySelector(".hero-word")!.textContent).toBe("Watching only");
    expect(host.querySelector(".switch")).toBeNull();
  });
});

describe("Activity", () => {
  it("keeps an open row open when the next snapshot moves it", async () => {
    UI_Store.setState({
      snapshot: snapshot({ work: [work("a", 50), work("b", 40)] }),
    });
    draw(<UI_Activity />);
    await click(host.querySelectorAll(".work-main")[1]);
    act(() =>
      UI_Store.setState({
        snapshot: snapshot({ seq: 2, work: [work("b", 60), work("a", 50)] }),
      }),
    );
    const rows = [...host.querySelectorAll(".work-row")];
    expect(rows.map((r) => r.classList.contains("open"))).toEqual([
      true,
      false,
    ]);
    expect(
      rows[0].querySelector(".work-main")!.getAttribute("aria-expanded"),
    ).toBe("true");
  });

  it("keeps its rows in place while the pointer is over the list, greys work that ended, and takes the new order when the pointer leaves", () => {
    UI_Store.setState({
      snapshot: snapshot({ work: [work("a", 50), work("b", 40)] }),
    });
    draw(<UI_Activity />);
    const list = host.querySelector(".work-list")!;
    act(() => list.dispatchEvent(new Event("pointerenter")));
    act(() =>
      UI_TakeSnapshot(
        snapshot({ seq: 2, work: [work("c", 70), work("b", 60)] }),
      ),
    );
    expect(texts(".work-title")).toEqual(["work a", "work b", "work c"]);
    expect(texts(".cpu-value")).toEqual(["50%", "60%", "70%"]);
    const gone = [...host.querySelectorAll(".work-row")].map((r) =>
      r.classList.contains("gone"),
    );
    expect(gone).toEqual([true, false, false]);
    expect(byLabel("More for work a").hasAttribute("disabled")).toBe(true);
    act(() => list.dispatchEvent(new Event("pointerleave")));
    expect(texts(".work-title")).toEqual(["work c", "work b"]);
  });

  it("keeps its rows in place while the keyboard focus is inside the list", () => {
    UI_Store.setState({
      snapshot: snapshot({ work: [work("a", 50), work("b", 40)] }),
    });
    draw(<UI_Activity />);
    act(() => host.querySelectorAll<HTMLElement>(".work-main")[1].focus());
    act(() =>
      UI_TakeSnapshot(
        snapshot({ seq: 2, work: [work("b", 60), work("a", 50)] }),
      ),
    );
    expect(texts(".work-title")).toEqual(["work a", "work b"]);
    act(() => (document.activeElement as HTMLElement).blur());
    expect(texts(".work-title")).toEqual(["work b", "work a"]);
  });

  it.each([
    ["Steered", "Dorv hasn't needed to steer anything."],
    ["Kept Quick", "Nothing here is using the CPU right now."],
  ])(
    "shows the empty text for %s with only normal background work",
    async (option, text) => {
      UI_Store.setState({ snapshot: snapshot({ work: [work("a", 50)] }) });
      draw(<UI_Activity />);
      const button = [...host.querySelectorAll("[role=radio]")].find(
        (b) => b.textContent === option,
      )!;
      await click(button);
      expect(host.querySelector(".empty-text")!.textContent).toBe(text);
    },
  );

  it("is not drawn again by a snapshot whose work is unchanged; a change is drawn", () => {
    let commits = 0;
    UI_Store.setState({ snapshot: snapshot({ work: [work("a", 50)] }) });
    draw(
      <Profiler id="activity" onRender={() => commits++}>
        <UI_Activity />
      </Profiler>,
    );
    const drawn = commits;
    act(() => UI_TakeSnapshot(snapshot({ seq: 2, work: [work("a", 50)] })));
    expect(commits).toBe(drawn);
    act(() => UI_TakeSnapshot(snapshot({ seq: 3, work: [work("a", 7)] })));
    expect(commits).toBe(drawn + 1);
    expect(texts(".cpu-value")).toEqual(["7.0%"]);
  });

  it("shows the pills in order and the relief in the details", async () => {
    const w = work("a", 5, {
      foreground: true,
      spared: true,
      relieved: 2,
      step: "lowered",
      agent: "Claude Code",
    });
    UI_Store.setState({ snapshot: snapshot({ work: [w] }) });
    draw(<UI_Activity />);
    expect(texts(".work-state .step-pill")).toEqual([
      "in front",
      "left alone",
      "given a turn",
      "Lowered",
    ]);
    expect(host.querySelector(".work-sub")!.textContent).toBe(
      "Build · 3 processes · started by Claude Code",
    );
    await click(host.querySelector(".work-main")!);
    expect(texts(".work-more dt").at(-1)).toBe("Relief");
  });
});

describe("Rules", () => {
  const builtin = [
    rule("go.test", "go"),
    rule("go.build", "go"),
    rule("cargo", "rust"),
    rule("gcc", "native"),
  ];

  it("groups the built-in rules by family in the order they first occur", () => {
    UI_Store.setState({
      constants: {
        ...CONSTANTS,
        builtin: [rule("claude", "agents"), ...builtin],
      },
    });
    draw(<UI_Rules />);
    expect(texts(".family-title")).toEqual([
      "Agents",
      "Go",
      "Rust",
      "C and C++",
    ]);
  });

  it("shows a switched-off rule dimmed and switches it on", async () => {
    const settings = { ...SETTINGS, off: ["cargo"] };
    UI_Store.setState({ settings, constants: { ...CONSTANTS, builtin } });
    const sw = vi
      .spyOn(UI_Commands, "ruSwitchF")
      .mockResolvedValue({ ...settings, off: [] });
    draw(<UI_Rules />);
    expect(
      host.querySelector(".rule-row.off .rule-name")!.firstChild!.textContent,
    ).toBe("cargo");
    await click(byLabel("Use cargo"));
    expect(sw).toHaveBeenCalledWith("cargo", true);
    expect(host.querySelector(".rule-row.off")).toBeNull();
  });

  it.each([
    ["the first of three", 0, "Remove b"],
    ["the last of three", 2, "Remove b"],
  ])(
    "gives the focus to the row in its place after removing %s",
    async (_name, at, focused) => {
      const mine = ["a", "b", "c"].map((id) => rule(id, "yours"));
      const settings = { ...SETTINGS, rules: mine };
      UI_Store.setState({ settings });
      vi.spyOn(UI_Commands, "ruRemoveF").mockImplementation(async (id) => ({
        ...settings,
        rules: mine.filter((r) => r.id !== id),
      }));
      draw(<UI_Rules />);
      const button = byLabel(`Remove ${mine[at].name}`);
      button.focus();
      await click(button);
      expect(document.activeElement?.getAttribute("aria-label")).toBe(focused);
    },
  );

  it("gives the focus to the panel's title after removing the last rule", async () => {
    const settings = { ...SETTINGS, rules: [rule("a", "yours")] };
    UI_Store.setState({ settings });
    vi.spyOn(UI_Commands, "ruRemoveF").mockResolvedValue({
      ...settings,
      rules: [],
    });
    draw(<UI_Rules />);
    await click(byLabel("Remove a"));
    expect(document.activeElement?.textContent).toBe("Your Rules");
  });

  it("saves a new rule from the sheet, keeps the sheet open on a refusal and ignores Escape while saving", async () => {
    let settle: (s: settings_t) => void = () => undefined;
    const save = vi
      .spyOn(UI_Commands, "ruSaveF")
      .mockRejectedValueOnce("A rule needs a program or a word to look for")
      .mockImplementationOnce(
        () => new Promise((resolve) => (settle = resolve)),
      );
    draw(<UI_Rules />);
    await click(
      [...host.querySelectorAll("button")].find(
        (b) => b.textContent === "Add Rule",
      )!,
    );
    const sheet = () => document.querySelector(".sheet");
    const submit = async () =>
      click(
        [...sheet()!.querySelectorAll("button")].find(
          (b) => b.textContent === "Save",
        )!,
      );
    await submit();
    expect(sheet()!.querySelector(".alert-message")!.textContent).toBe(
      "A rule needs a program or a word to look for",
    );

    const typeInto = (id: string, value: string) => {
      const input = document.getElementById(id) as HTMLInputElement;
      const setter = Object.getOwnPropertyDescriptor(
        HTMLInputElement.prototype,
        "value",
      )!.set!;
      act(() => {
        setter.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    typeInto("rule-exe", " Node , ,api ");
    typeInto("rule-words", "serve  --port");
    await submit();
    expect(save.mock.calls[1][0]).toMatchObject({
      id: "",
      exe: ["Node", "api"],
      args: ["serve", "--port"],
      kind: "server",
    });
    act(() => {
      document.activeElement!.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Escape", bubbles: true }),
      );
    });
    expect(sheet()).not.toBeNull();
    const saved = {
      ...SETTINGS,
      rules: [rule("yours.1", "yours", { name: "node" })],
    };
    await act(async () => settle(saved));
    expect(texts(".rule-list .rule-name")[0]).toContain("node");
  });
  it.each([
    ["Escape", "Add Rule"],
    ["Cancel", "Add Rule"],
    ["Save", "Add Rule"],
    ["Escape", "Edit mine"],
    ["Cancel", "Edit mine"],
  ])(
    "gives the focus back to what opened the sheet when it closes by %s (%s)",
    async (how, opener) => {
      const settings = {
        ...SETTINGS,
        rules: [rule("yours.1", "yours", { name: "mine" })],
      };
      UI_Store.setState({ settings });
      vi.spyOn(UI_Commands, "ruSaveF").mockResolvedValue(settings);
      draw(<UI_Rules />);
      const button = [...host.querySelectorAll("button")].find(
        (b) =>
          b.textContent === opener || b.getAttribute("aria-label") === opener,
      )!;
      button.focus();
      await click(button);
      const sheet = () => document.querySelector(".sheet");
      expect(document.activeElement?.id).toBe("rule-name");
      if (how === "Escape")
        await act(async () => {
          document.activeElement!.dispatchEvent(
            new KeyboardEvent("keydown", { key: "Escape", bubbles: true }),
          );
        });
      else
        await click(
          [...sheet()!.querySelectorAll("button")].find(
            (b) => b.textContent === how,
          )!,
        );
      // The dialog hands the focus on once it has gone, after the current task.
      await act(() => new Promise((r) => setTimeout(r, 0)));
      expect(sheet()).toBeNull();
      expect(document.activeElement).toBe(button);
    },
  );
});

describe("Settings", () => {
  it("is not drawn again by a snapshot whose thresholds are unchanged; a change is drawn", () => {
    let commits = 0;
    draw(
      <Profiler id="settings" onRender={() => commits++}>
        <UI_Settings />
      </Profiler>,
    );
    const drawn = commits;
    act(() => UI_TakeSnapshot(snapshot({ seq: 2 })));
    expect(commits).toBe(drawn);
    const thresholds = { busy: 60, strained: 90, busyLag: 8, strainLag: 20 };
    act(() => UI_TakeSnapshot(snapshot({ seq: 3, thresholds })));
    expect(commits).toBe(drawn + 1);
  });

  it.each([
    [4, ["0", "1", "2"]],
    [9, ["0", "1", "2", "4", "6", "8"]],
  ])("offers the reserve choices of %d CPUs", (cores, offered) => {
    UI_Store.setState({ constants: { ...CONSTANTS, cores } });
    draw(<UI_Settings />);
    const group = byLabel("CPUs kept for you");
    expect(
      [...group.querySelectorAll("[role=radio]")].map((b) => b.textContent),
    ).toEqual(offered);
  });

  it("marks no reserve option for a stored reserve that is not offered", () => {
    UI_Store.setState({ settings: { ...SETTINGS, reserve: 3 } });
    draw(<UI_Settings />);
    expect(
      byLabel("CPUs kept for you").querySelector("[aria-checked=true]"),
    ).toBeNull();
  });

  it("shows the link's refusal in place of its hint and leaves the switch where it was", async () => {
    vi.spyOn(UI_Commands, "pathGetF").mockResolvedValue(true);
    vi.spyOn(UI_Commands, "pathSetF").mockRejectedValue(
      "Cancelled at the password prompt: nothing changed",
    );
    draw(<UI_Settings />);
    await act(async () => undefined);
    const sw = byLabel("dorvctl in the terminal");
    expect(sw.getAttribute("aria-checked")).toBe("true");
    await click(sw);
    const row = sw.closest(".set-row")!;
    expect(row.querySelector(".set-sub")!.textContent).toBe(
      "Cancelled at the password prompt: nothing changed",
    );
    expect(sw.getAttribute("aria-checked")).toBe("true");
  });

  it.each([
    ["canSteer", { canSteer: false }, "Start when you sign in"],
    ["pathLink", { pathLink: null }, "dorvctl in the terminal"],
    ["packaged", { packaged: true }, "Tell me about new versions"],
  ])("leaves a row out by %s", (_, over, label) => {
    UI_Store.setState({ constants: { ...CONSTANTS, ...over } });
    draw(<UI_Settings />);
    expect(texts(".set-label")).not.toContain(label);
    expect(texts(".set-label")).toContain("Keep steering when closed");
  });
});
