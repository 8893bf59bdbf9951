// Times a snapshot redraw of the Overview and the Activity view in the real window, with 60 work
// groups and a full history. A measurement to run by hand, not a test:
//   DORV_BIN=build/dorv node tests/e2e/redraw.mjs
// Groups move up and down the list with their CPU from round to round; steps and actions stay, as
// they do between most ticks. Each round feeds one snapshot through the program's own event path (the page parses it, takes
// it into the store and redraws) and stops the clock after React's commit and a forced layout.
import { loadavg } from "node:os";
import { startDorv } from "./harness.mjs";

const ROUNDS = 100;
const GROUPS = 60;
const HISTORY = 300;

// Runs inside the window.
async function measureRedraw(rounds, groups, history) {
  const call = (cmd) =>
    window.webkit.messageHandlers.dorv
      .postMessage(JSON.stringify({ cmd, args: {} }))
      .then((a) => JSON.parse(String(a)));
  const base = await call("D_Latest_f");
  const kinds = ["test", "build", "server", "script", "other"];
  const lanes = ["responsive", "flexible", "background", "untouched"];
  const steps = ["normal", "lowered", "quiet", "fenced"];
  const levels = ["calm", "busy", "strained"];
  // Far ahead of the program's own snapshots, which the page then drops by their seq.
  let seq = base.seq + 1_000_000;
  let at = base.point.at + 1_000_000;
  const snap = (i) => ({
    ...base,
    seq: ++seq,
    point: {
      at: (at += 1000),
      cpu: (i * 13) % 100,
      latency: 2,
      front: 0,
      pressure: levels[i % 3],
    },
    work: Array.from({ length: groups }, (_, g) => ({
      id: "g" + g,
      title: `group ${g} run ${(i + g) % 7}`,
      command: "/usr/bin/work --n " + g,
      exe: "work",
      kind: kinds[g % 5],
      lane: lanes[g % 4],
      rule: g % 3 ? "Rule " + g : null,
      agent: g % 2 ? "Claude Code" : null,
      step: steps[g % 4],
      cpu: ((g * 7 + i) % 100) / 1.3,
      processes: 1 + (g % 9),
      memoryMb: 100 + g * 30,
      spared: g % 11 === 0,
      foreground: false,
      relieved: g % 13 === 0 ? 1 : 0,
    })).sort((a, b) => b.cpu - a.cpu),
    actions: Array.from({ length: 40 }, (_, k) => ({
      at: base.point.at - (40 - k) * 1000,
      title: "group " + k,
      kind: "build",
      from: steps[k % 4],
      to: steps[(k + 1) % 4],
      processes: 2,
      pressure: levels[k % 3],
      focus: false,
    })),
  });
  const send = (s) =>
    window.dispatchEvent(
      new CustomEvent("dorv:snapshot-event-t", { detail: JSON.stringify(s) }),
    );
  const macrotask = () =>
    new Promise((r) => {
      const c = new MessageChannel();
      c.port1.onmessage = () => r();
      c.port2.postMessage(0);
    });
  for (let i = 0; i < history + 10; i++) send(snap(i));
  await macrotask();
  const times = [];
  const drawing = [];
  for (let i = 0; i < rounds; i++) {
    const s = snap(i);
    await macrotask();
    const t0 = performance.now();
    send(s);
    await macrotask();
    const t1 = performance.now();
    void document.body.offsetHeight;
    times.push(performance.now() - t0);
    drawing.push(t1 - t0);
  }
  const q = (list, p) => {
    const sorted = [...list].sort((a, b) => a - b);
    return +sorted[
      Math.min(sorted.length - 1, Math.floor(p * sorted.length))
    ].toFixed(2);
  };
  return {
    rounds,
    median: q(times, 0.5),
    p95: q(times, 0.95),
    max: q(times, 1),
    // The part before the layout: parsing, the store, and React's render and commit.
    renderMedian: q(drawing, 0.5),
    workRows: document.querySelectorAll(".work-row").length,
    chartPath:
      document.querySelector(".chart-line")?.getAttribute("d")?.split("L")
        .length ?? 0,
  };
}

const dorv = await startDorv();
try {
  await dorv.waitForPage();
  await dorv.runAsync(
    `const wait = () => document.querySelector(".hero") ? done(true) : setTimeout(wait, 100); wait();`,
  );
  const results = {};
  for (const view of ["Overview", "Activity", "Overview (still)"]) {
    if (view.endsWith("(still)"))
      await dorv.run(`document.documentElement.classList.add("still")`);
    await dorv.run(
      `[...document.querySelectorAll(".nav-item")].find((b) => b.textContent === arguments[0]).click()`,
      view.split(" ")[0],
    );
    results[view] = await dorv.runAsync(
      `(${measureRedraw.toString()})(${ROUNDS}, ${GROUPS}, ${HISTORY}).then(done, (e) => done(String(e)));`,
    );
  }
  console.log(
    JSON.stringify(
      { loadAverage: loadavg().map((l) => +l.toFixed(2)), ...results },
      null,
      2,
    ),
  );
} finally {
  await dorv.stop();
}
