// The open window's own CPU cost, per view. The real dorv runs under Xvfb, driven through
// WebKitWebDriver, with a temporary HOME, steering on and the built-in rules in force, in a PID
// namespace of its own with eight agents' workloads (an ordinary user's processes, each with an
// agent's marker) whose CPU use changes every moment: a test binary, a build, tests, two servers,
// the agent itself and work no rule names, so every list of every view holds real work that moves
// up and down with each snapshot. The window is open and focused on each view in turn. For each
// view: the CPU time of dorv and of every process under it (WebKit's web and network processes)
// over 30 s, from /proc/PID/stat, in % of one core; "dorv" is its main thread and WebKit's
// threads in it, "dorv threads" its probes and governor, which run as much with the window
// closed. With several builds, each is measured in turn in one run.
// A measurement to run by hand, not a test: bash bench/window_cpu.sh [--host] [build-folder ...]
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startDorv } from "../tests/e2e/harness.mjs";
import { findDorv, processTree, stopWorkloads } from "../tests/e2e/procs.mjs";

const SECONDS = Number(process.env.WINDOW_CPU_SECONDS ?? 30);
const SETTLE_MS = 3000;
const VIEWS = (
  process.env.WINDOW_CPU_VIEWS ?? "Overview Activity Rules Settings"
).split(" ");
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

const here = dirname(fileURLToPath(import.meta.url));
const WORKLOAD_UID = "4242";
const PYTHON = "/usr/bin/python3";
// Spins a share of every 50 ms that drifts with a period of its own, so each workload's CPU
// use, and its place in the lists, changes from one second to the next.
const WANDER = `
import math, sys, time
seed = int(sys.argv[1])
while True:
    t = time.monotonic()
    share = 0.04 + 0.3 * (0.5 + 0.5 * math.sin(t * (0.7 + 0.23 * seed) + seed))
    end = t + 0.05 * share
    while time.monotonic() < end:
        pass
    time.sleep(0.05 * (1 - share))
`;

// One workload a line for tests/e2e/with_workload.sh: the program, then its arguments. The
// kernel names a process after the link it was started through.
function prepareWorkloads() {
  const dir = mkdtempSync(join(tmpdir(), `dorv-window-cpu-${process.pid}-`));
  chmodSync(dir, 0o755);
  const wander = join(dir, "wander.py");
  writeFileSync(wander, WANDER, { mode: 0o644 });
  for (const link of ["claude", "ninja", "api.test"])
    symlinkSync(PYTHON, join(dir, link));
  for (const script of ["uvicorn", "gunicorn", "pytest", "crunch.py"])
    writeFileSync(join(dir, script), WANDER, { mode: 0o644 });
  const lines = [
    `${join(dir, "claude")} ${wander} 0`, // the agent itself
    `${PYTHON} ${join(dir, "uvicorn")} 1 app:api --port 8000`, // a server
    `${PYTHON} ${join(dir, "gunicorn")} 2 app:wsgi --bind :8001`, // another server
    `${PYTHON} ${join(dir, "pytest")} 3 -x tests`, // tests
    `${join(dir, "ninja")} ${wander} 4 -j 8`, // a build
    `${join(dir, "api.test")} ${wander} 5`, // a test binary
    `${PYTHON} ${join(dir, "crunch.py")} 6`, // work no rule names
    `${PYTHON} ${join(dir, "crunch.py")} 7 --shard 2`,
  ];
  writeFileSync(join(dir, "workloads"), lines.join("\n") + "\n");
  Object.assign(process.env, {
    DORV_WORKLOADS: join(dir, "workloads"),
    DORV_WORKLOAD_UID: WORKLOAD_UID,
  });
  return dir;
}

const onHost = process.env.DORV_BENCH_HOST === "1";
const builds = (process.env.DORV_BUILDS ?? "build").split(" ");

const builtin = JSON.parse(
  execFileSync(join(builds[0], "dorvctl"), ["rules", "--json"], {
    env: { ...process.env, HOME: "/nonexistent" },
  }).toString(),
).map((rule) => rule.id);

async function measureBuild(build) {
  process.env.DORV_BIN = join(build, "dorv");
  process.env.DORV_REAL_BIN = process.env.DORV_BIN;
  const workDir = onHost ? null : prepareWorkloads();
  const dorv = await startDorv(
    onHost
      ? { settings: { steering: false, off: builtin } }
      : {
          binary: join(here, "../tests/e2e/with_workload.sh"),
          steering: true,
        },
  );
  try {
    await dorv.waitForPage();
    await dorv.run(
      "return new Promise((r) => { const t = () => document.querySelector('.hero') ? r() : setTimeout(t, 100); t(); })",
    );
    const pid = findDorv(process.env.DORV_BIN, dorv.home);
    if (pid === null) throw new Error("the dorv of this run was not found");
    console.log(
      `${build}: ${onHost ? "the machine's processes" : "8 changing workloads"}, ${SECONDS} s per view, ${TICKS} ticks/s, load ${execFileSync("cat", ["/proc/loadavg"]).toString().trim()}, GDK_GL=${process.env.GDK_GL ?? "(the program's own)"}`,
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
      const rows = await dorv.run(
        "return document.querySelectorAll('.work-row, .did-row').length",
      );
      const { total, share } = await measure(pid);
      const parts = Object.entries(share)
        .filter(([, pct]) => pct >= 0.05)
        .sort((a, b) => b[1] - a[1])
        .map(([name, pct]) => `${name} ${pct.toFixed(1)}`)
        .join(", ");
      console.log(
        `${view.padEnd(9)} ${total.toFixed(1).padStart(5)} % of one core${still ? " (window not focused)" : ""}, ${rows} work rows: ${parts}`,
      );
    }
  } finally {
    await dorv.stop();
    if (workDir) stopWorkloads(WORKLOAD_UID, workDir);
  }
}

for (const build of builds) await measureBuild(build);
