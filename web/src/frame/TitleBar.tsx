import { CircleArrowUp, Moon, Sun } from "lucide-react";
import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { UI_Commands, UI_Window, type ResizeEdge } from "../lib/channel";
import { UI_Store } from "../lib/store";
import { UI_Texts } from "../lib/texts";
import { UI_SystemDark } from "../lib/theme";
import { UI_Tip } from "../ui/Tip";

export const UI_IsWindows = navigator.userAgent.includes("Windows");
// Each desktop's own window buttons: Windows' captions, the Mac's lights, and elsewhere (Linux)
// the round buttons of GNOME and KDE at the right, minimise, maximise, close.
export const UI_IsMac =
  !UI_IsWindows && navigator.userAgent.includes("Macintosh");

const PRIMARY = 0;

// The window operations answer nothing the frame uses, and their failures change nothing.
const ignore = () => undefined;
const quietly = (call: () => Promise<unknown>) => () => {
  call().catch(ignore);
};
const close = quietly(UI_Window.close);
const minimize = quietly(UI_Window.minimize);
const toggleMaximize = quietly(UI_Window.toggleMaximize);

// The window has no system title bar: a press directly on the bar (not on a button in it) moves
// the window, a double press toggles maximised.
function onBarPress(e: MouseEvent<HTMLElement>) {
  if (e.button !== PRIMARY || e.target !== e.currentTarget) return;
  if (e.detail === 2) UI_Window.internalToggleMaximize().catch(ignore);
  else if (e.detail === 1) UI_Window.startDragging().catch(ignore);
}

function useWindowFocus(): boolean {
  const [focused, setFocused] = useState(true);
  useEffect(() => {
    let gone = false;
    let unlisten: (() => Promise<void>) | null = null;
    UI_Window.onFocusChanged(setFocused)
      .then((remove) => {
        // Gone before the subscription completed: remove it as soon as it arrives.
        if (gone) remove().catch(ignore);
        else unlisten = remove;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.().catch(ignore);
    };
  }, []);
  return focused;
}

function Glyph({ d, box }: { d: string; box: number }) {
  return (
    <svg width={box} height={box} viewBox={`0 0 ${box} ${box}`} aria-hidden>
      <path
        d={d}
        fill="none"
        stroke="currentColor"
        strokeWidth="1.1"
        strokeLinecap="round"
      />
    </svg>
  );
}

function Square() {
  return (
    <svg width={10} height={10} viewBox="0 0 10 10" aria-hidden>
      <rect
        x="0.5"
        y="0.5"
        width="9"
        height="9"
        fill="none"
        stroke="currentColor"
      />
    </svg>
  );
}

type windowButton_t = {
  className: string;
  label: "close" | "minimize" | "maximize" | "zoom";
  onClick: () => void;
  glyph: ReactNode;
};

// The window's buttons in each platform's order and look: coloured lights on the left, or
// caption buttons on the right (their look is the platform's, set by the bar's class).
const LIGHTS: readonly windowButton_t[] = [
  {
    className: "light close",
    label: "close",
    onClick: close,
    glyph: <Glyph box={12} d="M3.5 3.5l5 5M8.5 3.5l-5 5" />,
  },
  {
    className: "light minimize",
    label: "minimize",
    onClick: minimize,
    glyph: <Glyph box={12} d="M3 6h6" />,
  },
  {
    className: "light zoom",
    label: "zoom",
    onClick: toggleMaximize,
    glyph: <Glyph box={12} d="M3.5 5.5v-2h2M8.5 6.5v2h-2" />,
  },
];

const CAPTIONS: readonly windowButton_t[] = [
  {
    className: "caption",
    label: "minimize",
    onClick: minimize,
    glyph: <Glyph box={10} d="M0 5h10" />,
  },
  {
    className: "caption",
    label: "maximize",
    onClick: toggleMaximize,
    glyph: <Square />,
  },
  {
    className: "caption close",
    label: "close",
    onClick: close,
    glyph: <Glyph box={10} d="M0 0l10 10M10 0L0 10" />,
  },
];

function WindowButtons({
  className,
  buttons,
}: {
  className: string;
  buttons: readonly windowButton_t[];
}) {
  const { chrome } = UI_Texts;
  return (
    <div className={className}>
      {buttons.map(({ className: kind, label, onClick, glyph }) => (
        <button
          key={label}
          type="button"
          className={kind}
          aria-label={chrome[label]}
          onClick={onClick}
        >
          {glyph}
        </button>
      ))}
    </div>
  );
}

export function UI_UpdateButton() {
  const update = UI_Store(useShallow((s) => s.snapshot?.update ?? null));
  if (!update) return null;
  const { chrome } = UI_Texts;
  return (
    <UI_Tip label={chrome.updateTip}>
      <button
        type="button"
        className="titlebar-update"
        onClick={() => UI_Commands.updOpenF().catch(ignore)}
      >
        <CircleArrowUp size={14} aria-hidden />
        {chrome.update(update.version)}
      </button>
    </UI_Tip>
  );
}

export function UI_ThemeToggle() {
  const appearance = UI_Store((s) => s.settings?.appearance ?? "system");
  const [systemDark, setSystemDark] = useState(UI_SystemDark);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia("(prefers-color-scheme: dark)");
    const follow = () => setSystemDark(query.matches);
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);
  const dark = appearance === "dark" || (appearance === "system" && systemDark);
  const { chrome } = UI_Texts;
  const label = dark ? chrome.toLight : chrome.toDark;
  const flip = () =>
    UI_Commands.sSetAppearanceF(dark ? "light" : "dark")
      .then((settings) => UI_Store.getState().Settings(settings))
      .catch(ignore);
  return (
    <UI_Tip label={label}>
      <button
        type="button"
        className="titlebar-btn"
        aria-label={label}
        onClick={flip}
      >
        {dark ? <Sun size={16} aria-hidden /> : <Moon size={16} aria-hidden />}
      </button>
    </UI_Tip>
  );
}

const DIRECTIONS: readonly ResizeEdge[] = [
  "North",
  "South",
  "East",
  "West",
  "NorthEast",
  "NorthWest",
  "SouthEast",
  "SouthWest",
];

export function UI_ResizeEdges() {
  return (
    <>
      {DIRECTIONS.map((direction) => (
        <div
          key={direction}
          className={`resize resize-${direction.toLowerCase()}`}
          onMouseDown={(e) => {
            if (e.button === PRIMARY)
              UI_Window.startResizeDragging(direction).catch(ignore);
          }}
        />
      ))}
    </>
  );
}

export function UI_TitleBar() {
  const focused = useWindowFocus();
  const classes = [
    "titlebar",
    focused ? "" : "blurred",
    UI_IsWindows ? "windows" : UI_IsMac ? "" : "linux",
  ];
  return (
    <>
      <header
        className={classes.filter(Boolean).join(" ")}
        data-drag-region="true"
        onMouseDown={onBarPress}
      >
        {UI_IsMac ? (
          <WindowButtons className="lights" buttons={LIGHTS} />
        ) : null}
        <div className="titlebar-tools">
          <UI_UpdateButton />
          <UI_ThemeToggle />
        </div>
        {UI_IsMac ? null : (
          <WindowButtons className="captions" buttons={CAPTIONS} />
        )}
      </header>
      <UI_ResizeEdges />
    </>
  );
}
