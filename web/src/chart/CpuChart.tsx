import {
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type PointerEvent,
} from "react";
import { UI_Texts } from "../lib/texts";
import {
  MARGIN,
  areaPath,
  baseline,
  chartBands,
  chartWidth,
  drawnPoints,
  keyReadout,
  levelLabelYs,
  linePath,
  nearestIndex,
  segments,
  tipAnchor,
  yOf,
  type drawn_t,
} from "./geometry";
import type { point_t, thresholds_t } from "../lib/channel";
import { UI_Finite } from "../lib/format";
import { UI_OnResize } from "../ui/onResize";

export type cpuChartProps_t = {
  points: readonly point_t[];
  thresholds: thresholds_t | null;
  span: number;
  tick: number;
  height: number;
};

const DOT_RADIUS = 4.5;
const GRID = [0, 50, 100] as const;
const LEVEL_LABEL_X = 40;

/** CPU use over the last minutes, with a readout that follows the pointer or the arrow keys. */
export function UI_CpuChart({
  points,
  thresholds,
  span,
  tick,
  height,
}: cpuChartProps_t) {
  const box = useRef<HTMLDivElement>(null);
  const [measured, setMeasured] = useState(0);
  const [readout, setReadout] = useState<number | null>(null);
  UI_OnResize(box, (el) => setMeasured(el.clientWidth), []);

  const width = chartWidth(measured);
  const last = points.length > 0 ? points[points.length - 1].at : 0;
  const drawn = useMemo(
    () => drawnPoints(points, span, width, height),
    [points, last, span, width, height],
  );
  const paths = useMemo(() => {
    const parts = segments(drawn, tick);
    return { line: linePath(parts), area: areaPath(parts, height) };
  }, [drawn, tick, height]);
  const shown =
    readout !== null && readout < drawn.length ? drawn[readout] : null;

  function onPointerMove(e: PointerEvent<HTMLDivElement>) {
    const left = e.currentTarget.getBoundingClientRect().left;
    const index = nearestIndex(drawn, e.clientX - left);
    if (index !== null) setReadout(index);
  }

  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    const next = keyReadout(e.key, shown ? readout : null, drawn.length);
    if (next === null) return;
    e.preventDefault();
    setReadout(next.readout);
  }

  return (
    <div
      ref={box}
      className="cpu-chart"
      style={{ height }}
      tabIndex={0}
      role="img"
      aria-label={chartLabel(drawn)}
      onPointerMove={onPointerMove}
      onPointerLeave={() => setReadout(null)}
      onKeyDown={onKeyDown}
      onBlur={() => setReadout(null)}
    >
      <svg
        width={width}
        height={height}
        viewBox={`0 0 ${width} ${height}`}
        aria-hidden="true"
      >
        <ChartBands drawn={drawn} height={height} />
        <ChartGrid width={width} height={height} thresholds={thresholds} />
        <path className="chart-area" d={paths.area} />
        <path className="chart-line" d={paths.line} fill="none" />
        <ChartLevelLabels height={height} thresholds={thresholds} />
        <text className="chart-axis" x={MARGIN.left} y={height - 6}>
          {UI_Texts.overview.axisStart}
        </text>
        <text
          className="chart-axis"
          x={width - MARGIN.right}
          y={height - 6}
          textAnchor="end"
        >
          {UI_Texts.overview.axisNow}
        </text>
        <ChartMark drawn={drawn} shown={shown} height={height} />
      </svg>
      {shown && <ChartTip shown={shown} last={last} width={width} />}
    </div>
  );
}

function ChartBands({
  drawn,
  height,
}: {
  drawn: readonly drawn_t[];
  height: number;
}) {
  // Two bands can start at one x (a busy point followed by a strained one): keyed by order.
  return chartBands(drawn).map((b, i) => (
    <rect
      key={i}
      className={`chart-band ${b.pressure}`}
      x={b.x}
      y={MARGIN.top}
      width={Math.max(1, b.end - b.x)}
      height={baseline(height) - MARGIN.top}
    />
  ));
}

function chartLevels(thresholds: thresholds_t | null) {
  return thresholds
    ? [
        {
          value: UI_Finite(thresholds.busy),
          label: UI_Texts.overview.busyLine,
        },
        {
          value: UI_Finite(thresholds.strained),
          label: UI_Texts.overview.strainedLine,
        },
      ]
    : [];
}

function ChartGrid({
  width,
  height,
  thresholds,
}: {
  width: number;
  height: number;
  thresholds: thresholds_t | null;
}) {
  const right = width - MARGIN.right;
  return (
    <>
      {GRID.map((v) => (
        <g key={v}>
          <line
            className="chart-grid"
            x1={MARGIN.left}
            x2={right}
            y1={yOf(v, height)}
            y2={yOf(v, height)}
          />
          <text
            className="chart-axis"
            x={26}
            y={yOf(v, height) + 4}
            textAnchor="end"
          >
            {v}
          </text>
        </g>
      ))}
      {chartLevels(thresholds).map((l) => (
        <line
          key={l.label}
          className="chart-level"
          x1={MARGIN.left}
          x2={right}
          y1={yOf(l.value, height)}
          y2={yOf(l.value, height)}
        />
      ))}
    </>
  );
}

// Drawn over the CPU line, with a rim of the card's colour, so the line never runs through them.
function ChartLevelLabels({
  height,
  thresholds,
}: {
  height: number;
  thresholds: thresholds_t | null;
}) {
  const levels = chartLevels(thresholds);
  const ys = levelLabelYs(
    levels.map((l) => l.value),
    GRID,
    height,
  );
  return levels.map((l, i) => (
    <text
      key={l.label}
      className="chart-level-label"
      x={LEVEL_LABEL_X}
      y={ys[i]}
    >
      {l.label}
    </text>
  ));
}

function ChartMark({
  drawn,
  shown,
  height,
}: {
  drawn: readonly drawn_t[];
  shown: drawn_t | null;
  height: number;
}) {
  if (shown) {
    return (
      <>
        <line
          className="chart-cross"
          x1={shown.x}
          x2={shown.x}
          y1={MARGIN.top}
          y2={baseline(height)}
        />
        <circle
          className="chart-dot"
          cx={shown.x}
          cy={shown.y}
          r={DOT_RADIUS}
        />
      </>
    );
  }
  const end = drawn[drawn.length - 1];
  if (!end) return null;
  return (
    <>
      <circle className="chart-dot" cx={end.x} cy={end.y} r={DOT_RADIUS} />
      <text className="chart-end" x={end.x + 10} y={end.y + 4}>
        {UI_Texts.common.percent(UI_Finite(end.point.cpu))}
      </text>
    </>
  );
}

function ChartTip({
  shown,
  last,
  width,
}: {
  shown: drawn_t;
  last: number;
  width: number;
}) {
  const p = shown.point;
  const { common, pressure } = UI_Texts;
  return (
    <div className="chart-tip" style={{ left: tipAnchor(shown.x, width) }}>
      <div className="chart-tip-value">{common.percent(UI_Finite(p.cpu))}</div>
      <div>
        {pressure[p.pressure]} · {common.ms(UI_Finite(p.latency))}
      </div>
      <div>{common.ago((last - p.at) / 1000)}</div>
    </div>
  );
}

function chartLabel(drawn: readonly drawn_t[]): string {
  const { overview, common } = UI_Texts;
  const end = drawn[drawn.length - 1];
  if (!end) return overview.chartTitle;
  const most = Math.max(...drawn.map((d) => UI_Finite(d.point.cpu)));
  return `${overview.chartTitle}: ${common.percent(UI_Finite(end.point.cpu))} now, ${common.percent(most)} at most`;
}
