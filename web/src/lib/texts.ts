// Every word the page shows, by section and key. Keys that equal an enumeration's JSON spelling
// are looked up by value, so those sections hold an entry for every value.
import type {
  appearance_t,
  family_t,
  kind_t,
  lane_t,
  pressure_t,
  sensitivity_t,
  step_t,
} from "./channel";
import { UI_Ago, UI_Count, UI_Mb, UI_Num } from "./format";

export type infoPoint_t = string | readonly [term: string, rest: string];
export type info_t = { lead: string; points: readonly infoPoint_t[] };

// The host the update check asks; the program's update address lies under it.
const UPDATE_SITE = "ombrixworks.com";

const processes = (n: number) => UI_Count(n, "process", "processes");

const common = {
  appName: "Dorv",
  cancel: "Cancel",
  save: "Save",
  done: "Done",
  remove: "Remove",
  tryAgain: "Try Again",
  cantSave: "Couldn't Save That",
  working: "Working",
  processes,
  percent: (x: unknown) => UI_Num(x) + "%",
  ms: (x: unknown) => UI_Num(x) + " ms",
  mb: UI_Mb,
  ago: UI_Ago,
};

const chrome = {
  close: "Close",
  minimize: "Minimize",
  maximize: "Maximize",
  zoom: "Zoom",
  toLight: "Light Appearance",
  toDark: "Dark Appearance",
  closing: "Putting everything back…",
  closingWhy: "Every process Dorv changed gets the priority it had before.",
  crashTitle: "Something Went Wrong Drawing This",
  crash:
    "Dorv is still steering in the background. Try drawing the screen again.",
  crashRetry: "Draw Again",
  starting: "Looking at your computer…",
  update: (version: string) => `Dorv ${version} is out`,
  updateTip:
    "Opens the download page. Your settings stay when you install the new version.",
};

const nav = {
  overview: "Overview",
  activity: "Activity",
  rules: "Rules",
  settings: "Settings",
  steering: "Steering",
  paused: "Paused",
  focus: "Focus",
  cantSteer: "Watching only",
};

const pressure: Record<pressure_t, string> = {
  calm: "Steady",
  busy: "Busy",
  strained: "Strained",
};

const heldText = (held: number) =>
  `Dorv is holding back ${processes(held)} of agent work`;

const verdict = {
  good: "Your computer is responsive",
  steering: "Dorv is steering",
  slow: "Your apps are waiting",
  paused: "Steering is paused",
  cant: "Watching only",
  calmLine:
    "Nothing needs steering right now. Dorv steps in when agents load the CPU.",
  heldLine: (cpu: number, held: number) =>
    `The CPU is at ${cpu}%. ${heldText(held)} so your apps go first.`,
  slowLine: (cpu: number) =>
    `The CPU is at ${cpu}% and your apps are answering late. Dorv is holding agent work back as far as it can.`,
  pausedLine:
    "Dorv is watching and changing nothing. Everything it changed is back as it was.",
  focusLine: (app: string | null, held: number) =>
    "Focus is on" +
    (app ? ` while ${app} runs` : "") +
    ". " +
    (held === 0
      ? "No agent work needs holding back right now."
      : `${heldText(held)}, whatever the load.`),
  cantLine: "Dorv can't steer on this system. It shows what it sees.",
};

const load = {
  title: "Load",
  infoTitle: "What Steady, Busy and Strained Mean",
  info: (busy: number, strained: number): info_t => ({
    lead: "How hard your CPU is working.",
    points: [
      ["Steady", `under ${busy}%: agent work runs as normal`],
      ["Busy", `over ${busy}%: tests and builds slowed`],
      [
        "Strained",
        `over ${strained}%, or your apps lagging: agent work held back hard`,
      ],
      "Strained is normal with many agents. What counts: does your computer still feel quick?",
    ],
  }),
  good: "smooth",
  fair: "fine",
  slow: "slow",
};

const overview = {
  title: "Overview",
  appsWake: "Your apps wake in",
  windowAnswers: "Your window answers in",
  held: "Held back",
  legend: "What the Labels Mean",
  cpu: "CPU",
  lagOff: "not measured",
  limitTitle: "Priority can only do so much here",
  frontInfoTitle: "How Your Window Is Measured",
  frontInfo: {
    lead: "How fast the window in front answers you.",
    points: [
      "Not measured on Linux: the desktop offers Dorv no way to ask the window in front",
      "How soon your apps get the CPU shows under Your apps wake in",
    ],
  } as info_t,
  kept: "Kept for you",
  keptValue: (n: number) => UI_Count(n, "CPU", "CPUs"),
  keptNone: "none",
  chartTitle: "CPU, last 5 minutes",
  axisStart: "5 min ago",
  axisNow: "now",
  busyLine: "Busy",
  strainedLine: "Strained",
  heaviest: "Heaviest Work",
  seeAll: "See All",
  didTitle: "What Dorv Did",
  didEmpty: "Nothing yet",
  didEmptyText: "When agents start tests or builds, Dorv's changes show here.",
  quietEmpty: "All quiet",
  quietEmptyText: "Nothing is using much of the CPU right now.",
  steerSwitch: "Steering",
  toldTitle: "Dorv Is Steering Already",
  toldText:
    "When agents load your CPU, Dorv slows their heavy work so your apps stay quick. Switch Steering off anytime: everything goes back.",
  toldOk: "Got it",
  lagInfoTitle: "How Responsiveness Is Measured",
  lagInfo: {
    lead: "How fast your apps get the CPU when they need it.",
    points: [
      "Dorv wakes itself every 4 ms at your apps' priority and times the delay",
      "It rises when background work crowds your apps",
      "Window stalls it can miss show in the line below",
    ],
  } as info_t,
};

const underPressure: Record<pressure_t, string> = {
  calm: "",
  busy: "while busy",
  strained: "under strain",
};

const did = {
  lowered: "Lowered",
  quieted: "Quieted",
  fenced: "Fenced",
  released: "Released",
  eased: "Eased",
  under: (p: pressure_t, focus: boolean) =>
    focus ? "in Focus" : underPressure[p],
};

const focus = {
  title: "Focus",
  infoTitle: "What Focus Does",
  info: {
    lead: "For games, calls and recordings: anything that mustn't stutter.",
    points: [
      ["Agent work", "held back right away, busy or not"],
      ["Tests and builds", "lowest priority"],
      ["Agents and servers", "below your apps"],
      ["Your app", "never touched"],
      "Stays on until you switch it off.",
    ],
  } as info_t,
  byApp: (app: string): info_t => ({
    lead: `On while ${app} runs.`,
    points: ["To stop: remove it from Focus apps in Settings."],
  }),
};

const activity = {
  title: "Activity",
  lede: "Every piece of work using the CPU, grouped the way you'd name it. CPU is a share of the whole machine: 100% is every CPU busy.",
  all: "All",
  steered: "Steered",
  responsive: "Kept Quick",
  empty: "Nothing to show",
  emptyText: "Nothing here is using the CPU right now.",
  emptySteered: "Dorv hasn't needed to steer anything.",
  by: (agent: string) => `started by ${agent}`,
  inFront: "in front",
  spared: "left alone",
  relieved: "given a turn",
  relief: "Relief",
  reliefText: (n: number) =>
    (n === 1 ? "One of its processes" : `${n} of its processes`) +
    " waited whole seconds for a CPU without getting one. Dorv gave back its own priority for a few seconds, still off the CPUs kept for you.",
  more: (title: string) => `More for ${title}`,
  spare: "Leave Alone Until It Ends",
  unspare: "Steer It Again",
  always: "From Now On",
  focusApp: "Focus While This Runs",
  unfocusApp: "Stop Focusing While This Runs",
  alwaysLane: (laneName: string) => `Always ${laneName}`,
  command: "Command",
  copy: "Copy Command",
  memory: "Memory",
};

type textOf<K extends string> = Record<K, string> & Record<`${K}Text`, string>;

const lanes: textOf<lane_t> = {
  responsive: "Responsive",
  flexible: "Flexible",
  background: "Background",
  untouched: "Untouched",
  responsiveText:
    "Kept quick however busy the computer gets; only Focus lowers it, one step. Agents, dev servers and databases.",
  flexibleText:
    "Lowered only under pressure. Agent work Dorv can't name, like a Node cluster.",
  backgroundText:
    "Agents' tests, races, builds and compilers. Always lowered, more under pressure.",
  untouchedText:
    "Not Dorv's business. Everything no agent started and no rule names.",
};

const steps: textOf<step_t> = {
  normal: "Normal",
  lowered: "Lowered",
  quiet: "Quiet",
  fenced: "Fenced",
  normalText: "As it started.",
  loweredText:
    "Below normal priority: your apps go first. Used when the computer is busy.",
  quietText:
    "Lowest priority: runs only when the CPU is free. Still finishes, just slower.",
  fencedText:
    "Quiet, and kept off the CPUs saved for you. Used under strain and in Focus.",
};

const kinds: Record<kind_t, string> = {
  agent: "Agent",
  test: "Tests",
  build: "Build",
  server: "Server",
  cluster: "Cluster",
  script: "Script",
  app: "App",
  system: "System",
  other: "Work",
};

const families: Record<family_t, string> = {
  agents: "Agents",
  go: "Go",
  rust: "Rust",
  node: "JavaScript",
  native: "C and C++",
  python: "Python",
  dotnet: ".NET and Java",
  servers: "Servers",
  more: "More Languages",
  yours: "Yours",
};

const rules = {
  title: "Rules",
  lede: "How Dorv recognises work, and the lane it puts it in.",
  lanesTitle: "Lanes",
  yoursLane: "Your Builds",
  yoursText:
    "Tests and builds no agent started. Ahead of the agents' work; below your apps when the computer is busy.",
  atCalm: "Steady",
  atBusy: "Busy",
  atStrained: "Strained",
  atFocus: "Focus",
  yours: "Your Rules",
  yoursEmpty:
    "No rules of your own yet. Add one, or pick From Now On on any work in Activity.",
  add: "Add Rule",
  builtin: "Built In",
  edit: (name: string) => `Edit ${name}`,
  switchLabel: (name: string) => `Use ${name}`,
  children: "and what it starts",
  agentNote: "an agent: what it starts is Flexible",
  program: (list: readonly string[]) => list.join(", "),
  withWords: (list: readonly string[]) => "with " + list.join(" "),
  withAny: (list: readonly string[]) => "with " + list.join(" or "),
  byMarks: "known by the marks it leaves in its terminal",
  families,
  orderInfoTitle: "Which Rule Wins",
  orderInfo: {
    lead: "Your rules win over built-in ones.",
    points: [
      "Your newest rule is tried first",
      "A process's own rule beats the rule of what started it",
      "So go test's compiler is Background, but a server go run starts stays Responsive",
    ],
  } as info_t,
};

const ruleSheet = {
  newTitle: "New Rule",
  editTitle: "Edit Rule",
  desc: "Match a program, and optionally words in its command line.",
  name: "Name",
  namePlace: "My API server",
  program: "Program",
  programPlace: "api, node, go",
  programHint:
    "The program's name, as the system lists it. Separate several with commas. *.test matches any name ending in .test.",
  words: "Command line has",
  wordsPlace: "serve --port",
  wordsHint:
    "Every word must appear as a whole argument or as the script's name. Leave empty for any.",
  lane: "Lane",
  children: "Include what it starts",
  childrenHint: "The processes it launches join its group and lane.",
};

const sensitivities: Record<sensitivity_t, string> = {
  gentle: "Gentle",
  balanced: "Balanced",
  firm: "Firm",
};

const appearances: Record<appearance_t, string> = {
  system: "Auto",
  light: "Light",
  dark: "Dark",
};

const settings = {
  title: "Settings",
  general: "General",
  steering: "Steering",
  appearance: "Appearance",
  ...appearances,
  sensitivity: "Sensitivity",
  sensitivityHint: "When Dorv starts to quiet work.",
  reserve: "CPUs kept for you",
  reserveHint: (reserve: number, cores: number) =>
    (reserve === 0
      ? `Fenced work may use all of your ${cores} logical CPUs.`
      : `Under strain, fenced work is kept off the first ${reserve} of your ${cores} logical CPUs.`) +
    " Two are one core on a CPU with hyperthreading.",
  focusApps: "Focus apps",
  focusAppsHint: "Focus switches on by itself while one of these is running.",
  focusAppsEmpty:
    "None yet. Start the app, find it in Activity, and pick Focus While This Runs from its menu.",
  focusAppRemove: (app: string) => `Remove ${app}`,
  startup: "Start when you sign in",
  startupHint: "Dorv starts in the tray and steers from the first minute.",
  path: "dorvctl in the terminal",
  pathHint: (link: string) =>
    `Links ${link} to Dorv's dorvctl, for the Claude Code plugin and your scripts. The system may ask for your password.`,
  tray: "Keep steering when closed",
  trayHint:
    "Closing the window leaves Dorv in the tray. Quit it from there or here.",
  updates: "Tell me about new versions",
  updatesHint: `Once a day Dorv asks ${UPDATE_SITE} for the latest version. Nothing about your computer is sent.`,
  help: "Report a problem",
  helpHint:
    "Opens the page that says where to write and what to send. Nothing is sent from here.",
  helpButton: "Open",
  quit: "Quit Dorv",
  quitHint: "Puts every process back as it was, then quits.",
  about: "About",
  version: (version: string) => `Version ${version}`,
  aboutText:
    "Dorv keeps a busy computer steady while agents run tests, builds and servers. Everything it changes, it puts back.",
  sensitivities,
  sensitivityInfo: (busy: number, strained: number): info_t => ({
    lead: `Busy starts at ${busy}% CPU, Strained at ${strained}%.`,
    points: ["Sooner if your apps start lagging."],
  }),
  reserveInfoTitle: "Why Keep CPUs",
  reserveInfo: {
    lead: "Free CPUs make your commands start faster.",
    points: [
      "Measured: with two kept clear, commands started about 7% faster",
      "The held-back work lost nothing measurable",
      "Lowering priority still does most of the work",
    ],
  } as info_t,
};

export const UI_Texts = {
  common,
  chrome,
  nav,
  pressure,
  verdict,
  load,
  overview,
  did,
  focus,
  activity,
  lanes,
  steps,
  kinds,
  rules,
  ruleSheet,
  settings,
} as const;

// "Lowered: Below normal priority: your apps go first. Used when the computer is busy."
export function UI_StepTip(step: step_t): string {
  return steps[step] + ": " + steps[`${step}Text`];
}
