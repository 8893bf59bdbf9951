// Numbers as the page writes them. Records carry non-finite floats as null, so every number read
// from a record passes through UI_Finite before it is shown or compared.

export function UI_Finite(x: unknown): number {
  return typeof x === "number" && Number.isFinite(x) ? x : 0;
}

// Rounds halves upwards. Multiplying first can leave 14.499999999999998 where the decimal
// value was 14.5; twelve significant digits drop that noise before rounding.
function roundHalfUp(x: number, digits: number): number {
  const scaled = Number((x * 10 ** digits).toPrecision(12));
  return Math.round(scaled) / 10 ** digits;
}

export function UI_Num(value: unknown): string {
  const x = UI_Finite(value);
  if (x < 10) return roundHalfUp(x, 1).toFixed(1);
  return roundHalfUp(x, 0).toFixed(0);
}

const KILO = 1024;

export function UI_Mb(value: unknown): string {
  const mb = UI_Finite(value);
  if (mb >= KILO) return roundHalfUp(mb / KILO, 1).toFixed(1) + " GB";
  return roundHalfUp(mb, 0).toFixed(0) + " MB";
}

const JUST_NOW_S = 5;
const MINUTE_S = 60;
const HOUR_S = 3600;

export function UI_Ago(seconds: unknown): string {
  const s = UI_Finite(seconds);
  if (s < JUST_NOW_S) return "just now";
  if (s < MINUTE_S) return Math.floor(s) + " s ago";
  if (s < HOUR_S) return Math.floor(s / MINUTE_S) + " min ago";
  return Math.floor(s / HOUR_S) + " h ago";
}

// "1 process", "2 processes", and the same for any noun with a regular plural.
export function UI_Count(n: number, one: string, many: string): string {
  return n === 1 ? "1 " + one : n + " " + many;
}
