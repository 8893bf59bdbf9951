import { act, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, test, vi } from "vitest";
import { UI_Alert } from "./Alert";
import { UI_Art } from "./Art";
import { UI_Info } from "./Info";
import { UI_Mark } from "./Mark";
import { UI_Segmented } from "./Segmented";
import { UI_Sheet } from "./Sheet";
import { UI_StepPill } from "./StepPill";
import { UI_Switch } from "./Switch";
import { UI_TipTiming } from "./Tip";

(
  globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }
).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;

async function draw(node: ReactNode) {
  host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => root.render(<UI_TipTiming>{node}</UI_TipTiming>));
  return root;
}

afterEach(() => {
  document.body.innerHTML = "";
});

test.each([
  ["action and handler", "Done", () => {}, 1],
  ["action without handler", "Done", undefined, 0],
  ["handler without action", undefined, () => {}, 0],
])("an alert with %s draws %i buttons", async (_name, action, onAction, n) => {
  await draw(
    <UI_Alert title="T" message="M" action={action} onAction={onAction} />,
  );
  expect(host.querySelectorAll("button")).toHaveLength(n);
  expect(host.querySelector(".alert")?.getAttribute("role")).toBe("alert");
});

test("a switch reports the opposite and looks the same until its owner answers", async () => {
  const onChange = vi.fn();
  await draw(<UI_Switch on={false} label="Steering" onChange={onChange} />);
  const button = host.querySelector<HTMLButtonElement>(".switch")!;
  await act(async () => button.click());
  expect(onChange).toHaveBeenCalledWith(true);
  expect(button.getAttribute("aria-checked")).toBe("false");
});

test("a busy switch is disabled", async () => {
  await draw(<UI_Switch on label="Steering" busy onChange={() => {}} />);
  expect(host.querySelector<HTMLButtonElement>(".switch")!.disabled).toBe(true);
});

const options = [
  { value: "gentle", label: "Gentle" },
  { value: "firm", label: "Firm" },
] as const;

test.each([
  ["a known value", "firm", 1, true],
  ["a value no option has", "balanced", 0, false],
])("segmented with %s", async (_name, value, selected, thumb) => {
  await draw(
    <UI_Segmented
      options={options}
      value={value as "gentle"}
      onChange={() => {}}
      label="Sensitivity"
    />,
  );
  expect(host.querySelectorAll('[aria-checked="true"]')).toHaveLength(selected);
  expect(host.querySelector(".segmented-thumb") !== null).toBe(thumb);
});

const three = [
  { value: "gentle", label: "Gentle" },
  { value: "balanced", label: "Balanced" },
  { value: "firm", label: "Firm" },
] as const;

test.each([
  ["ArrowRight", "gentle", "balanced"],
  ["ArrowDown", "balanced", "firm"],
  ["ArrowLeft", "firm", "balanced"],
  ["ArrowUp", "balanced", "gentle"],
  ["ArrowRight", "firm", "gentle"],
  ["ArrowLeft", "gentle", "firm"],
])(
  "%s in a segmented choice on %s chooses %s and moves the focus there",
  async (key, from, to) => {
    const onChange = vi.fn();
    await draw(
      <UI_Segmented
        options={three}
        value={from as "gentle"}
        onChange={onChange}
        label="Sensitivity"
      />,
    );
    const radios = [...host.querySelectorAll<HTMLElement>("[role=radio]")];
    const start = radios.find(
      (r) => r.getAttribute("aria-checked") === "true",
    )!;
    start.focus();
    await act(async () =>
      start.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })),
    );
    expect(onChange).toHaveBeenCalledWith(to);
    expect(document.activeElement?.textContent).toBe(
      three.find((o) => o.value === to)!.label,
    );
  },
);

test("a step pill at normal draws nothing", async () => {
  await draw(<UI_StepPill step="normal" />);
  expect(host.innerHTML).toBe("");
  await draw(<UI_StepPill step="fenced" />);
  expect(host.querySelector(".step-pill.step-fenced")?.textContent).toBe(
    "Fenced",
  );
});

test("two marks keep their own gradients", async () => {
  await draw(
    <>
      <UI_Mark size={26} />
      <UI_Mark size={44} />
    </>,
  );
  const ids = [...host.querySelectorAll("linearGradient")].map((g) => g.id);
  expect(new Set(ids).size).toBe(4);
  for (const id of ids) expect(host.innerHTML).toContain(`url(#${id})`);
});

test.each([
  [true, 0],
  [false, 1],
])(
  "a sheet whose owner is busy=%s gets %i close requests on Escape",
  async (busy, n) => {
    const onOpenChange = vi.fn();
    await draw(
      <UI_Sheet open busy={busy} onOpenChange={onOpenChange} title="New Rule">
        <input type="checkbox" />
        <input className="name" />
      </UI_Sheet>,
    );
    const sheet = document.querySelector<HTMLElement>(".sheet")!;
    expect(document.activeElement?.className).toBe("name");
    await act(async () =>
      sheet.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Escape", bubbles: true }),
      ),
    );
    expect(onOpenChange).toHaveBeenCalledTimes(n);
    if (n) expect(onOpenChange).toHaveBeenCalledWith(false);
  },
);

test("an info popover is a dialog named by its title", async () => {
  await draw(
    <UI_Info title="What Focus Does" info={{ lead: "L", points: [] }} />,
  );
  const button = document.querySelector<HTMLElement>(".info-btn")!;
  await act(async () => {
    button.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    button.click();
  });
  const dialog = document.querySelector('[role="dialog"]')!;
  const name = document.getElementById(dialog.getAttribute("aria-labelledby")!);
  expect(name?.textContent).toBe("What Focus Does");
});

test("the boat picture is made anew when the sea changes, so its motion starts again, and kept while it stays", async () => {
  const root = await draw(<UI_Art sea="calm" />);
  const first = host.querySelector("svg");
  const redraw = (sea: "calm" | "busy") =>
    act(async () =>
      root.render(
        <UI_TipTiming>
          <UI_Art sea={sea} />
        </UI_TipTiming>,
      ),
    );
  await redraw("calm");
  expect(host.querySelector("svg")).toBe(first);
  await redraw("busy");
  expect(host.querySelector("svg")).not.toBe(first);
  expect(host.querySelector("svg")?.classList.contains("sea-busy")).toBe(true);
});
