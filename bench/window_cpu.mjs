// The open window's own CPU cost, per view. The real dorv runs under Xvfb, driven through
// WebKitWebDriver, with a temporary HOME, steering off and every built-in rule off (it steers
// nothing); the window is open and focused on each view in turn while nothing changes but the
// once-a-second snapshot. For each view: the CPU time of dorv and of every process under it
// (WebKit's web and network processes) over 30 s, from /proc/PID/stat, in % of one core; "dorv"
// is its main thread and WebKit's threads in it, "dorv threads" its probes and governor, which
// run as much with the window closed.
// A measurement to run by hand, not a test: bash bench/window_cpu.sh [--host] [build-folder]
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { startDorv } from "../tests/e2e/harness.mjs";
import { findDorv, processTree } from "../tests/e2e/procs.mjs";

const SECONDS = Number(process.env.WINDOW_CPU_SECONDS ?? 30);
const SETTLE_MS = 3000;
const VIEWS = ["Overview", "Activity", "Rules", "Settings"];
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"]).toString());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// dorv's own threads (the probes and the governor, named "dorv-...") count apart from the rest
// of dorv (its main thread, which draws the window, and WebKit's threads in it).
function dorvThreads(dorvPid) {
  let own = 0;
  for (const tid of readdirSync(`/proc/${dorvPid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${dorvPid}/task/${tid}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      if (!stat.slice(stat.indexOf("(") + 1, close).startsWith("dorv-"))
        continue;
      const fields = stat.slice(close + 2).split(" ");
      own += Number(fields[11]) + Number(fields[12]);
    } catch {
      // ended while listed
    }
  }
  return own;
}

// CPU ticks per process name of dorv and everything under it.
function cpuByName(dorvPid) {
  const byName = {};
  for (const p of processTree(dorvPid)) {
    const key = p.pid === dorvPid ? "dorv" : p.comm;
    byName[key] = (byName[key] ?? 0) + p.cpu;
  }
  const threads = dorvThreads(dorvPid);
  byName["dorv"] -= threads;
  byName["dorv threads"] = threads;
  return byName;
}

async function measure(dorvPid) {
  const before = cpuByName(dorvPid);
  const started = process.hrtime.bigint();
  await sleep(SECONDS * 1000);
  const after = cpuByName(dorvPid);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const share = {};
  let total = 0;
  for (const name of Object.keys(after)) {
    const pct = (100 * (after[name] - (before[name] ?? 0))) / TICKS / seconds;
    share[name] = pct;
    total += pct;
  }
  return { total, share };
}

const builtin = JSON.parse(
  execFileSync(process.env.DORVCTL_BIN, ["rules", "--json"], {
    env: { ...process.env, HOME: "/nonexistent" },
  }).toString(),
).map((rule) => rule.id);

const dorv = await startDorv({ settings: { steering: false, off: builtin } });
try {
  await dorv.waitForPage();
  await dorv.run(
    "return new Promise((r) => { const t = () => document.querySelector('.hero') ? r() : setTimeout(t, 100); t(); })",
  );
  const pid = findDorv(process.env.DORV_BIN, dorv.home);
  if (pid === null) throw new Error("the dorv of this run was not found");
  console.log(
    `${SECONDS} s per view, ${TICKS} ticks/s, load ${execFileSync("cat", ["/proc/loadavg"]).toString().trim()}, GDK_GL=${process.env.GDK_GL ?? "(the program's own)"}`,
  );
  for (const view of VIEWS) {
    await dorv.run(
      `[...document.querySelectorAll(".nav-item")].find((b) => b.textContent.trim() === arguments[0]).click()`,
      view,
    );
    await sleep(SETTLE_MS);
    const still = await dorv.run(
      "return document.documentElement.classList.contains('still')",
    );
    const { total, share } = await measure(pid);
    const parts = Object.entries(share)
      .filter(([, pct]) => pct >= 0.05)
      .sort((a, b) => b[1] - a[1])
      .map(([name, pct]) => `${name} ${pct.toFixed(1)}`)
      .join(", ");
    console.log(
      `${view.padEnd(9)} ${total.toFixed(1).padStart(5)} % of one core${still ? " (window not focused)" : ""}: ${parts}`,
    );
  }
} finally {
  await dorv.stop();
}
