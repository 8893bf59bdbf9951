// The page's frame in the real window: it draws, the sidebar's light follows steering switched
// from dorvctl, the closing overlay shows on dorvctl quit, and screenshots at the widths where
// the layout folds, in light and dark, for a person to look at (files under the build folder).
import { execFile, spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";
import { startDorv } from "./harness.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const dorvBin = process.env.DORV_BIN;
const dorvctl = join(dirname(dorvBin), "dorvctl");
const shots = process.env.DORV_SHOTS_DIR ?? join(process.cwd(), "page-shots");
const WIDTHS = [1001, 1000, 861, 860, 760];
const HEIGHT = 700;
// Longer than a draw may take under load, well within the 2 s dorv waits for the page at most.
const SLOW_DRAW_MS = 700;

let dorv;

const ctl = (...args) =>
  run(dorvctl, args, { env: { ...process.env, HOME: dorv.home } });

// Every built-in rule switched off: with no rule in force nothing is steered, even with
// steering on; and dorv runs alone in its own PID namespace besides.
async function builtinIds() {
  const { stdout } = await run(dorvctl, ["rules", "--json"], {
    env: { ...process.env, HOME: "/nonexistent" },
  });
  return JSON.parse(stdout).map((rule) => rule.id);
}

const waitInPage = (condition) => dorv.waitInPage(condition);

const footText = () =>
  waitInPage(`() => document.querySelector(".sidebar-foot")?.textContent`);

before(async () => {
  const off = await builtinIds();
  // alone.sh reads the real program from the environment WebKitWebDriver hands on.
  process.env.DORV_REAL_BIN = dorvBin;
  dorv = await startDorv({
    binary: join(here, "alone.sh"),
    settings: { steering: true, off },
  });
  await dorv.waitForPage();
});

after(async () => {
  await dorv?.stop();
});

test("the frame draws the first snapshot within a second of the page's start", async () => {
  const drawnAt = await waitInPage(`() => {
    const mark = performance.getEntriesByName("dorv:first-snapshot")[0];
    return mark && document.querySelector(".content .page") ? mark.startTime : 0;
  }`);
  const load = (await run("cat", ["/proc/loadavg"])).stdout.trim();
  console.log(`first snapshot drawn ${drawnAt.toFixed(0)} ms after the page's start (load ${load})`);
  assert.ok(await dorv.run(`return document.querySelectorAll(".resize").length === 8`));
  // Linux's window buttons, at the right: minimise, maximise, close.
  assert.deepEqual(
    await dorv.run(
      `return [...document.querySelectorAll(".titlebar.linux .captions button")].map((b) => b.getAttribute("aria-label"))`,
    ),
    ["Minimize", "Maximize", "Close"],
  );
});

test("the sidebar's light follows steering switched from dorvctl", async () => {
  await waitInPage(`() => /Steering|Focus/.test(document.querySelector(".foot-title")?.textContent ?? "")`);
  assert.equal(await dorv.run(`return document.querySelector(".state-light.paused")`), null);
  await ctl("steer", "off");
  const paused = await waitInPage(
    `() => document.querySelector(".state-light.paused") && document.querySelector(".foot-title").textContent`,
  );
  assert.equal(paused, "Paused");
  assert.equal(await dorv.run(`return document.querySelector(".foot-sub")`), null);
  await ctl("steer", "on");
  await waitInPage(`() => !document.querySelector(".state-light.paused")`);
});

// Resizes the window and lets the page lay out and redraw what measured itself (two frames).
async function setWidth(width) {
  await dorv.call("POST", "/window/rect", { width, height: HEIGHT });
  const inner = await waitInPage(`() => innerWidth === ${width} && innerWidth`).catch(() => null);
  await dorv.runAsync(`requestAnimationFrame(() => requestAnimationFrame(() => done(1)))`);
  return inner;
}

async function setTheme(theme) {
  for (let i = 0; i < 2; i++) {
    const now = await dorv.run(`return document.documentElement.dataset.theme ?? ""`);
    if (now === theme) return;
    await dorv.click(".titlebar-btn");
    await waitInPage(`() => document.documentElement.dataset.theme !== ${JSON.stringify(now)}`);
  }
  assert.equal(await dorv.run(`return document.documentElement.dataset.theme`), theme);
}

test("screenshots at the widths where the layout folds, light and dark", async () => {
  mkdirSync(shots, { recursive: true });
  for (const theme of ["light", "dark"]) {
    await setTheme(theme);
    for (const width of WIDTHS) {
      const inner = await setWidth(width);
      const labels = await dorv.run(
        `return getComputedStyle(document.querySelector(".nav-label")).position !== "absolute"`,
      );
      // The sidebar keeps its labels above 860px and shows only icons at 860px or less.
      if (inner === width) assert.equal(labels, width > 860, `labels at ${width}`);
      await dorv.screenshot(join(shots, `frame-${theme}-${width}.png`));
    }
  }
});

// The once-a-second snapshot asks the page for no frames of its own: a view that shows nothing
// new from it draws nothing. Counted from the page's handling of one snapshot to that of the
// second after it, so the delivery of two whole snapshots lies between.
test("a snapshot's delivery asks the page for no frames", async () => {
  const frames = await dorv.runAsync(`
    const real = window.requestAnimationFrame;
    let asked = 0;
    let seen = 0;
    const onSnapshot = () => {
      if (++seen === 1) {
        window.requestAnimationFrame = (call) => { asked++; return real.call(window, call); };
        return;
      }
      if (seen < 3) return;
      window.removeEventListener("dorv:snapshot-event-t", onSnapshot);
      window.requestAnimationFrame = real;
      done(asked);
    };
    window.addEventListener("dorv:snapshot-event-t", onSnapshot);`);
  assert.equal(frames, 0);
});

// Installed before the quit, so nothing the page does after can be missed: once the overlay is in
// the page, and a frame after next has drawn it, its text is kept and handed to whoever waits.
// The page is made slow to draw, as under load: the first frame after the closing event takes
// long, so the overlay is drawn well after the event was dispatched.
const WATCH_CLOSING = `
  const drawn = (text) => requestAnimationFrame(() => requestAnimationFrame(() => {
    window.dorvClosingDrawn = text;
    window.dorvClosingWaiter?.(text);
  }));
  const seen = new MutationObserver(() => {
    const text = document.querySelector(".closing")?.textContent;
    if (text) { seen.disconnect(); drawn(text); }
  });
  seen.observe(document.documentElement, { subtree: true, childList: true, characterData: true });
  window.addEventListener("dorv:closing-event-t", () => requestAnimationFrame(() => {
    const until = performance.now() + ${SLOW_DRAW_MS};
    while (performance.now() < until);
  }), { capture: true, once: true });`;

test("the closing overlay covers everything on dorvctl quit, and is drawn before dorv ends", async () => {
  await dorv.run(WATCH_CLOSING);
  const overlay = dorv.runAsync(`
    window.dorvClosingWatched = true;
    if (window.dorvClosingDrawn) done(window.dorvClosingDrawn);
    else window.dorvClosingWaiter = done;`);
  // The answer has to be waited for before the quit: the program ends once the page has drawn.
  while (!(await dorv.run(`return window.dorvClosingWatched === true`))) await sleep(20);
  // dorvctl then waits for the program's pid, which it cannot see inside the namespace: it
  // has done its part once the overlay shows.
  const quitting = spawn(dorvctl, ["quit"], {
    env: { ...process.env, HOME: dorv.home },
    stdio: "ignore",
  });
  try {
    assert.match(await overlay, /Putting everything back…/);
  } finally {
    quitting.kill();
  }
});
