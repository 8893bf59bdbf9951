// The four views end to end: the real dorv under Xvfb, driven by WebKitWebDriver, steering a busy
// workload that runs as an ordinary user with an agent's marker in its environment.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startDorv } from "./harness.mjs";

const WORKLOAD_UID = "4242";
const WORKERS = 2;
// The workload's program name, which is its title: markup and a line separator, which the page
// must show as text. A name ending in ".test" is a test binary to the rules, so the workload is
// background work that Focus fences. Under 15 bytes, so the kernel keeps the name whole.
const TITLE = "<b>\u2028<i>.test";
// How Dorv shows that name: the line separator, which could make the text read as another, written
// out.
const SHOWN = "<b>\\u2028<i>.test";
const SETTINGS_FILE = ".local/share/com.ombrixworks.dorv/settings.json";
// The system's Python itself: a wrapper script would give the process the shell's name.
const PYTHON = "/usr/bin/python3";
const TAB = "\uE004";
const ENTER = "\uE007";
const SLEEP_MS = 100;

const here = dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A few processes with a few threads each, spinning, started by an agent as far as the environment
// can tell.
const BUSY = `
import os, sys, threading
def spin():
    while True:
        pass
for _ in range(${WORKERS - 1}):
    if os.fork() == 0:
        break
for _ in range(2):
    threading.Thread(target=spin, daemon=True).start()
spin()
`;

let dorv;
let workDir;
// The id of the rule that keeps the workload quick while the Overview is checked.
let keptQuick;

function prepareWorkload() {
  workDir = mkdtempSync(join(tmpdir(), `dorv-pages-${process.pid}-`));
  chmodSync(workDir, 0o755);
  writeFileSync(join(workDir, "busy.py"), BUSY, { mode: 0o644 });
  // The kernel names a process after the link it was started through.
  symlinkSync(PYTHON, join(workDir, TITLE));
  writeFileSync(
    join(workDir, "workloads"),
    `${join(workDir, TITLE)} ${join(workDir, "busy.py")}\n`,
  );
  // with_workload.sh reads these from the environment WebKitWebDriver hands on to dorv.
  Object.assign(process.env, {
    DORV_REAL_BIN: process.env.DORV_BIN,
    DORV_WORKLOADS: join(workDir, "workloads"),
    DORV_WORKLOAD_UID: WORKLOAD_UID,
  });
}

// The workload's processes, seen from outside dorv's namespace: the user's, running our script.
function workloadPids() {
  try {
    const out = execFileSync(
      "pgrep",
      ["-u", WORKLOAD_UID, "-f", join(workDir, "busy.py")],
      {
        encoding: "utf8",
      },
    );
    return out.split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

function stopWorkload() {
  for (const pid of workloadPids()) {
    try {
      process.kill(Number(pid), "SIGKILL");
    } catch {
      // already gone with the namespace
    }
  }
  rmSync(workDir, { recursive: true, force: true });
}

// The scheduling class of every thread of the workload, e.g. ["TS", "IDL", ...].
function workloadClasses() {
  const pids = workloadPids();
  if (pids.length === 0) return [];
  const out = execFileSync("ps", ["-L", "-o", "cls=", "-p", pids.join(",")], {
    encoding: "utf8",
  });
  return out
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean);
}

// Each workload process's CPU group, e.g. "1234 1:cpu:/".
function workloadGroups() {
  return workloadPids()
    .map((pid) => {
      try {
        const groups = readFileSync(`/proc/${pid}/cgroup`, "utf8").split("\n");
        return `${pid} ${groups.find((g) => /:cpu[,:]/.test(g)) ?? ""}`;
      } catch {
        return `${pid} gone`;
      }
    })
    .join(" ");
}

async function until(what, check, limitMs = 20_000, show = () => "") {
  const start = Date.now();
  for (;;) {
    const value = await check();
    if (value) return { value, ms: Date.now() - start };
    if (Date.now() - start > limitMs)
      throw new Error(`gave up waiting for ${what} ${await show()}`);
    await sleep(SLEEP_MS);
  }
}

const text = (selector) =>
  dorv.run(
    `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)`,
    selector,
  );

async function goTo(label) {
  await dorv.runAsync(
    `[...document.querySelectorAll(".nav-item")].find((b) => b.textContent === arguments[0]).click();
     requestAnimationFrame(() => done(true));`,
    label,
  );
}

const press = (key) => dorv.press(key);

const dorvctl = (...args) =>
  execFileSync(join(dirname(process.env.DORV_BIN), "dorvctl"), args, {
    encoding: "utf8",
    env: { ...process.env, HOME: dorv.home },
  });

const settingsOnDisk = () =>
  JSON.parse(readFileSync(join(dorv.home, SETTINGS_FILE), "utf8"));

before(async () => {
  prepareWorkload();
  dorv = await startDorv({
    binary: join(here, "with_workload.sh"),
    steering: true,
  });
  await dorv.waitForPage();
  await until(
    "the first snapshot drawn",
    async () => (await text(".hero")).length > 0,
  );
});

after(async () => {
  await dorv?.stop();
  stopWorkload();
});

test("the Overview shows a verdict and the workload among the heaviest work, as literal text", async () => {
  // Heaviest Work lists only work that uses some CPU, and work held in the background band gets
  // next to none while other work keeps every CPU busy. A rule of the user's own, made as the
  // Activity row's menu makes it, keeps the workload at its own priority whatever the machine's
  // load; the next test takes the rule away again.
  const { value: group } = await until(
    "the workload in the snapshot",
    async () =>
      (await dorv.invoke("D_Latest_f"))?.work.find((w) => w.exe === SHOWN),
  );
  const settings = await dorv.invoke("Ru_Always_f", {
    id: group.id,
    lane: "responsive",
  });
  keptQuick = settings.rules.find(
    (r) => r.family === "yours" && r.lane === "responsive",
  )?.id;
  assert.ok(keptQuick, JSON.stringify(settings.rules.slice(0, 2)));
  // The group's title is made from the program's name and its arguments; the page must show
  // exactly that text, markup and all.
  const { value: title, ms } = await until(
    "the workload in Heaviest Work",
    async () => {
      const latest = await dorv.invoke("D_Latest_f");
      const group = latest?.work.find((w) => w.exe === SHOWN);
      const shown = await text(".work-list.compact .work-title");
      return group && shown.includes(group.title) && group.title;
    },
    undefined,
    async () => JSON.stringify(await text(".work-list.compact .work-title")),
  );
  assert.match(title, /^<b>\\u2028<i>\.test/, JSON.stringify(title));
  console.log(
    `# workload shown in Heaviest Work ${ms} ms after it was kept quick, as ${JSON.stringify(title)}`,
  );
  const [verdict] = await text(".hero-word");
  assert.ok(
    [
      "Your computer is responsive",
      "Dorv is steering",
      "Your apps are waiting",
    ].includes(verdict),
    verdict,
  );
  const markupInRow = await dorv.run(
    `return [...document.querySelectorAll(".work-title")].some((e) => e.querySelector("b, img") !== null)`,
  );
  assert.equal(markupInRow, false);
});

test("Focus fences the workload; steering switched off in the window is saved and the sidebar reads paused", async () => {
  // Where the first test failed before its rule was saved there is none to take away.
  if (keptQuick) await dorv.invoke("Ru_Remove_f", { id: keptQuick });
  const focus = '.hero [role="switch"][aria-label="Focus"]';
  await until("the Focus switch to be usable", () =>
    dorv.run(`return !document.querySelector(arguments[0]).disabled`, focus),
  );
  await dorv.click(focus);
  await until("Focus on", () =>
    dorv.run(
      `return document.querySelector(arguments[0]).getAttribute("aria-checked") === "true"`,
      focus,
    ),
  );
  // In the band: dorv's idle CPU group (a root dorv has one), or SCHED_IDLE. On a loaded
  // machine a starving process is given its own priority back for a few seconds now and then, so
  // not every process need be in the band at once.
  await until(
    "the workload in the band",
    () =>
      workloadGroups().includes("dorv-idle-") ||
      workloadClasses().includes("IDL"),
    undefined,
    () =>
      `${workloadClasses().join(" ")}\n${workloadGroups()}\n${dorvctl("status")}${dorvctl("procs")}`,
  );

  await dorv.click('.hero [role="switch"][aria-label="Steering"]');
  await until(
    "settings.json with steering off",
    () => settingsOnDisk().steering === false,
  );
  await until("the sidebar's paused state", async () =>
    (await text(".sidebar-foot")).join("").includes("Paused"),
  );
  const [verdict] = await text(".hero-word");
  assert.equal(verdict, "Steering is paused");
});

// Every thread of the workload, in both its processes, leaves the band. Another root dorv on the
// machine would steer this workload too, and keep it idle: every test's dorv that runs in the
// machine's own PID namespace has the built-in rules off.
test("steering switched off in the window puts every thread of the workload back", async () => {
  await until(
    "every thread out of the band",
    () => {
      const classes = workloadClasses();
      return (
        classes.length >= WORKERS * 3 &&
        classes.every((c) => c === "TS") &&
        !workloadGroups().includes("dorv-idle-") &&
        !workloadGroups().includes("dorv-relief-") &&
        classes
      );
    },
    undefined,
    // A group of another dorv's (dorv-idle-..., dorv-relief-...) names the dorv that still holds
    // it.
    () =>
      `${workloadClasses().join(" ")}\n${workloadGroups()}\n${dorvctl("procs", "--all")}`,
  );
});

test("a rule saved in the sheet comes first in dorvctl rules", async () => {
  await goTo("Rules");
  await dorv.runAsync(
    `[...document.querySelectorAll("button")].find((b) => b.textContent === "Add Rule").click();
     requestAnimationFrame(() => done(true));`,
  );
  const type = async (selector, value) => {
    const id = await dorv.find(selector);
    await dorv.call("POST", `/element/${id}/value`, { text: value });
  };
  await type("#rule-name", "E2E api server");
  await type("#rule-exe", " Apisrv , ,worker ");
  await type("#rule-words", "serve  --port");
  await dorv.click('.sheet button[type="submit"]');
  await until(
    "the sheet to close",
    async () => (await text(".sheet")).length === 0,
  );
  assert.deepEqual((await text(".rule-list .rule-name")).slice(0, 1), [
    "E2E api server Responsive",
  ]);

  const listing = dorvctl("rules");
  const [first] = listing.split("\n");
  assert.match(
    first,
    /^yours\.\d+ +responsive +E2E api server +exe apisrv,worker/,
    listing.slice(0, 400),
  );
  const saved = settingsOnDisk().rules[0];
  assert.deepEqual(
    [saved.exe, saved.args, saved.kind],
    [["apisrv", "worker"], ["serve", "--port"], "server"],
  );
});

test("every control of every view is reachable with Tab, and Enter and Space work them", async () => {
  for (const view of ["Overview", "Activity", "Rules", "Settings"]) {
    await goTo(view);
    const total = await dorv.run(`
      window.__seen = new Set();
      const controls = [...document.querySelectorAll("button, input, [tabindex='0'], a[href]")]
        .filter((e) => !e.disabled && e.getClientRects().length > 0);
      controls.forEach((e, i) => (e.dataset.e2e = String(i)));
      document.addEventListener("focusin", (e) => window.__seen.add(e.target.dataset.e2e));
      document.activeElement?.blur();
      return controls.length;`);
    for (let i = 0; i < total + 10; i++) await press(TAB);
    const missed = await dorv.run(`
      return [...document.querySelectorAll("[data-e2e]")]
        .filter((e) => !window.__seen.has(e.dataset.e2e))
        .map((e) => e.getAttribute("aria-label") || e.textContent);`);
    assert.deepEqual(missed, [], `${view}: not reached with Tab`);
  }

  // Settings is shown: Space works a switch, Enter a navigation item.
  const tray = settingsOnDisk().tray;
  await dorv.run(
    `document.querySelector('[role="switch"][aria-label="Keep steering when closed"]').focus()`,
  );
  await press(" ");
  await until("the tray setting saved", () => settingsOnDisk().tray === !tray);
  await dorv.run(
    `[...document.querySelectorAll(".nav-item")].find((b) => b.textContent === "Activity").focus()`,
  );
  await press(ENTER);
  await until("the Activity view", async () =>
    (await text(".page-title")).includes("Activity"),
  );
});
