import { useLayoutEffect, type DependencyList, type RefObject } from "react";

// Calls back with the element when it is laid out, whenever the dependencies change, and on every
// change of its size while the component is shown (only the first call where the web view offers
// no size observation).
export function UI_OnResize<E extends Element>(
  ref: RefObject<E | null>,
  callback: (element: E) => void,
  dependencies: DependencyList,
): void {
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    callback(element);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => callback(element));
    observer.observe(element);
    return () => observer.disconnect();
  }, dependencies);
}
