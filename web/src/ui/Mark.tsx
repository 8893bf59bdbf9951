import { useId } from "react";

// React's ids carry characters that a url(#...) reference does not take as they are.
export function UI_SafeId(reactId: string): string {
  return reactId.replace(/[^A-Za-z0-9_-]/g, "");
}

const PULSE =
  "M196 520L262 388L328 650L392 410L452 600L510 466L566 560Q616 512 690 512L780 512";

// The brand mark: a pulse that settles into a flat line on a dark teal square. Each drawing
// carries its own gradient ids, so several marks on one page keep their own.
export function UI_Mark({ size }: { size: number }) {
  const id = UI_SafeId(useId());
  const square = `mark-square-${id}`;
  const pulse = `mark-pulse-${id}`;
  return (
    <svg
      className="mark"
      width={size}
      height={size}
      viewBox="64 64 896 896"
      aria-hidden
    >
      <defs>
        <linearGradient id={square} x1="0.2" y1="0" x2="0.8" y2="1">
          <stop offset="0" stopColor="#1f625b" />
          <stop offset="0.55" stopColor="#0f3b46" />
          <stop offset="1" stopColor="#071a24" />
        </linearGradient>
        <linearGradient id={pulse} x1="0" y1="0" x2="1" y2="0">
          <stop offset="0" stopColor="#a7e3b8" stopOpacity="0.55" />
          <stop offset="0.55" stopColor="#7edda0" />
          <stop offset="1" stopColor="#64d18a" />
        </linearGradient>
      </defs>
      <rect
        x="64"
        y="64"
        width="896"
        height="896"
        rx="202"
        fill={`url(#${square})`}
      />
      <path
        d={PULSE}
        fill="none"
        stroke={`url(#${pulse})`}
        strokeWidth="64"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
      <circle cx="806" cy="512" r="50" fill="#64d18a" />
    </svg>
  );
}
