// The window as a person sees it, with agents' work in every list: the real dorv steers
// workloads of an ordinary user started in its own PID namespace, with the built-in rules on.
// At the widths where the layout folds, in light and dark, every view is checked for sideways
// scrolling, list markers and rows whose parts overlap or leave their panel, and photographed
// (files under the build folder, for a person to look at); an accessibility checker (axe-core)
// runs against every view in both themes; and the rule sheet gives the focus back as it closes.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import {
  chmodSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  renameSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startDorv } from "./harness.mjs";
import { cardContrastFaults, layoutFaults } from "./page_checks.mjs";
import { stopWorkloads } from "./procs.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const shots = process.env.DORV_SHOTS_DIR ?? join(process.cwd(), "page-shots");
const AXE = join(here, "../../web/node_modules/axe-core/axe.min.js");
const WORKLOAD_UID = "4242";
const PYTHON = "/usr/bin/python3";
const DATA_FOLDER = ".local/share/com.ombrixworks.dorv";
// The first size, the folds, the narrowest window, and one wide enough for the card's boat.
const WIDTHS = [1080, 1001, 1000, 861, 860, 760, 1400];
const HEIGHT = 720;
const THEMES = ["light", "dark"];
const VIEWS = ["Overview", "Activity", "Rules", "Settings"];
const LISTS_BELOW = { Overview: ".overview-grid", Rules: ".rule-list" };
const ENTER = "\uE007";
const ESCAPE = "\uE00C";
// A program name with markup and a line separator, which the page must show as text; ".test"
// makes it a test binary to the built-in rules. Under 15 bytes, so the kernel keeps it whole.
const MARKUP = "<b>\u2028<i>.test";
// A script whose name and arguments make a title longer than a title may be.
const LONG_SCRIPT = "nightly_integration_suite_for_the_payments_service.py";
// 60 characters of wide letters without a place to break: the longest name a rule keeps.
const LONG_RULE =
  "PAYMENTS_NIGHTLY_INTEGRATION_SUITE_STAGING_CLUSTER_EUWEST_01";
// Two servers whose load swings the other way round every 2 s, so their rows trade places in the
// snapshot's order again and again; in their quiet phase they still use enough to stay listed.
const SWING = `
import sys, time
phase = int(sys.argv[1])
while True:
    busy = (int(time.time()) // 2 + phase) % 2 == 0
    end = time.monotonic() + (0.05 if busy else 0.01)
    while time.monotonic() < end:
        pass
    time.sleep(0.05)
`;
const SWINGERS = ["hypercorn", "streamlit"];
// Each spins a quarter of the time: work to list and steer, without taking the machine.
const SPIN = `
import time
while True:
    end = time.monotonic() + 0.025
    while time.monotonic() < end:
        pass
    time.sleep(0.075)
`;

let dorv;
let workDir;

function prepareWorkloads() {
  workDir = mkdtempSync(join(tmpdir(), `dorv-look-${process.pid}-`));
  chmodSync(workDir, 0o755);
  const spin = join(workDir, "spin.py");
  writeFileSync(spin, SPIN, { mode: 0o644 });
  // The kernel names a process after the link it was started through.
  for (const link of [MARKUP, "claude", "ninja"])
    symlinkSync(PYTHON, join(workDir, link));
  for (const script of [LONG_SCRIPT, "uvicorn", "gunicorn"])
    writeFileSync(join(workDir, script), SPIN, { mode: 0o644 });
  for (const script of SWINGERS)
    writeFileSync(join(workDir, script), SWING, { mode: 0o644 });
  const lines = [
    `${join(workDir, MARKUP)} ${spin}`, // a test binary: Background
    `${PYTHON} ${join(workDir, LONG_SCRIPT)} --shard 3 --of 12 --seed 4242 --verbose`,
    `${PYTHON} ${join(workDir, "uvicorn")} app:api --port 8000`, // a server: Responsive
    `${PYTHON} ${join(workDir, "gunicorn")} app:wsgi --bind :8001`, // another server
    `${join(workDir, "claude")} ${spin}`, // the agent itself
    `${join(workDir, "ninja")} ${spin} -j 8`, // a build: Background
    // two more servers, whose rows keep trading places
    ...SWINGERS.map((s, i) => `${PYTHON} ${join(workDir, s)} ${i} app:api`),
  ];
  writeFileSync(join(workDir, "workloads"), lines.join("\n") + "\n");
  // with_workload.sh reads these from the environment WebKitWebDriver hands on to dorv.
  Object.assign(process.env, {
    DORV_REAL_BIN: process.env.DORV_BIN,
    DORV_WORKLOADS: join(workDir, "workloads"),
    DORV_WORKLOAD_UID: WORKLOAD_UID,
  });
  return lines.length;
}

// Waits in the page until the script's condition holds, and answers what it returns.
const waitInPage = (condition, ...args) => dorv.waitInPage(condition, ...args);

const frames = () =>
  dorv.runAsync(
    `requestAnimationFrame(() => requestAnimationFrame(() => done(1)))`,
  );

async function goTo(view) {
  // The frame draws once the page has its constants, which can come after the document loads.
  await waitInPage(
    (v) =>
      [...document.querySelectorAll(".nav-item")].some(
        (b) => b.textContent === v,
      ),
    view,
  );
  await dorv.run(
    `[...document.querySelectorAll(".nav-item")].find((b) => b.textContent === arguments[0]).click()`,
    view,
  );
  await waitInPage(
    (v) =>
      v === "Overview"
        ? document.querySelector(".hero")
        : document.querySelector(".page-title")?.textContent === v,
    view,
  );
  await frames();
}

async function setWidth(width) {
  await dorv.call("POST", "/window/rect", { width, height: HEIGHT });
  await waitInPage((w) => innerWidth === w, width);
  await frames();
}

async function setTheme(theme) {
  for (let i = 0; i < 2; i++) {
    const now = await dorv.run(
      `return document.documentElement.dataset.theme ?? ""`,
    );
    if (now === theme) return;
    await dorv.click(".titlebar-btn");
    await waitInPage(
      (was) => document.documentElement.dataset.theme !== was,
      now,
    );
  }
  assert.equal(
    await dorv.run(`return document.documentElement.dataset.theme`),
    theme,
  );
}

const press = (key) => dorv.press(key);

const rule = (name, exe, lane) => ({
  id: "",
  name,
  exe,
  args: [],
  any: [],
  lane,
  kind: "other",
  children: true,
  agent: false,
  family: "yours",
  builtin: false,
});

before(async () => {
  const workloads = prepareWorkloads();
  mkdirSync(shots, { recursive: true });
  dorv = await startDorv({
    binary: join(here, "with_workload.sh"),
    steering: true,
    settings: { focusApps: ["blender", "obs"] },
    screen: "1600x900",
  });
  await dorv.waitForPage();
  await dorv.invoke("Ru_Save_f", {
    rule: rule(LONG_RULE, ["payments-suite"], "background"),
  });
  await dorv.invoke("Ru_Save_f", {
    rule: rule("<img src=x> api", ["api"], "responsive"),
  });
  // Focus switched on and off makes Dorv fence the agents' work and let it go again, so What
  // Dorv Did has rows too.
  await goTo("Activity");
  await waitInPage(
    (n) => document.querySelectorAll(".work-row").length >= n,
    workloads,
  );
  // Each switch waits for its own row in What Dorv Did, so Focus never goes off again before the
  // fence has been recorded (a work row's fenced pill alone did not prove that).
  await dorv.invoke("Gov_Focus_f", { on: true });
  await goTo("Overview");
  await waitInPage(() => document.querySelectorAll(".did-row").length >= 1);
  await dorv.invoke("Gov_Focus_f", { on: false });
  await waitInPage(() => document.querySelectorAll(".did-row").length >= 2);
  // Heaviest Work lists only work that uses some CPU. Held work gets next to none while other
  // work keeps every CPU busy, and light work of no named lane is held once it wants more, so
  // only the agent and its two servers, which no pressure holds, are sure to be listed.
  await waitInPage(
    () => document.querySelectorAll(".work-list.compact .work-row").length >= 3,
  );
});

after(async () => {
  await dorv?.stop();
  stopWorkloads(WORKLOAD_UID, workDir);
});

test("every view at the widths where the layout folds, in light and dark: no sideways scrolling, no list markers, no row's parts overlapping or leaving their panel", async () => {
  const faults = [];
  for (const theme of THEMES) {
    await setTheme(theme);
    for (const width of WIDTHS) {
      await setWidth(width);
      for (const view of VIEWS) {
        await goTo(view);
        for (const fault of await dorv.run(`return (${layoutFaults})()`))
          faults.push(`${view} ${theme} ${width}: ${fault}`);
        // Background work is held at every load, so some row always says at which step.
        if (view === "Activity" && !(await stepsShown()))
          faults.push(`${view} ${theme} ${width}: no row shows its step`);
        const name = `${view.toLowerCase()}-${theme}-${width}`;
        await dorv.screenshot(join(shots, `${name}.png`));
        // The lists below the fold, brought into view for a second picture.
        const list = LISTS_BELOW[view];
        if (list) {
          await dorv.run(
            `document.querySelector(arguments[0]).scrollIntoView({ block: "start" })`,
            list,
          );
          await frames();
          await dorv.screenshot(join(shots, `${name}-lists.png`));
          await dorv.run(`document.querySelector(".content").scrollTop = 0`);
        }
      }
    }
  }
  for (const fault of faults) console.log(`# ${fault}`);
  assert.deepEqual(faults, []);
});

// True when some work row shows its step, and every step pill drawn can be seen.
const stepsShown = () =>
  dorv.run(`
    const pills = [...document.querySelectorAll(".work-state .step-pill:not(.quiet-pill)")];
    return pills.length > 0 && pills.every((p) => p.getBoundingClientRect().width > 0);`);

const latestWork = async () => (await dorv.invoke("D_Latest_f")).work;
const rowTitles = () =>
  dorv.run(
    `return [...document.querySelectorAll(".work-row .work-title")].map((e) => e.textContent)`,
  );

// Marks the element the script finds (or none) for a WebDriver click, which moves the pointer
// there as a person's hand would.
async function clickFound(script, ...args) {
  await dorv.run(
    `document.querySelectorAll("[data-e2e-pick]").forEach((e) => e.removeAttribute("data-e2e-pick"));
     (${script})(...arguments)?.setAttribute("data-e2e-pick", "");`,
    ...args,
  );
  await dorv.click("[data-e2e-pick]");
}

test("with a row's menu open the rows keep their places while the snapshot's order changes, and the menu's action reaches the row it was opened on", async () => {
  await setWidth(WIDTHS[0]);
  await goTo("Activity");
  const serverOf = (work, name) =>
    work.find((w) => w.command.includes(`/${name} `));
  const both = async () => {
    const work = await latestWork();
    const found = SWINGERS.map((n) => serverOf(work, n));
    return found.every(Boolean) && found;
  };
  let servers = await both();
  for (let i = 0; !servers && i < 200; i++) {
    await frames();
    servers = await both();
  }
  assert.ok(servers, "both swinging servers in the work list");
  const [target, other] = servers;
  await waitInPage(
    (titles) =>
      titles.every((t) =>
        [...document.querySelectorAll(".work-title")].some(
          (e) => e.textContent === t,
        ),
      ),
    servers.map((w) => w.title),
  );
  await clickFound(
    (title) =>
      [...document.querySelectorAll(".work-row")]
        .find((r) => r.querySelector(".work-title").textContent === title)
        ?.querySelector(".menu-more"),
    target.title,
  );
  await waitInPage(() => document.querySelector(".menu"));
  const held = await rowTitles();
  // The snapshot's order of the two servers must turn both ways while the menu stays open.
  const orders = new Set();
  const moved = [];
  const giveUp = Date.now() + 60_000;
  while (orders.size < 2) {
    assert.ok(
      Date.now() < giveUp,
      `the servers never traded places in the snapshot: ${[...orders]}`,
    );
    const work = await latestWork();
    const at = (w) => work.findIndex((x) => x.id === w.id);
    if (at(target) >= 0 && at(other) >= 0)
      orders.add(at(target) < at(other) ? "above" : "below");
    const now = await rowTitles();
    if (JSON.stringify(now.slice(0, held.length)) !== JSON.stringify(held))
      moved.push(now);
    assert.ok(
      await dorv.run(`return document.querySelector(".menu") !== null`),
      "the menu stays open",
    );
    if (moved.length > 0) break;
    await frames();
  }
  assert.deepEqual(moved, [], `rows moved while the menu was open: ${held}`);
  await clickFound(() =>
    [...document.querySelectorAll(".menu .menu-item")].find(
      (e) => e.textContent === "Leave Alone Until It Ends",
    ),
  );
  await waitInPage(() => !document.querySelector(".menu"));
  let spared = [];
  for (let i = 0; spared.length === 0 && i < 200; i++) {
    await frames();
    spared = (await latestWork()).filter((w) => w.spared).map((w) => w.id);
  }
  assert.deepEqual(spared, [target.id]);
  // With the pointer and the focus away from the list, the rows take the snapshot's order.
  await dorv.run(`document.activeElement?.blur()`);
  await clickFound(() => document.querySelector(".page-title"));
  const ordered = await dorv.runAsync(`
    const call = (cmd) => window.webkit.messageHandlers.dorv
      .postMessage(JSON.stringify({ cmd, args: {} })).then((a) => JSON.parse(String(a)));
    const check = async () => {
      const titles = (await call("D_Latest_f")).work.map((w) => w.title);
      const shown = [...document.querySelectorAll(".work-row .work-title")].map((e) => e.textContent);
      if (JSON.stringify(shown) === JSON.stringify(titles)) done(true);
      else setTimeout(check, 50);
    };
    check();`);
  assert.equal(ordered, true);
});

async function axeFindings() {
  await dorv.run(readFileSync(AXE, "utf8") + "\nreturn typeof axe;");
  // A view or a row that is still fading in shows its colours washed out: the checker judges
  // what is left once every animation that ends has ended. Something that starts fading in while
  // it reads (a new row of What Dorv Did) makes it read the page again once that has ended.
  return dorv.runAsync(`
    const ending = () => document.getAnimations().filter(
      (a) => a.effect?.getComputedTiming().iterations !== Infinity);
    const settled = () => Promise.all(ending().map((a) => a.finished.catch(() => {})));
    const judge = async (left) => {
      await settled();
      const from = document.timeline.currentTime;
      const r = await axe.run(document, { resultTypes: ["violations"] });
      const began = ending().some((a) => a.startTime === null || a.startTime >= from);
      return began && left > 0 ? judge(left - 1) : r;
    };
    judge(20).then(
      (r) => done(r.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        help: v.help,
        nodes: v.nodes.slice(0, 4).map((n) => n.target.join(" ") + " " + (n.any[0]?.message ?? "")),
      }))),
      (e) => done([{ id: "axe failed", impact: "critical", help: String(e), nodes: [] }]),
    );`);
}

const serious = (found) =>
  found.filter((f) => f.impact === "serious" || f.impact === "critical");

// What opens over a view: the view, the control that opens it, and what shows once it is open.
const OPENED = [
  ["Activity", ".work-row .menu-more", ".menu"],
  ["Overview", ".panel-head .info-btn", ".popover"],
  ["Rules", ".page-head > button.primary", ".sheet[data-state='open']"],
];

test("the accessibility checker finds nothing serious in any view, light or dark", async () => {
  await setWidth(WIDTHS[0]);
  const all = [];
  for (const theme of THEMES) {
    await setTheme(theme);
    for (const view of VIEWS) {
      await goTo(view);
      for (const f of await axeFindings()) all.push({ view, theme, ...f });
    }
    for (const [view, opener, opened] of OPENED) {
      await goTo(view);
      await dorv.run(`document.querySelector(arguments[0]).focus()`, opener);
      await press(ENTER);
      await waitInPage((s) => document.querySelector(s), opened);
      const where = `${view} ${opened}`;
      for (const f of await axeFindings())
        all.push({ view: where, theme, ...f });
      await press(ESCAPE);
      // Until it has gone altogether: a closing sheet's overlay still covers the window while it
      // fades, and took the next theme switch's click.
      await waitInPage(
        (s) => !document.querySelector(`${s}, .sheet-overlay`),
        opened,
      );
    }
  }
  for (const f of all)
    console.log(`# axe ${f.view} ${f.theme}: ${f.impact} ${f.id}: ${f.help}`);
  assert.deepEqual(serious(all), []);
});

// A refused switch shows its alert inside the Overview's dark card. Saving the settings fails
// while a folder that isn't empty stands in the file's place (the file waits beside it).
test("the card's text, its alert's included, reads on the card in both themes", async () => {
  await goTo("Overview");
  const blocker = join(dorv.home, DATA_FOLDER, "settings.json");
  const kept = join(dorv.home, DATA_FOLDER, "settings.kept");
  const found = [];
  const faults = [];
  for (const theme of THEMES) {
    await setTheme(theme);
    renameSync(blocker, kept);
    mkdirSync(blocker);
    writeFileSync(join(blocker, "in-the-way"), "");
    try {
      await dorv.click('.hero [role="switch"][aria-label="Steering"]');
      await waitInPage(() => document.querySelector(".hero .alert"));
      await frames();
      for (const f of await axeFindings()) found.push({ theme, ...f });
      for (const f of await dorv.run(`return (${cardContrastFaults})()`))
        faults.push(`${theme}: ${f}`);
      await dorv.screenshot(join(shots, `overview-alert-${theme}-1080.png`));
    } finally {
      rmSync(blocker, { recursive: true });
      renameSync(kept, blocker);
    }
  }
  for (const f of found)
    console.log(`# axe card alert ${f.theme}: ${f.impact} ${f.id}: ${f.help}`);
  for (const fault of faults) console.log(`# ${fault}`);
  assert.deepEqual(serious(found), []);
  assert.deepEqual(faults, []);
});

// Opens the sheet from the control the keyboard is on, and closes it with `close`; answers
// whether the sheet played its closing animation and which control has the focus afterwards.
async function sheetRound(opener, close) {
  await dorv.run(
    `
    window.__sheetOut = false;
    if (!window.__sheetHeard) {
      window.__sheetHeard = true;
      document.addEventListener("animationend", (e) => {
        if (e.animationName === "sheet-out") window.__sheetOut = true;
      });
    }
    document.querySelector(arguments[0]).focus();`,
    opener,
  );
  await press(ENTER);
  await waitInPage(() => document.querySelector(".sheet[data-state='open']"));
  await close();
  await waitInPage(() => !document.querySelector(".sheet"));
  // The dialog hands the focus on in a task of its own once it has gone.
  return dorv.runAsync(`
    setTimeout(() => {
      const a = document.activeElement;
      done({ played: window.__sheetOut, focus: a.getAttribute("aria-label") || a.textContent });
    }, 0);`);
}

test("the rule sheet plays its closing animation and gives the focus back to what opened it", async () => {
  await setWidth(WIDTHS[0]);
  await goTo("Rules");
  const addRule = ".page-head > button.primary";
  const edit = `.rule-row button[aria-label="Edit ${LONG_RULE}"]`;
  const byEscape = await sheetRound(addRule, () => press(ESCAPE));
  assert.deepEqual(
    byEscape,
    { played: true, focus: "Add Rule" },
    `Escape: ${JSON.stringify(byEscape)}`,
  );
  const byCancel = await sheetRound(edit, () =>
    dorv.runAsync(
      `[...document.querySelectorAll(".sheet button")].find((b) => b.textContent === "Cancel").click(); done(1);`,
    ),
  );
  assert.deepEqual(
    byCancel,
    { played: true, focus: `Edit ${LONG_RULE}` },
    `Cancel: ${JSON.stringify(byCancel)}`,
  );
  const bySave = await sheetRound(addRule, async () => {
    const id = await dorv.find("#rule-exe");
    await dorv.call("POST", `/element/${id}/value`, { text: "sheetcheck" });
    await press(ENTER);
  });
  assert.deepEqual(
    bySave,
    { played: true, focus: "Add Rule" },
    `Save: ${JSON.stringify(bySave)}`,
  );
});
