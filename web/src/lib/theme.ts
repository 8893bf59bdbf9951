import type { appearance_t } from "./channel";

// "system" leaves the palette to the system's colour scheme; the look reads data-theme.
export function UI_ApplyTheme(appearance: appearance_t): void {
  const root = document.documentElement;
  if (appearance === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", appearance);
}

export function UI_SystemDark(): boolean {
  if (typeof window.matchMedia !== "function") return false;
  return window.matchMedia("(prefers-color-scheme: dark)").matches;
}
