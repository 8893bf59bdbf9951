import { describe, expect, test } from "vitest";
import { UI_Finite } from "./format";
import { UI_StepTip, UI_Texts } from "./texts";

const { common, verdict, overview, did, activity } = UI_Texts;

describe("numbers", () => {
  test.each([
    [9.96, "10.0"],
    [10.4, "10"],
    [0, "0.0"],
    [3.44, "3.4"],
    [3.45, "3.5"],
    [0.15, "0.2"],
    [9.94, "9.9"],
    [10.5, "11"],
    [57, "57"],
    [140, "140"],
    [null, "0.0"],
  ])("percent of %s is %s%%", (x, text) => {
    expect(common.percent(x)).toBe(text + "%");
  });

  test.each([null, Infinity, -Infinity, NaN, "12", undefined])(
    "UI_Finite(%s) reads as 0",
    (x) => expect(UI_Finite(x)).toBe(0),
  );

  test("ms keeps one decimal below ten", () => {
    expect(common.ms(4)).toBe("4.0 ms");
  });

  test.each([
    [1023.6, "1024 MB"],
    [1024, "1.0 GB"],
    [1536, "1.5 GB"],
    [0.4, "0 MB"],
    [null, "0 MB"],
  ])("mb(%s) is %s", (x, text) => expect(common.mb(x)).toBe(text));

  test.each([
    [0, "just now"],
    [4.9, "just now"],
    [5, "5 s ago"],
    [59.9, "59 s ago"],
    [60, "1 min ago"],
    [3599, "59 min ago"],
    [3600, "1 h ago"],
    [7200, "2 h ago"],
  ])("ago(%s) is %s", (s, text) => expect(common.ago(s)).toBe(text));
});

describe("counted texts", () => {
  test.each([
    [0, "0 processes"],
    [1, "1 process"],
    [2, "2 processes"],
  ])("processes(%s)", (n, text) => expect(common.processes(n)).toBe(text));

  test.each([
    [1, "1 CPU"],
    [2, "2 CPUs"],
  ])("keptValue(%s)", (n, text) => expect(overview.keptValue(n)).toBe(text));

  test("focusLine with and without an app", () => {
    expect(verdict.focusLine(null, 0)).toBe(
      "Focus is on. No agent work needs holding back right now.",
    );
    expect(verdict.focusLine("", 0)).toBe(
      "Focus is on. No agent work needs holding back right now.",
    );
    expect(verdict.focusLine("obs", 1)).toBe(
      "Focus is on while obs runs. Dorv is holding back 1 process of agent work, whatever the load.",
    );
  });

  test("heldLine counts processes", () => {
    expect(verdict.heldLine(57, 3)).toBe(
      "The CPU is at 57%. Dorv is holding back 3 processes of agent work so your apps go first.",
    );
  });

  test.each([
    ["calm", false, ""],
    ["busy", false, "while busy"],
    ["strained", false, "under strain"],
    ["calm", true, "in Focus"],
  ] as const)("did.under(%s, %s)", (p, focus, text) =>
    expect(did.under(p, focus)).toBe(text),
  );

  test("reliefText names one process or a count", () => {
    expect(activity.reliefText(1)).toMatch(/^One of its processes waited/);
    expect(activity.reliefText(2)).toMatch(/^2 of its processes waited/);
  });

  test("step tip joins the name and its text", () => {
    expect(UI_StepTip("lowered")).toBe(
      "Lowered: Below normal priority: your apps go first. Used when the computer is busy.",
    );
  });
});
