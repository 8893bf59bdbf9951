// Temporary stand-in for the generated bindings (src/gen/bindings.ts), written by hand against
// the same names until the generated file lands; channel.ts is the only module that imports it.

export type lane_t = "responsive" | "flexible" | "background" | "untouched";
export type kind_t =
  | "agent"
  | "test"
  | "build"
  | "server"
  | "cluster"
  | "script"
  | "app"
  | "system"
  | "other";
export type step_t = "normal" | "lowered" | "quiet" | "fenced";
export type pressure_t = "calm" | "busy" | "strained";
export type sensitivity_t = "gentle" | "balanced" | "firm";
export type appearance_t = "system" | "light" | "dark";
export type family_t =
  | "agents"
  | "go"
  | "rust"
  | "node"
  | "native"
  | "python"
  | "dotnet"
  | "servers"
  | "more"
  | "yours";

export type point_t = {
  at: number;
  cpu: number;
  latency: number;
  front: number;
  pressure: pressure_t;
};
export type action_t = {
  at: number;
  title: string;
  kind: kind_t;
  from: step_t;
  to: step_t;
  processes: number;
  pressure: pressure_t;
  focus: boolean;
};
export type work_t = {
  id: string;
  title: string;
  command: string;
  exe: string;
  kind: kind_t;
  lane: lane_t;
  rule: string | null;
  agent: string | null;
  step: step_t;
  cpu: number;
  processes: number;
  memoryMb: number;
  spared: boolean;
  foreground: boolean;
  relieved: number;
};
export type thresholds_t = {
  busy: number;
  strained: number;
  busyLag: number;
  strainLag: number;
};
export type focus_t = { manual: boolean; app: string | null };
export type update_t = { version: string; url: string };
export type snapshotEvent_t = {
  seq: number;
  point: point_t;
  smooth: number;
  steering: boolean;
  focus: focus_t;
  cores: number;
  reserved: number;
  steered: number;
  processes: number;
  work: work_t[];
  actions: action_t[];
  thresholds: thresholds_t;
  probe: boolean;
  tickMsec: number;
  dorvCpu: number;
  update: update_t | null;
};
export type rule_t = {
  id: string;
  name: string;
  exe: string[];
  args: string[];
  any: string[];
  lane: lane_t;
  kind: kind_t;
  children: boolean;
  agent: boolean;
  family: family_t;
  builtin: boolean;
};
export type settings_t = {
  steering: boolean;
  sensitivity: sensitivity_t;
  reserve: number;
  startup: boolean;
  tray: boolean;
  appearance: appearance_t;
  rules: rule_t[];
  off: string[];
  updates: boolean;
  focusApps: string[];
};
export type policy_t = {
  lane: lane_t;
  yours: boolean;
  calm: step_t;
  busy: step_t;
  strained: step_t;
  focus: step_t;
};
export type constants_t = {
  policy: policy_t[];
  version: string;
  cores: number;
  canSteer: boolean;
  steerNote: string | null;
  maxReserve: number;
  history: number;
  tickMsec: number;
  frontSlow: number;
  packaged: boolean;
  pathLink: string | null;
  builtin: rule_t[];
};
export type settingsEvent_t = { settings: settings_t };
export type closingEvent_t = Record<string, never>;

type Bridge = { postMessage(message: unknown): Promise<unknown> };

function bridge(): Bridge {
  const handlers = (
    window as unknown as {
      webkit?: { messageHandlers?: Record<string, Bridge> };
    }
  ).webkit?.messageHandlers;
  const found = handlers?.["dorv"];
  if (!found) throw new Error("The window's bridge is missing");
  return found;
}

export function invoke<T>(cmd: string, args: object = {}): Promise<T> {
  try {
    return bridge().postMessage({ cmd, args }) as Promise<T>;
  } catch (failure) {
    return Promise.reject(failure);
  }
}

export const UI_Commands = {
  dConstantsF: () => invoke<constants_t>("D_Constants_f"),
  dLatestF: () => invoke<snapshotEvent_t | null>("D_Latest_f"),
  dHistoryF: () => invoke<point_t[]>("D_History_f"),
  dQuitF: () => invoke<null>("D_Quit_f"),
  dHelpF: () => invoke<null>("D_Help_f"),
  govSpareF: (id: string, spare: boolean) =>
    invoke<null>("Gov_Spare_f", { id, spare }),
  govFocusF: (on: boolean) => invoke<focus_t>("Gov_Focus_f", { on }),
  sGetF: () => invoke<settings_t>("S_Get_f"),
  sSetSteeringF: (on: boolean) => invoke<settings_t>("S_SetSteering_f", { on }),
  sSetSensitivityF: (sensitivity: sensitivity_t) =>
    invoke<settings_t>("S_SetSensitivity_f", { sensitivity }),
  sSetReserveF: (reserve: number) =>
    invoke<settings_t>("S_SetReserve_f", { reserve }),
  sSetTrayF: (on: boolean) => invoke<settings_t>("S_SetTray_f", { on }),
  sSetUpdatesF: (on: boolean) => invoke<settings_t>("S_SetUpdates_f", { on }),
  updOpenF: () => invoke<null>("Upd_Open_f"),
  sSetAppearanceF: (appearance: appearance_t) =>
    invoke<settings_t>("S_SetAppearance_f", { appearance }),
  sSetStartupF: (on: boolean) => invoke<settings_t>("S_SetStartup_f", { on }),
  sFocusAppF: (id: string) => invoke<settings_t>("S_FocusApp_f", { id }),
  sUnfocusAppF: (exe: string) => invoke<settings_t>("S_UnfocusApp_f", { exe }),
  pathGetF: () => invoke<boolean>("Path_Get_f"),
  pathSetF: (on: boolean) => invoke<boolean>("Path_Set_f", { on }),
  ruSaveF: (rule: rule_t) => invoke<settings_t>("Ru_Save_f", { rule }),
  ruRemoveF: (id: string) => invoke<settings_t>("Ru_Remove_f", { id }),
  ruSwitchF: (id: string, on: boolean) =>
    invoke<settings_t>("Ru_Switch_f", { id, on }),
  ruAlwaysF: (id: string, lane: lane_t) =>
    invoke<settings_t>("Ru_Always_f", { id, lane }),
};

type EventBinding<T> = {
  listen(handler: (event: { payload: T }) => void): Promise<() => void>;
};

function binding<T>(name: string): EventBinding<T> {
  return {
    listen(handler) {
      const onEvent = (e: Event) =>
        handler({ payload: (e as CustomEvent<T>).detail });
      window.addEventListener(name, onEvent);
      return Promise.resolve(() => window.removeEventListener(name, onEvent));
    },
  };
}

export const UI_Events = {
  closingEventT: binding<closingEvent_t>("closing-event-t"),
  settingsEventT: binding<settingsEvent_t>("settings-event-t"),
  snapshotEventT: binding<snapshotEvent_t>("snapshot-event-t"),
};
