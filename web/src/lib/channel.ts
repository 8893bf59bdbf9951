// The page's one channel to the program: the typed commands and events, and the window shell's
// own operations on this window (the frame draws its own title bar, so it moves, resizes and
// closes the window through them).
import { invoke } from "./stub-bindings";

export * from "./stub-bindings";

export type resizeDirection_t =
  | "North"
  | "South"
  | "East"
  | "West"
  | "NorthEast"
  | "NorthWest"
  | "SouthEast"
  | "SouthWest";

// The window operations answer nothing the page uses; a refusal is dropped on purpose.
function windowCall(operation: string, args: object = {}): void {
  invoke("plugin:window|" + operation, { label: "main", ...args }).catch(
    () => undefined,
  );
}

type FocusListener = (focused: boolean) => void;

export const UI_Window = {
  close: () => windowCall("close"),
  minimize: () => windowCall("minimize"),
  toggleMaximize: () => windowCall("toggle_maximize"),
  internalToggleMaximize: () => windowCall("internal_toggle_maximize"),
  startDragging: () => windowCall("start_dragging"),
  startResizeDragging: (value: resizeDirection_t) =>
    windowCall("start_resize_dragging", { value }),
  isFocused: () =>
    invoke<boolean>("plugin:window|is_focused", { label: "main" }),
  // Resolves to the function that removes the listener.
  onFocusChanged(listener: FocusListener): Promise<() => void> {
    const onEvent = (e: Event) =>
      listener(Boolean((e as CustomEvent<boolean>).detail));
    window.addEventListener("window-focus-changed", onEvent);
    return Promise.resolve(() =>
      window.removeEventListener("window-focus-changed", onEvent),
    );
  },
};
