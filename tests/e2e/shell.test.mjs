// The window's page channel end to end: the real dorv under Xvfb, driven by WebKitWebDriver.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startDorv } from "./harness.mjs";

let dorv;
before(async () => {
  dorv = await startDorv();
  await dorv.waitForPage();
});
after(async () => {
  await dorv?.stop();
});

test("the page loads from the program and the constants carry the 64 built-in rules", async () => {
  assert.equal(await dorv.url(), "dorv://localhost/index.html");
  assert.equal(await dorv.run("return document.title"), "Dorv");
  const constants = await dorv.invoke("D_Constants_f");
  assert.equal(constants.builtin.length, 64);
  assert.equal(constants.policy.length, 5);
  assert.equal(constants.pathLink, "/usr/local/bin/dorvctl");
  const png = await dorv.screenshot();
  assert.deepEqual([...png.subarray(1, 4)], [0x50, 0x4e, 0x47]); // "PNG"
});

test("a reserve of 20 is stored as 8, and a bad argument is refused with its text", async () => {
  const settings = await dorv.invoke("S_SetReserve_f", { reserve: 20 });
  assert.equal(settings.reserve, 8);
  await assert.rejects(dorv.invoke("S_SetReserve_f", { reserve: 2.5 }), {
    message:
      "invalid args `reserve` for command `S_SetReserve_f`: invalid type: floating point `2.5`, expected u32",
  });
  await assert.rejects(dorv.invoke("s_get_f"), {
    message: "Command s_get_f not found",
  });
});

test("shell operations outside the window's permissions are refused", async () => {
  for (const command of [
    "plugin:window|hide",
    "plugin:window|set_title",
    "plugin:app|exit",
  ]) {
    await assert.rejects(dorv.invoke(command), {
      message: `Command ${command} not allowed by ACL`,
    });
  }
  await assert.rejects(dorv.invoke("plugin:path|join"), {
    message: "Command plugin:path|join not found",
  });
  assert.equal(
    typeof (await dorv.invoke("plugin:window|is_focused")),
    "boolean",
  );
});

test("an inline script put into the page is blocked by the security policy", async () => {
  const ran = await dorv.runAsync(`
    document.addEventListener("securitypolicyviolation", () => done("blocked"), { once: true });
    const script = document.createElement("script");
    script.textContent = "window.__injected = 'ran'";
    document.head.appendChild(script);
    // An inline script runs as it is added, so one that ran is known at once; the
    // policy's report comes later, so the fallback only ends a test that would hang.
    if (window.__injected) done(window.__injected);
    setTimeout(() => done(window.__injected ?? "nothing"), 20000);`);
  assert.equal(ran, "blocked");
  assert.equal(await dorv.run("return window.__injected ?? null"), null);
});

test("the page does not leave our scheme", async () => {
  for (const url of [
    "about:blank",
    "file:///etc/hostname",
    "http://127.0.0.1:9/",
  ]) {
    await dorv.navigate(url).catch(() => {});
    assert.equal(await dorv.url(), "dorv://localhost/index.html", url);
  }
  assert.equal(
    await dorv.run("return window.open('about:blank') === null"),
    true,
    "no new window",
  );
  await dorv.run("location.href = 'data:text/html,<p>elsewhere</p>'");
  await dorv.waitForPage();
  assert.equal(await dorv.url(), "dorv://localhost/index.html");
});

test("a snapshot event reaches the page", async () => {
  const waited = await dorv.runAsync(`
    const start = performance.now();
    window.webkit.messageHandlers.dorv
      .postMessage(JSON.stringify({ cmd: "plugin:event|listen", args: { event: "snapshot-event-t" } }))
      .then(() => {
        window.addEventListener("dorv:snapshot-event-t", (e) => {
          const snapshot = JSON.parse(e.detail);
          done({ ms: performance.now() - start, seq: snapshot.seq });
        }, { once: true });
      });
    setTimeout(() => done({ ms: null }), 25000);`);
  // Ticks come once a second; the time is reported, not asserted, since a loaded
  // machine can delay any of the tick, the web process and the bridge.
  assert.notEqual(waited.ms, null, "no snapshot within 25 s");
  console.log(`first snapshot event after ${Math.round(waited.ms)} ms`);
  assert.ok(waited.seq > 0);
});
