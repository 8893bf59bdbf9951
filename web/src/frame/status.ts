// The sidebar's status: a state word for the light, a title and the load line.
import type { constants_t, point_t, snapshotEvent_t } from "../lib/channel";
import { UI_InFocus } from "../lib/store";
import { UI_Texts } from "../lib/texts";
import { UI_Verdict } from "../lib/verdict";

export type light_t = "watching" | "paused" | "busy" | "calm";
export type status_t = { light: light_t; title: string; load: string | null };

export function UI_Status(
  snapshot: snapshotEvent_t | null,
  constants: constants_t | null,
  history: readonly point_t[],
): status_t {
  const { nav, load, pressure } = UI_Texts;
  if (constants && !constants.canSteer)
    return { light: "watching", title: nav.cantSteer, load: null };
  // Steering counts as on while no snapshot is stored.
  if (snapshot && !snapshot.steering)
    return { light: "paused", title: nav.paused, load: null };
  const level = snapshot ? snapshot.point.pressure : "calm";
  const slow =
    snapshot !== null &&
    constants !== null &&
    UI_Verdict(snapshot, history, constants).state === "slow";
  return {
    light: slow ? "busy" : "calm",
    title: snapshot && UI_InFocus(snapshot) ? nav.focus : nav.steering,
    load: `${load.title}: ${pressure[level]}`,
  };
}
