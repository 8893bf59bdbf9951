// The page's one channel to the program: the generated commands, events and record types, and
// the window shell's own operations on this window (the frame draws its own title bar, so it
// moves, resizes and closes the window through them).
export * from "../gen/bindings";
export { UI_Window, type ResizeEdge } from "../gen/bridge";
