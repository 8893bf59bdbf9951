import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";
import { UI_Run, type runner_t } from "./run";

(
  globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }
).IS_REACT_ACT_ENVIRONMENT = true;

type pending_t = { resolve: (v: string) => void; reject: (e: unknown) => void };

// Draws a component holding one runner whose calls wait for the test to settle them.
function mount() {
  const calls: string[] = [];
  const pending: pending_t[] = [];
  const seen: { runner?: runner_t<[string], string> } = {};
  function Probe() {
    seen.runner = UI_Run((arg: string) => {
      calls.push(arg);
      return new Promise<string>((resolve, reject) =>
        pending.push({ resolve, reject }),
      );
    });
    return null;
  }
  const root = createRoot(document.createElement("div"));
  act(() => root.render(<Probe />));
  return { calls, pending, seen, root };
}

test("one call at a time: a second run while busy is dropped", async () => {
  const { calls, pending, seen } = mount();
  let first!: Promise<string | undefined>;
  let second!: Promise<string | undefined>;
  await act(async () => {
    first = seen.runner!.run("a");
    second = seen.runner!.run("b");
  });
  expect(calls).toEqual(["a"]);
  expect(seen.runner!.busy).toBe(true);
  expect(await second).toBeUndefined();
  await act(async () => pending[0].resolve("done"));
  expect(await first).toBe("done");
  expect(seen.runner!.busy).toBe(false);
  await act(async () => void seen.runner!.run("c"));
  expect(calls).toEqual(["a", "c"]);
});

test("a failure is kept as text until the next call starts", async () => {
  const { pending, seen } = mount();
  await act(async () => {
    const call = seen.runner!.run("a");
    pending[0].reject("Couldn't save the settings: disk full");
    expect(await call).toBeUndefined();
  });
  expect(seen.runner!.error).toBe("Couldn't save the settings: disk full");
  expect(seen.runner!.busy).toBe(false);
  await act(async () => void seen.runner!.run("b"));
  expect(seen.runner!.error).toBeNull();
  await act(async () => pending[1].reject({}));
  expect(seen.runner!.error).toBe("Something went wrong");
  act(() => seen.runner!.clear());
  expect(seen.runner!.error).toBeNull();
});

test("a call that ends after its view is gone settles quietly with no result", async () => {
  const { pending, seen, root } = mount();
  let call!: Promise<string | undefined>;
  await act(async () => {
    call = seen.runner!.run("a");
  });
  act(() => root.unmount());
  pending[0].reject("too late");
  expect(await call).toBeUndefined();
});
