// A window that stays hidden gives back its web view and WebKit's processes, and showing it
// again builds them afresh: the real dorv under Xvfb, built to release after a few seconds.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startDorv } from "./harness.mjs";
import { findDorv, processTree } from "./procs.mjs";

const binary = process.env.DORV_QUICK_RELEASE_BIN;
const LOG = ".local/state/com.ombrixworks.dorv/dorv.log";
const RELEASED = "its web view was released";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let dorv;
let pid;

// Waits until `condition` holds, checking often; fails after `seconds`.
async function waitFor(what, condition, seconds = 60) {
  for (let i = 0; i < seconds * 10; i++) {
    if (await condition()) return;
    await sleep(100);
  }
  assert.fail(`${what} within ${seconds} s`);
}

const webProcesses = () =>
  processTree(pid).filter((p) => p.comm.startsWith("WebKitWebProc"));
const releases = () =>
  readFileSync(join(dorv.home, LOG), "utf8").split(RELEASED).length - 1;

// Waits in the page until the snapshot is drawn; answers the sidebar's status text.
const drawnStatus = () =>
  dorv.waitInPage(
    () => document.querySelector(".hero") && document.querySelector(".sidebar-foot")?.textContent,
  );

before(async () => {
  dorv = await startDorv({ binary, settings: { tray: true } });
  await dorv.waitForPage();
  pid = findDorv(binary, dorv.home);
  assert.notEqual(pid, null);
});

after(async () => {
  await dorv?.stop();
});

test("a window hidden for the release time gives back its web process; shown again, it works", async () => {
  await drawnStatus();
  assert.ok(webProcesses().length > 0, "the open window has a web process");
  const first = webProcesses().map((p) => p.pid);

  // The title bar's close button: the window hides (the tray keeps dorv running).
  await dorv.invoke("plugin:window|close");
  await waitFor("the web view released", () => releases() === 1);
  await waitFor("the web process ended", () => webProcesses().length === 0);

  // A second launch brings the window back, as the status-bar icon's Open does.
  const second = spawn(binary, [], {
    env: { ...process.env, HOME: dorv.home },
    stdio: "ignore",
  });
  const code = await new Promise((resolve) => second.on("exit", resolve));
  assert.equal(code, 0);
  await waitFor("a new web process", () => webProcesses().length > 0);
  assert.ok(webProcesses().every((p) => !first.includes(p.pid)));

  // The new view is the driver's window now; its page starts from the next snapshot.
  // The driver lists the new view once WebKit has made its page, the old one once it is gone.
  let handles = [];
  await waitFor("the driver lists one window", async () => {
    handles = await dorv.call("GET", "/window/handles");
    return handles.length === 1;
  });
  await dorv.call("POST", "/window", { handle: handles[0] });
  await dorv.waitForPage();
  assert.match(await drawnStatus(), /\S/);
  // The window has the focus again: the page's look runs (the focus event may come late).
  await waitFor("the page to see the focus", async () =>
    dorv.run("return !document.documentElement.classList.contains('still')"),
  );
});
