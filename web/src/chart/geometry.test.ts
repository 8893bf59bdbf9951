import { describe, expect, it } from "vitest";
import {
  areaPath,
  chartBands,
  drawnPoints,
  keyReadout,
  LEVEL_LABEL,
  levelLabelYs,
  linePath,
  nearestIndex,
  segments,
  tipAnchor,
  xOf,
  yOf,
} from "./geometry";
import type { point_t, pressure_t } from "../lib/channel";

const TICK = 1000;
const SPAN = 300_000;
const W = 640;
const H = 140;

function pt(
  at: number,
  cpu: number | null = 10,
  pressure: pressure_t = "calm",
): point_t {
  return { at, cpu: cpu as number, latency: 1, front: 0, pressure };
}

describe("chart scales", () => {
  it.each([
    ["newest point sits at the right margin", 1_000_000, W - 46],
    ["one span older sits at the left margin", 1_000_000 - SPAN, 34],
    ["half a span back is the middle", 1_000_000 - SPAN / 2, 34 + (W - 80) / 2],
  ])("%s", (_, t, x) => {
    expect(xOf(t, 1_000_000, SPAN, W)).toBeCloseTo(x);
  });

  it.each([
    [100, 10],
    [0, H - 22],
    [130, 10],
    [-5, H - 22],
    [70, 10 + 0.3 * (H - 32)],
  ])("cpu %d is drawn at y %d", (v, y) => {
    expect(yOf(v, H)).toBeCloseTo(y);
  });

  it("draws a null cpu at 0 % and keeps only one span of points", () => {
    const drawn = drawnPoints(
      [pt(0), pt(SPAN - 1000, null), pt(SPAN + 1000, 50)],
      SPAN,
      W,
      H,
    );
    expect(drawn.map((d) => d.point.at)).toEqual([SPAN - 1000, SPAN + 1000]);
    expect(drawn[0].y).toBe(H - 22);
    expect(drawn[1].x).toBe(W - 46);
  });

  it("has no drawn points without points", () => {
    expect(drawnPoints([], SPAN, W, H)).toEqual([]);
  });
});

describe("chart line breaks", () => {
  const at = (...times: number[]) =>
    drawnPoints(
      times.map((t) => pt(t)),
      SPAN,
      W,
      H,
    );

  it.each([
    ["three ticks apart are joined", [0, 3 * TICK], [2]],
    ["three ticks and 1 ms apart are not", [0, 3 * TICK + 1], [1, 1]],
    ["a long gap leaves two segments", [0, 1000, 2000, 60_000, 61_000], [3, 2]],
    ["one point is one segment", [5000], [1]],
  ])("%s", (_, times, sizes) => {
    expect(segments(at(...times), TICK).map((s) => s.length)).toEqual(sizes);
  });

  it("moves the pen at a break and closes each area on the baseline", () => {
    const parts = segments(at(0, 10 * TICK), TICK);
    expect(linePath(parts).match(/M/g)).toHaveLength(2);
    expect(linePath(parts)).not.toContain("L");
    const area = areaPath(parts, H);
    expect(area.match(/Z/g)).toHaveLength(2);
    expect(area).toContain(`L${W - 46} ${H - 22}`);
  });
});

describe("chart bands", () => {
  const drawn = (levels: pressure_t[]) =>
    drawnPoints(
      levels.map((p, i) => pt(i * TICK, 10, p)),
      SPAN,
      W,
      H,
    );

  it("draws no band when calm throughout", () => {
    expect(chartBands(drawn(["calm", "calm", "calm"]))).toEqual([]);
  });

  it("reaches a busy band back to the last calm point before it", () => {
    const d = drawn(["calm", "calm", "busy", "busy", "calm"]);
    expect(chartBands(d)).toEqual([
      { x: d[1].x, end: d[3].x, pressure: "busy" },
    ]);
  });

  it("joins busy and strained bands without a gap", () => {
    const d = drawn(["busy", "strained", "strained", "busy"]);
    expect(chartBands(d)).toEqual([
      { x: d[0].x, end: d[0].x, pressure: "busy" },
      { x: d[0].x, end: d[2].x, pressure: "strained" },
      { x: d[2].x, end: d[3].x, pressure: "busy" },
    ]);
  });
});

describe("chart readout", () => {
  const drawn = drawnPoints([pt(0), pt(1000), pt(2000)], 2000, 180, H);
  // x: 34, 84, 134

  it.each([
    [0, 0],
    [59, 0],
    [59.0001, 1],
    [200, 2],
  ])("pointer at %d reads point %d (the earlier on a tie)", (x, index) => {
    expect(nearestIndex(drawn, x)).toBe(index);
  });

  it.each([
    ["ArrowRight", null, 2],
    ["ArrowLeft", null, 1],
    ["ArrowLeft", 0, 0],
    ["ArrowRight", 2, 2],
    ["ArrowRight", 0, 1],
    ["Escape", 1, null],
  ] as const)("%s from %s reads %s", (key, from, to) => {
    expect(keyReadout(key, from, 3)).toEqual({ readout: to });
  });

  it("ignores other keys and keys without points", () => {
    expect(keyReadout("Enter", 1, 3)).toBeNull();
    expect(keyReadout("ArrowLeft", null, 0)).toBeNull();
    expect(nearestIndex([], 10)).toBeNull();
  });

  it.each([
    [34, 70],
    [300, 300],
    [W - 46, W - 70],
  ])("keeps the tip anchor of x %d at %d", (x, anchor) => {
    expect(tipAnchor(x, W)).toBe(anchor);
  });
});

describe("threshold labels", () => {
  const GRID = [0, 50, 100];
  const box = (base: number) => ({
    top: base - LEVEL_LABEL.ascent,
    bottom: base + LEVEL_LABEL.descent,
  });
  it.each([
    ["firm", 55, 80, ["above", "above"]],
    ["balanced", 70, 90, ["below", "below"]],
    ["gentle", 80, 95, ["below", "below"]],
  ])(
    "%s thresholds: no label crosses a line or another label",
    (_, busy, strained, sides) => {
      const ys = levelLabelYs([busy, strained], GRID, H);
      const lines = [...GRID, busy, strained].map((v) => yOf(v, H));
      const boxes = ys.map(box);
      for (const b of boxes)
        for (const y of lines) expect(y < b.top || y > b.bottom).toBe(true);
      expect(
        boxes[0].bottom < boxes[1].top || boxes[1].bottom < boxes[0].top,
      ).toBe(true);
      expect(
        ys.map((base, i) =>
          base < yOf([busy, strained][i], H) ? "above" : "below",
        ),
      ).toEqual(sides);
    },
  );
});
