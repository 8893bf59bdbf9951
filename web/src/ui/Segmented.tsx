import { useEffect, useRef, useState, type ReactNode } from "react";
import { UI_OnResize } from "./onResize";

export type option_t<V extends string | number> = {
  value: V;
  label: string;
  icon?: ReactNode;
};

type props_t<V extends string | number> = {
  options: readonly option_t<V>[];
  value: V;
  onChange: (value: V) => void;
  label: string;
  small?: boolean;
  full?: boolean;
};

type thumb_t = { left: number; width: number };

export function UI_Segmented<V extends string | number>(props: props_t<V>) {
  const { options, value, onChange, label, small, full } = props;
  const group = useRef<HTMLDivElement>(null);
  const [thumb, setThumb] = useState<thumb_t | null>(null);
  // The thumb is placed without motion the first time, then slides with the spring.
  const [sliding, setSliding] = useState(false);
  const index = options.findIndex((o) => o.value === value);

  UI_OnResize(
    group,
    (element) => {
      const chosen =
        element.querySelectorAll<HTMLElement>(".segmented-option")[index];
      setThumb(
        chosen ? { left: chosen.offsetLeft, width: chosen.offsetWidth } : null,
      );
    },
    [index, options.length],
  );
  useEffect(() => {
    if (!thumb || sliding) return;
    const frame = requestAnimationFrame(() => setSliding(true));
    return () => cancelAnimationFrame(frame);
  }, [thumb, sliding]);

  const classes = ["segmented", small ? "small" : "", full ? "full" : ""];
  return (
    <div
      ref={group}
      role="radiogroup"
      aria-label={label}
      className={classes.filter(Boolean).join(" ")}
    >
      {thumb && index >= 0 ? (
        <span
          className={sliding ? "segmented-thumb sliding" : "segmented-thumb"}
          style={{
            transform: `translateX(${thumb.left}px)`,
            width: thumb.width,
          }}
        />
      ) : null}
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          className={
            o.value === value ? "segmented-option on" : "segmented-option"
          }
          onClick={() => onChange(o.value)}
        >
          {o.icon}
          <span className="segmented-label">{o.label}</span>
        </button>
      ))}
    </div>
  );
}
