import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { point_t } from "../lib/channel";
import { UI_CpuChart } from "./CpuChart";

(
  globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }
).IS_REACT_ACT_ENVIRONMENT = true;

const THRESHOLDS = { busy: 70, strained: 90, busyLag: 4, strainLag: 12 };
const point = (
  at: number,
  cpu: number,
  pressure: point_t["pressure"] = "busy",
): point_t => ({
  at,
  cpu,
  latency: 4.2,
  front: 0,
  pressure,
});

let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

function draw(points: point_t[]) {
  act(() =>
    root.render(
      <UI_CpuChart
        points={points}
        thresholds={THRESHOLDS}
        span={300_000}
        tick={1000}
        height={140}
      />,
    ),
  );
  return host.querySelector<HTMLElement>(".cpu-chart")!;
}

function key(chart: HTMLElement, k: string) {
  act(() => {
    chart.dispatchEvent(
      new KeyboardEvent("keydown", { key: k, bubbles: true }),
    );
  });
}

it("labels the picture with the newest and the highest CPU", () => {
  expect(draw([]).getAttribute("aria-label")).toBe("CPU, last 5 minutes");
  const chart = draw([point(0, 57), point(1000, 12.34)]);
  expect(chart.getAttribute("aria-label")).toBe(
    "CPU, last 5 minutes: 12% now, 57% at most",
  );
  expect(host.querySelectorAll(".chart-level")).toHaveLength(2);
  expect(host.querySelector(".chart-end")!.textContent).toBe("12%");
});

it("reads points out by the arrow keys and keeps the tip inside the chart", () => {
  const chart = draw([point(0, 57), point(150_000, 5), point(300_000, 9)]);
  key(chart, "ArrowLeft");
  const tip = () => host.querySelector<HTMLElement>(".chart-tip");
  expect(tip()!.textContent).toBe("5.0%Busy · 4.2 ms2 min ago");
  key(chart, "ArrowLeft");
  key(chart, "ArrowLeft");
  expect(tip()!.querySelector(".chart-tip-value")!.textContent).toBe("57%");
  expect(tip()!.style.left).toBe("70px");
  expect(host.querySelector(".chart-end")).toBeNull();
  key(chart, "Escape");
  expect(tip()).toBeNull();
});

it("draws a band for each stretch when the first point is busy and the next strained", () => {
  // React reports children that share a key, and may then drop or reuse the wrong one.
  const reported = vi.spyOn(console, "error").mockImplementation(() => {});
  try {
    draw([point(0, 80, "busy"), point(1000, 95, "strained")]);
    draw([
      point(0, 80, "busy"),
      point(1000, 95, "strained"),
      point(2000, 20, "calm"),
    ]);
    expect(
      [...host.querySelectorAll(".chart-band")].map((b) => b.classList[1]),
    ).toEqual(["busy", "strained"]);
    expect(reported).not.toHaveBeenCalled();
  } finally {
    reported.mockRestore();
  }
});
