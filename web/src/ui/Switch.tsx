type props_t = {
  on: boolean;
  label: string;
  busy?: boolean;
  onChange: (on: boolean) => void;
  className?: string;
};

// Shows what it is given and keeps no state: the owner turns it when its answer arrives.
export function UI_Switch({ on, label, busy, onChange, className }: props_t) {
  const classes = ["switch", on ? "on" : "", className ?? ""]
    .filter(Boolean)
    .join(" ");
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={classes}
      disabled={busy}
      onClick={() => onChange(!on)}
    >
      <span className="switch-knob" />
    </button>
  );
}
