// The official MCP client talks to the real `dorvctl mcp` over stdio: it lists the seven tools and
// calls dorv_status and dorv_why, first with no Dorv running (the dry run), then with the real
// dorv running under a virtual display. The client passes its server only a few environment
// variables (HOME, LOGNAME, PATH, SHELL, TERM, USER), so dorvctl must find Dorv from HOME alone.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import {
  mkdtempSync,
  mkdirSync,
  rmSync,
  writeFileSync,
  readFileSync,
  existsSync,
} from "node:fs";
import { tmpdir, loadavg } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import {
  StdioClientTransport,
  getDefaultEnvironment,
} from "@modelcontextprotocol/sdk/client/stdio.js";

const DORVCTL = process.env.DORVCTL_BIN;
const DORV = process.env.DORV_BIN ?? "";
const DRY_BANNER =
  "(Dorv isn't running: a dry run of what it would decide, changing nothing)";
const TOOLS = [
  "dorv_status",
  "dorv_work",
  "dorv_why",
  "dorv_missed",
  "dorv_actions",
  "dorv_stalls",
  "dorv_steer_off",
];

const homes = [];
let dorv = null;

function newHome() {
  const home = mkdtempSync(join(tmpdir(), "dorv-mcp-peer-"));
  homes.push(home);
  // Steering stays off: the test is about the reports, not about moving anything.
  const data = join(home, ".local/share/com.ombrixworks.dorv");
  mkdirSync(data, { recursive: true, mode: 0o700 });
  writeFileSync(join(data, "settings.json"), '{"steering":false}');
  return home;
}

async function connect(home) {
  const transport = new StdioClientTransport({
    command: DORVCTL,
    args: ["mcp"],
    env: { HOME: home },
    stderr: "pipe",
  });
  const client = new Client({ name: "dorv-peer-test", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

async function stopDorv() {
  if (!dorv || dorv.exitCode !== null || dorv.signalCode !== null) return;
  const ended = new Promise((resolve) => dorv.once("exit", resolve));
  process.kill(-dorv.pid, "SIGTERM");
  const late = setTimeout(() => process.kill(-dorv.pid, "SIGKILL"), 10000);
  await ended;
  clearTimeout(late);
}

after(async () => {
  await stopDorv();
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

test("the client hands its server only a few variables, HOME among them", () => {
  const allowed = ["HOME", "LOGNAME", "PATH", "SHELL", "TERM", "USER"];
  for (const name of Object.keys(getDefaultEnvironment()))
    assert.ok(allowed.includes(name), name);
});

test("lists the seven tools in order with their schemas", async () => {
  const client = await connect(newHome());
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    TOOLS,
  );
  const why = tools.find((t) => t.name === "dorv_why");
  assert.deepEqual(why.inputSchema.required, ["target"]);
  assert.match(why.description, /as Linux reports them now/);
  const off = tools.find((t) => t.name === "dorv_steer_off");
  assert.equal(
    off.description,
    "Switch steering off for a while (everything Dorv changed is put back), then on again by " +
      "itself. For timing work without Dorv; it puts back all the work the running Dorv holds, " +
      "not only yours, so keep it short.",
  );
  assert.deepEqual(off.inputSchema.properties.seconds, {
    type: "integer",
    minimum: 1,
    maximum: 600,
    description: "how long steering stays off",
  });
  assert.equal(client.getServerVersion().name, "dorv");
  await client.close();
});

test("with no Dorv running the tools show the dry run", async () => {
  const client = await connect(newHome());
  const status = await client.callTool({ name: "dorv_status", arguments: {} });
  assert.equal(status.isError, false);
  assert.ok(
    textOf(status).startsWith(DRY_BANNER + "\n\npressure"),
    textOf(status),
  );

  const why = await client.callTool({
    name: "dorv_why",
    arguments: { target: String(process.pid) },
  });
  assert.equal(why.isError, false, textOf(why));
  assert.ok(textOf(why).startsWith(DRY_BANNER), textOf(why));
  assert.match(textOf(why), new RegExp(`\\(pid ${process.pid}\\)`));

  const refused = await client.callTool({
    name: "dorv_why",
    arguments: { target: "-9" },
  });
  assert.equal(refused.isError, true);
  assert.equal(textOf(refused), "target: a process id, or text from its name");
  await client.close();
});

async function medianMs(once) {
  const times = [];
  for (let k = 0; k < 9; ++k) {
    const start = process.hrtime.bigint();
    await once();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return times.sort((a, b) => a - b)[4];
}

async function startDorv(home) {
  const env = { ...process.env, HOME: home };
  for (const name of ["DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"])
    delete env[name];
  dorv = spawn("xvfb-run", ["-a", "dbus-run-session", "--", DORV, "--tray"], {
    env,
    detached: true, // its own process group, so the test can end everything it started
    stdio: "ignore",
  });
  const apiFile = join(home, ".local/share/com.ombrixworks.dorv/api.json");
  for (let waited = 0; !existsSync(apiFile); waited += 100) {
    assert.ok(waited < 30000, "dorv wrote no api.json within 30 s");
    await new Promise((r) => setTimeout(r, 100));
  }
  return JSON.parse(readFileSync(apiFile, "utf8"));
}

test(
  "with the real dorv running the tools report it",
  { skip: !DORV && "no dorv in this build" },
  async () => {
    const home = newHome();
    const api = await startDorv(home);
    const client = await connect(home);

    // The first tick may still be on its way: until it lands the report has no snapshot.
    let status;
    for (let tries = 0; ; ++tries) {
      status = await client.callTool({ name: "dorv_status", arguments: {} });
      if (textOf(status).startsWith("pressure")) break;
      assert.ok(tries < 50, textOf(status));
      await new Promise((r) => setTimeout(r, 200));
    }
    assert.equal(status.isError, false);
    assert.ok(!textOf(status).includes(DRY_BANNER));

    // A figure, not an assertion: the call through MCP beside the same command run directly.
    const viaMcp = await medianMs(async () => {
      const again = await client.callTool({
        name: "dorv_status",
        arguments: {},
      });
      assert.equal(again.isError, false);
    });
    const direct = await medianMs(() => {
      execFileSync(DORVCTL, ["status"], {
        env: { HOME: home },
        stdio: "ignore",
      });
    });
    console.log(
      `dorv_status with Dorv running: ${viaMcp.toFixed(1)} ms through MCP, ` +
        `${direct.toFixed(1)} ms as dorvctl status (medians of 9), ` +
        `load average ${loadavg()[0].toFixed(2)}`,
    );

    const why = await client.callTool({
      name: "dorv_why",
      arguments: { target: String(api.pid) },
    });
    assert.equal(why.isError, false, textOf(why));
    assert.ok(!textOf(why).includes(DRY_BANNER));
    assert.match(textOf(why), new RegExp(`\\(pid ${api.pid}\\)`));
    await client.close();
    await stopDorv();
  },
);
