import { beforeEach, expect, test, vi } from "vitest";

const shell = vi.hoisted(() => ({
  onFocus: (_focused: boolean) => {},
  answer: (_focused: boolean) => {},
}));

vi.mock("./channel", () => ({
  UI_Window: {
    onFocusChanged: (listener: (focused: boolean) => void) => {
      shell.onFocus = listener;
      return Promise.resolve(() => undefined);
    },
    isFocused: () =>
      new Promise<boolean>((resolve) => {
        shell.answer = resolve;
      }),
  },
}));

const { UI_Still } = await import("./still");
const still = () => document.documentElement.classList.contains("still");
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => document.documentElement.classList.remove("still"));

test.each([
  ["the answer alone: unfocused", [], false, true],
  ["the answer alone: focused", [], true, false],
  ["an event before the answer wins", [true], false, false],
  ["a blur event before the answer wins", [false], true, true],
])("%s", async (_name, events, answer, expected) => {
  UI_Still();
  events.forEach((focused) => shell.onFocus(focused));
  shell.answer(answer);
  await settle();
  expect(still()).toBe(expected);
});

test("events after the answer follow the window", async () => {
  UI_Still();
  shell.answer(true);
  await settle();
  shell.onFocus(false);
  expect(still()).toBe(true);
  shell.onFocus(true);
  expect(still()).toBe(false);
});
