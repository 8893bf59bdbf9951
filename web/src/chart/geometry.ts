// The CPU chart's geometry: scales, the drawn points, the line and area paths
// with their breaks, the pressure bands and the readout's index and tip place.
// Everything here is pure so the chart component only lays it out.

import type { point_t, pressure_t } from "../lib/channel";
import { UI_Finite } from "../lib/format";

export type drawn_t = { x: number; y: number; point: point_t };
export type band_t = { x: number; end: number; pressure: pressure_t };

export const MARGIN = { left: 34, right: 46, top: 10, bottom: 22 } as const;
export const UNMEASURED_WIDTH = 640;
/** Neighbours further apart than this many ticks leave a break in the line. */
export const BRIDGED_TICKS = 3;
/** The readout tip's anchor stays this far inside the chart's edges. */
export const TIP_INSET = 70;

export function chartWidth(measured: number): number {
  return measured > 0 ? measured : UNMEASURED_WIDTH;
}

/** x of a time: anchored on the newest point, one span back at the left margin. */
export function xOf(
  t: number,
  last: number,
  span: number,
  width: number,
): number {
  const plot = width - MARGIN.left - MARGIN.right;
  return MARGIN.left + (1 - (last - t) / span) * plot;
}

/** y of a percentage, clamped to 0..100. */
export function yOf(v: number, height: number): number {
  const clamped = Math.min(100, Math.max(0, v));
  const plot = height - MARGIN.top - MARGIN.bottom;
  return MARGIN.top + (1 - clamped / 100) * plot;
}

export function baseline(height: number): number {
  return height - MARGIN.bottom;
}

export function drawnPoints(
  points: readonly point_t[],
  span: number,
  width: number,
  height: number,
): drawn_t[] {
  const last = points.length > 0 ? points[points.length - 1].at : 0;
  return points
    .filter((p) => last - p.at <= span)
    .map((p) => ({
      x: xOf(p.at, last, span, width),
      y: yOf(UI_Finite(p.cpu), height),
      point: p,
    }));
}

/** The threshold labels' text box around their baseline (10px text) and their gaps to the line. */
export const LEVEL_LABEL = {
  ascent: 10,
  descent: 2.5,
  above: 4,
  below: 2,
} as const;

/**
 * The baselines of the threshold labels: 4 above each line, or just below it where the text
 * would cross another line of the chart or a label placed before it. The highest threshold is
 * placed first, so a label pushed below its line near 100 % moves the next one down too.
 */
export function levelLabelYs(
  values: readonly number[],
  grid: readonly number[],
  height: number,
): number[] {
  const { ascent, descent } = LEVEL_LABEL;
  const lines = [...grid, ...values].map((v) => yOf(v, height));
  const placed: { top: number; bottom: number }[] = [];
  const clear = (top: number, bottom: number, own: number) =>
    lines.every((y, i) => i === own || y < top || y > bottom) &&
    placed.every((p) => bottom < p.top || top > p.bottom);
  const out: number[] = new Array(values.length);
  const order = values.map((_, i) => i).sort((a, b) => values[b] - values[a]);
  for (const i of order) {
    const y = yOf(values[i], height);
    const own = grid.length + i;
    const above = y - LEVEL_LABEL.above;
    const below = y + LEVEL_LABEL.below + ascent;
    const base =
      clear(above - ascent, above + descent, own) ||
      !clear(below - ascent, below + descent, own)
        ? above
        : below;
    placed.push({ top: base - ascent, bottom: base + descent });
    out[i] = base;
  }
  return out;
}

/** The points split where neighbours lie more than three ticks apart. */
export function segments(drawn: readonly drawn_t[], tick: number): drawn_t[][] {
  const out: drawn_t[][] = [];
  drawn.forEach((d, i) => {
    const gap =
      i > 0 && d.point.at - drawn[i - 1].point.at > BRIDGED_TICKS * tick;
    if (i === 0 || gap) out.push([d]);
    else out[out.length - 1].push(d);
  });
  return out;
}

const fmt = (n: number) => String(Math.round(n * 100) / 100);

export function linePath(parts: readonly drawn_t[][]): string {
  return parts
    .map((seg) =>
      seg
        .map((d, i) => `${i === 0 ? "M" : "L"}${fmt(d.x)} ${fmt(d.y)}`)
        .join(""),
    )
    .join("");
}

/** Each segment closed down to the 0 % line and back below its first point. */
export function areaPath(parts: readonly drawn_t[][], height: number): string {
  const base = fmt(baseline(height));
  return parts
    .map((seg) => {
      const first = seg[0];
      const lastOne = seg[seg.length - 1];
      return `${linePath([seg])}L${fmt(lastOne.x)} ${base}L${fmt(first.x)} ${base}Z`;
    })
    .join("");
}

/** Busy and strained stretches; each reaches back to the last point of the level before it. */
export function chartBands(drawn: readonly drawn_t[]): band_t[] {
  const bands: band_t[] = [];
  for (const d of drawn) {
    const open = bands[bands.length - 1];
    if (open && open.pressure === d.point.pressure) open.end = d.x;
    else
      bands.push({
        x: open ? open.end : d.x,
        end: d.x,
        pressure: d.point.pressure,
      });
  }
  return bands.filter((b) => b.pressure !== "calm");
}

/** The drawn point nearest to a pointer's x; on equal distance the earlier one. */
export function nearestIndex(
  drawn: readonly drawn_t[],
  x: number,
): number | null {
  let best: number | null = null;
  drawn.forEach((d, i) => {
    if (best === null || Math.abs(d.x - x) < Math.abs(drawn[best].x - x))
      best = i;
  });
  return best;
}

export type KeyResult = { readout: number | null } | null;

/** The readout after a key press; null when the key does nothing. */
export function keyReadout(
  key: string,
  readout: number | null,
  count: number,
): KeyResult {
  if (count === 0) return null;
  const current = readout ?? count - 1;
  if (key === "ArrowLeft") return { readout: Math.max(0, current - 1) };
  if (key === "ArrowRight")
    return { readout: Math.min(count - 1, current + 1) };
  if (key === "Escape") return { readout: null };
  return null;
}

/** The tip's anchor, kept inside the card. */
export function tipAnchor(x: number, width: number): number {
  return Math.min(width - TIP_INSET, Math.max(TIP_INSET, x));
}
