// End-to-end harness: drives the real `dorv --automation` window through WebKitWebDriver
// (package webkit2gtk-driver) over W3C WebDriver, under `xvfb-run -a dbus-run-session`, with a
// temporary HOME (steering off unless asked) so nothing of the person's own Dorv is touched.
//
//   import { startDorv } from "./harness.mjs";
//   const dorv = await startDorv();            // { steering: true } to steer, { settings },
//                                              // { screen: "1600x900" } for a larger display
//   await dorv.waitForPage();                  // the page has loaded under dorv://
//   await dorv.invoke("S_SetReserve_f", { reserve: 20 });  // a page command; rejects with its text
//   await dorv.run("return document.title");   // a script in the page
//   await dorv.runAsync("done(1)");            // an async script: call done(value) to answer
//   await dorv.waitInPage((w) => innerWidth === w, 760);  // until a condition holds in the page
//   await dorv.click("button.primary");        // CSS selector
//   await dorv.press("\uE00C");                // a key (here Escape) at the focused element
//   await dorv.screenshot("/tmp/shot.png");    // PNG of the window; the bytes are returned too
//   await dorv.stop();                         // ends the session, dorv, the driver and Xvfb
//
// Each test file is one CTest test (tests/CMakeLists.txt); DORV_BIN names the program under test.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const DATA_FOLDER = ".local/share/com.ombrixworks.dorv";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { "Content-Type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) {
    const error = answer.value ?? {};
    throw new Error(
      `WebDriver ${method} ${path}: ${error.error}: ${error.message}`,
    );
  }
  return answer.value;
}

async function waitForDriver(base, driver) {
  for (let i = 0; i < 300; i++) {
    if (driver.exitCode !== null)
      throw new Error("WebKitWebDriver ended at start");
    try {
      const status = await request(base, "GET", "/status");
      if (status.ready) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error("WebKitWebDriver did not start");
}

function makeHome({ steering = false, settings = {} }) {
  const home = mkdtempSync(join(tmpdir(), "dorv-e2e-"));
  mkdirSync(join(home, DATA_FOLDER), { recursive: true, mode: 0o700 });
  writeFileSync(
    join(home, DATA_FOLDER, "settings.json"),
    JSON.stringify({ steering, ...settings }),
  );
  return home;
}

export async function startDorv(options = {}) {
  const binary = options.binary ?? process.env.DORV_BIN;
  if (!binary) throw new Error("DORV_BIN names the dorv to test");
  const home = makeHome(options);
  const port = await freePort();
  const driver = spawn(
    "xvfb-run",
    [
      "-a",
      "-s",
      `-screen 0 ${options.screen ?? "1280x800"}x24`,
      "dbus-run-session",
      "--",
      "WebKitWebDriver",
      `--port=${port}`,
    ],
    {
      detached: true,
      stdio: ["ignore", "inherit", "inherit"],
      env: {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: join(home, ".config"),
      },
    },
  );
  const base = `http://127.0.0.1:${port}`;
  // Whatever ends the test run, the driver, dorv and Xvfb go with it.
  process.once("exit", () => stopDriver(driver, home));
  for (const signal of ["SIGTERM", "SIGINT"]) {
    process.once(signal, () =>
      process.exit(128 + (signal === "SIGTERM" ? 15 : 2)),
    );
  }
  try {
    await waitForDriver(base, driver);
    const session = await request(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, args: ["--automation"] },
          // A navigation the program refuses never completes: don't wait minutes for it.
          timeouts: { pageLoad: 5000, script: 30000 },
        },
      },
    });
    return makeSession(base + `/session/${session.sessionId}`, driver, home);
  } catch (error) {
    stopDriver(driver, home);
    throw error;
  }
}

function stopDriver(driver, home) {
  try {
    process.kill(-driver.pid, "SIGTERM");
  } catch {
    // already gone
  }
  rmSync(home, { recursive: true, force: true });
}

function makeSession(base, driver, home) {
  const call = (method, path, body) => request(base, method, path, body);
  const session = {
    home,
    call,
    url: () => call("GET", "/url"),
    navigate: (url) => call("POST", "/url", { url }),
    run: (script, ...args) => call("POST", "/execute/sync", { script, args }),
    // `script` ends by calling done(value); arguments are args[0..].
    runAsync: (script, ...args) =>
      call("POST", "/execute/async", {
        script: `const done = arguments[arguments.length - 1]; ${script}`,
        args,
      }),
    // Until `condition` (a function, or its source) answers something true in the page, called
    // with args; answers that value. It is checked again on every change of the document, on
    // every resize, and every 50 ms besides: what it reads need not be in the document (the
    // window's width, the focus), and a page that redraws only what changed may not change.
    waitInPage: (condition, ...args) =>
      session.runAsync(
        `const args = [...arguments].slice(0, -1);
         let seen, every;
         const stop = () => { seen.disconnect(); clearInterval(every);
           removeEventListener("resize", check); };
         const check = () => { const v = (${condition})(...args);
           if (v) { stop(); done(v); } };
         seen = new MutationObserver(check);
         seen.observe(document.documentElement, { subtree: true, childList: true,
           characterData: true, attributes: true });
         addEventListener("resize", check);
         every = setInterval(check, 50);
         check();`,
        ...args,
      ),
    async waitForPage() {
      for (let i = 0; i < 300; i++) {
        const ready = await session
          .run("return location.protocol + '|' + document.readyState")
          .catch(() => "");
        if (ready === "dorv:|complete") return;
        await sleep(100);
      }
      throw new Error("the page did not load");
    },
    // A page command or shell operation through the bridge: its answer, or a rejection whose
    // message is the program's text.
    async invoke(cmd, args = {}) {
      const answer = await session.runAsync(
        `window.webkit.messageHandlers.dorv.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))
           .then((a) => done({ ok: true, value: JSON.parse(a) }),
                 (e) => done({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));`,
        cmd,
        args,
      );
      if (!answer.ok) throw new Error(answer.error);
      return answer.value;
    },
    // One key pressed and let go, at whatever has the keyboard focus (a WebDriver key value).
    press: (key) =>
      call("POST", "/actions", {
        actions: [
          {
            type: "key",
            id: "keys",
            actions: [
              { type: "keyDown", value: key },
              { type: "keyUp", value: key },
            ],
          },
        ],
      }),
    async find(selector) {
      const found = await call("POST", "/element", {
        using: "css selector",
        value: selector,
      });
      return found[ELEMENT];
    },
    async click(selector) {
      const id = await session.find(selector);
      await call("POST", `/element/${id}/click`, {});
    },
    // WebKit hands the picture over after the page's next drawing, and a page where nothing
    // moves never draws again: one invisible pixel changes every frame until the picture is in.
    async screenshot(path) {
      await session.run(`
        const dot = document.createElement("div");
        dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;" +
          "pointer-events:none;background:#000;opacity:0.01";
        document.body.append(dot);
        window.__shooting = true;
        let frame = 0;
        const step = () => {
          if (!window.__shooting) return dot.remove();
          dot.style.opacity = frame++ % 2 ? "0.01" : "0.02";
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);`);
      try {
        const png = Buffer.from(await call("GET", "/screenshot"), "base64");
        if (path) writeFileSync(path, png);
        return png;
      } finally {
        await session.run("window.__shooting = false").catch(() => {});
      }
    },
    async stop() {
      await call("DELETE", "").catch(() => {});
      stopDriver(driver, home);
    },
  };
  return session;
}
