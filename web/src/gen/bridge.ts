// How the page reaches the program: every call goes through the web view's one script message
// handler "dorv" as the text {"cmd", "args"}, and its promise resolves with the answer's JSON
// text or rejects with the program's failure text. Events arrive as DOM events named
// "dorv:" + the event's name whose detail is the payload's JSON text; the program sends an
// event only to a page that registered for it through "plugin:event|listen".
//
// The page's own commands and events are in ./bindings (generated: UI_Commands, UI_Events).
// The window's own operations that the page frame needs are UI_Window below.

type ReplyHandler = { postMessage(message: string): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
  }
}

// A failure reaches the caller as the program's text itself, never wrapped.
function failureText(failure: unknown): unknown {
  return failure instanceof Error ? failure.message : failure;
}

export async function invoke<T>(
  cmd: string,
  args: Record<string, unknown>,
): Promise<T> {
  const handler = window.webkit?.messageHandlers?.dorv;
  if (!handler) throw "Dorv's window is not connected";
  let answer: unknown;
  try {
    answer = await handler.postMessage(JSON.stringify({ cmd, args }));
  } catch (failure) {
    throw failureText(failure);
  }
  return JSON.parse(String(answer)) as T;
}

// What a listener receives.
export type EventRecord<T> = { event: string; id: number; payload: T };
export type Unlisten = () => Promise<void>;

export async function listen<T>(
  event: string,
  handler: (record: EventRecord<T>) => void,
  target: string | null = null,
): Promise<Unlisten> {
  const id = await invoke<number>("plugin:event|listen", { event, target });
  const onEvent = (e: Event) => {
    const detail = (e as CustomEvent<string>).detail;
    handler({ event, id, payload: JSON.parse(detail) as T });
  };
  window.addEventListener(`dorv:${event}`, onEvent);
  return async () => {
    window.removeEventListener(`dorv:${event}`, onEvent);
    await invoke<null>("plugin:event|unlisten", { event, eventId: id });
  };
}

export async function once<T>(
  event: string,
  handler: (record: EventRecord<T>) => void,
  target: string | null = null,
): Promise<Unlisten> {
  let done = false;
  const unlisten: Unlisten = await listen<T>(
    event,
    (record) => {
      if (done) return;
      done = true;
      handler(record);
      void unlisten();
    },
    target,
  );
  return unlisten;
}

export async function emit<T>(
  event: string,
  payload: T,
  target: string | null = null,
): Promise<void> {
  const json = JSON.stringify(payload ?? null);
  if (target === null) await invoke("plugin:event|emit", { event, payload: json });
  else await invoke("plugin:event|emit_to", { target, event, payload: json });
}

type Bound<T> = {
  listen(handler: (record: EventRecord<T>) => void): Promise<Unlisten>;
  once(handler: (record: EventRecord<T>) => void): Promise<Unlisten>;
  emit(payload: T): Promise<void>;
};

// One event's binding: listen, once and emit for all windows, and the same three bound to one
// window when called with that window's label.
export type EventBinding<T> = Bound<T> & ((window: string) => Bound<T>);

function bound<T>(event: string, target: string | null): Bound<T> {
  return {
    listen: (handler) => listen<T>(event, handler, target),
    once: (handler) => once<T>(event, handler, target),
    emit: (payload) => emit<T>(event, payload, target),
  };
}

export function eventBinding<T>(event: string): EventBinding<T> {
  return Object.assign(
    (window: string) => bound<T>(event, window),
    bound<T>(event, null),
  );
}

// The eight edges the window can be resized from.
export type ResizeEdge =
  | "North"
  | "South"
  | "East"
  | "West"
  | "NorthEast"
  | "NorthWest"
  | "SouthEast"
  | "SouthWest";

// The window's own operations, for the page's frame (the window has no system decorations).
// Each acts on the window that shows the page.
export const UI_Window = {
  close: () => invoke<null>("plugin:window|close", {}),
  minimize: () => invoke<null>("plugin:window|minimize", {}),
  toggleMaximize: () => invoke<null>("plugin:window|toggle_maximize", {}),
  internalToggleMaximize: () =>
    invoke<null>("plugin:window|internal_toggle_maximize", {}),
  startDragging: () => invoke<null>("plugin:window|start_dragging", {}),
  startResizeDragging: (edge: ResizeEdge) =>
    invoke<null>("plugin:window|start_resize_dragging", { value: edge }),
  isFocused: () => invoke<boolean>("plugin:window|is_focused", {}),
  // The payload is true when the window gains the focus, false when it loses it.
  onFocusChanged: (handler: (focused: boolean) => void) =>
    listen<boolean>("focus-changed", (record) => handler(record.payload)),
};
