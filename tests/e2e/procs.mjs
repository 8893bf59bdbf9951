// The processes of a dorv that a test or benchmark started, read from /proc: the dorv itself
// (found by its program and its HOME) and everything under it (WebKit's web and network
// processes).
import { execFileSync } from "node:child_process";
import {
  readdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  rmSync,
} from "node:fs";

// pid -> { ppid, comm, cpu (clock ticks of user and system time), rssKb } of every process now.
export function processTable() {
  const table = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      // After the name: state (0), ppid (1), ... utime (11), stime (12), ... rss in pages (21).
      const fields = stat.slice(close + 2).split(" ");
      table.set(Number(name), {
        ppid: Number(fields[1]),
        comm: stat.slice(stat.indexOf("(") + 1, close),
        cpu: Number(fields[11]) + Number(fields[12]),
        rssKb: Number(fields[21]) * 4,
      });
    } catch {
      // ended while listed
    }
  }
  return table;
}

// The pid of the process running `binary` with HOME=`home`, or null.
export function findDorv(binary, home) {
  const wanted = realpathSync(binary);
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== wanted) continue;
      const env = readFileSync(`/proc/${name}/environ`, "utf8").split("\0");
      if (env.includes(`HOME=${home}`)) return Number(name);
    } catch {
      // not ours to read, or ended
    }
  }
  return null;
}

// `root` and every process under it, each as { pid, ppid, comm, cpu, rssKb }.
export function processTree(root, table = processTable()) {
  const found = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, p] of table)
      if (!found.has(pid) && found.has(p.ppid)) {
        found.add(pid);
        grew = true;
      }
  }
  return [...found]
    .filter((pid) => table.has(pid))
    .map((pid) => ({ pid, ...table.get(pid) }));
}

// Ends the workloads that user `uid` runs from `dir` (a test's own folder) and removes the folder.
export function stopWorkloads(uid, dir) {
  try {
    const out = execFileSync("pgrep", ["-u", uid, "-f", dir], {
      encoding: "utf8",
    });
    for (const pid of out.split("\n").filter(Boolean)) {
      try {
        process.kill(Number(pid), "SIGKILL");
      } catch {
        // already gone with the namespace
      }
    }
  } catch {
    // none left
  }
  rmSync(dir, { recursive: true, force: true });
}
