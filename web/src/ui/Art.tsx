import type { pressure_t } from "../lib/channel";

const WIDTH = 240;
const HEIGHT = 140;
const WAVE = 60; // one crest and one trough
const WAVES = 8; // twice the picture's width, so the look can scroll it by 240 in a loop

const WAVE_HEIGHT: Record<pressure_t, number> = {
  calm: 1.5,
  busy: 4.5,
  strained: 8,
};

// A crest every 60 units, each followed by a mirrored trough of the same depth.
export function UI_WaveLine(y: number, h: number): string {
  let d = `M0 ${y}`;
  for (let i = 0; i < WAVES; i++) {
    const x = i * WAVE;
    d += `Q${x + WAVE / 4} ${y - h} ${x + WAVE / 2} ${y}T${x + WAVE} ${y}`;
  }
  return d;
}

type props_t = { sea: pressure_t; className?: string };

// The boat on a sea that is calm, busy or strained; the look moves the seas and rocks the boat for
// a while. A new sea is a new picture (its key), so the motion starts again.
export function UI_Art({ sea, className }: props_t) {
  const h = WAVE_HEIGHT[sea];
  const classes = ["art-dorv", `sea-${sea}`, className ?? ""]
    .filter(Boolean)
    .join(" ");
  return (
    <svg
      key={sea}
      className={classes}
      width={WIDTH}
      height={HEIGHT}
      viewBox={`0 0 ${WIDTH} ${HEIGHT}`}
      aria-hidden
      focusable="false"
    >
      <g className="art-sea-back">
        <path d={UI_WaveLine(84, h * 0.7)} />
      </g>
      <g className="art-hull">
        <path className="art-dorv-fin" d="M110 90L116 120L132 120L138 90Z" />
        <ellipse className="art-dorv-fin" cx="124" cy="122" rx="15" ry="5" />
        <path
          className="art-hull-body"
          d="M58 62L186 58Q178 82 152 92L86 92Q66 84 58 62Z"
        />
        <rect
          className="art-mast"
          x="117"
          y="8"
          width="3"
          height="52"
          rx="1.5"
        />
        <path className="art-sail" d="M115 12L115 56L76 56Z" />
        <path className="art-sail art-jib" d="M122 16L122 56L156 56Z" />
      </g>
      <g className="art-sea-front">
        <path d={`${UI_WaveLine(90, h)}L${WIDTH * 2} ${HEIGHT}L0 ${HEIGHT}Z`} />
      </g>
    </svg>
  );
}
