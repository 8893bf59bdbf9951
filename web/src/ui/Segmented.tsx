import {
  useEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from "react";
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

// As in any radio group, the arrow keys choose the option before or after, round the ends.
const STEPS: Record<string, number> = {
  ArrowLeft: -1,
  ArrowUp: -1,
  ArrowRight: 1,
  ArrowDown: 1,
};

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

  function onKey(e: KeyboardEvent<HTMLDivElement>) {
    const step = STEPS[e.key];
    if (step === undefined || options.length === 0) return;
    e.preventDefault();
    const buttons = [
      ...e.currentTarget.querySelectorAll<HTMLElement>(".segmented-option"),
    ];
    const from = buttons.findIndex((b) => b === document.activeElement);
    const at = from >= 0 ? from : Math.max(index, 0);
    const next = (at + step + options.length) % options.length;
    buttons[next]?.focus();
    onChange(options[next].value);
  }

  const classes = ["segmented", small ? "small" : "", full ? "full" : ""];
  return (
    <div
      ref={group}
      role="radiogroup"
      aria-label={label}
      className={classes.filter(Boolean).join(" ")}
      onKeyDown={onKey}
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
