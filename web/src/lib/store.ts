// The page's one state store, the snapshot intake and the start-up. After start-up everything new
// arrives by event or as the answer of a call the user caused: no timers, no polling.
import { create } from "zustand";
import {
  UI_Commands,
  UI_Events,
  type constants_t,
  type focus_t,
  type lane_t,
  type point_t,
  type settings_t,
  type snapshotEvent_t,
  type step_t,
} from "./channel";
import { UI_ApplyTheme } from "./theme";

export type page_t = "overview" | "activity" | "rules" | "settings";

export type storeState_t = {
  page: page_t;
  constants: constants_t | null;
  settings: settings_t | null;
  snapshot: snapshotEvent_t | null;
  history: point_t[];
  closing: boolean;
  failed: string | null;
  Go: (page: page_t) => void;
  Settings: (settings: settings_t) => void;
  Focus: (focus: focus_t) => void;
};

export const UI_Store = create<storeState_t>()((set, get) => ({
  page: "overview",
  constants: null,
  settings: null,
  snapshot: null,
  history: [],
  closing: false,
  failed: null,
  Go: (page) => set({ page }),
  Settings: (settings) => {
    UI_ApplyTheme(settings.appearance);
    set({ settings });
  },
  Focus: (focus) => {
    const snapshot = get().snapshot;
    if (snapshot) set({ snapshot: { ...snapshot, focus } });
  },
}));

export const UI_StepRank: Record<step_t, number> = {
  normal: 0,
  lowered: 1,
  quiet: 2,
  fenced: 3,
};

export const UI_Lanes: readonly lane_t[] = [
  "responsive",
  "flexible",
  "background",
  "untouched",
];

export function UI_ErrorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return "Something went wrong";
}

export function UI_FocusOn(focus: focus_t): boolean {
  return focus.manual || focus.app !== null;
}

export function UI_InFocus(snapshot: snapshotEvent_t): boolean {
  return snapshot.steering && UI_FocusOn(snapshot.focus);
}

// True when the change lightens the hold.
export function UI_Eases(from: step_t, to: step_t): boolean {
  return UI_StepRank[to] < UI_StepRank[from];
}

export function UI_TakeSnapshot(s: snapshotEvent_t): void {
  const { snapshot, constants, history } = UI_Store.getState();
  if (snapshot && s.seq <= snapshot.seq) return;
  // Nothing is dropped before the constants say how long the history may be.
  const cap = constants ? constants.history : history.length + 1;
  const last = history[history.length - 1];
  const later = !last || last.at < s.point.at;
  const next = later ? [...history, s.point].slice(-cap) : history;
  UI_Store.setState({ snapshot: s, history: next });
}

let started = false;

async function listenAll(): Promise<void> {
  await UI_Events.snapshotEventT.listen((e) => UI_TakeSnapshot(e.payload));
  await UI_Events.settingsEventT.listen((e) =>
    UI_Store.getState().Settings(e.payload.settings),
  );
  await UI_Events.closingEventT.listen(() =>
    UI_Store.setState({ closing: true }),
  );
}

async function loadAll(): Promise<void> {
  const [constants, settings, history, latest] = await Promise.all([
    UI_Commands.dConstantsF(),
    UI_Commands.sGetF(),
    UI_Commands.dHistoryF(),
    UI_Commands.dLatestF(),
  ]);
  // Replaces whatever the snapshot listener appended meanwhile.
  UI_Store.setState({
    constants,
    history: history.slice(-constants.history),
  });
  UI_Store.getState().Settings(settings);
  // A newer snapshot that came by event meanwhile wins by its seq.
  if (latest !== null) UI_TakeSnapshot(latest);
}

// A retry after a failure registers a second set of listeners; their handlers are safe to run
// twice (the seq test drops a repeated snapshot, the rest sets the same values again).
export async function UI_Start(): Promise<void> {
  if (started) return;
  started = true;
  try {
    await listenAll();
    await loadAll();
  } catch (failure) {
    started = false;
    UI_Store.setState({ failed: UI_ErrorText(failure) });
  }
}
