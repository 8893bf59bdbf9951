// Each snapshot arrives as new objects, also where nothing in them changed. A view that reads a
// part of it through UI_useSame keeps the value it had while the new one is equal by value, so
// the store's subscription sees no change and the view is not drawn again.
import { useRef } from "react";

export function UI_SameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (
    typeof a !== "object" ||
    typeof b !== "object" ||
    a === null ||
    b === null
  )
    return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keysA = Object.keys(a);
  const keysB = Object.keys(b);
  if (keysA.length !== keysB.length) return false;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  return keysA.every(
    (key) => Object.hasOwn(right, key) && UI_SameValue(left[key], right[key]),
  );
}

// A selector for the store that answers the value it answered before while the new one is equal
// by value.
export function UI_useSame<S, U>(selector: (state: S) => U): (state: S) => U {
  const last = useRef<{ value: U } | null>(null);
  return (state) => {
    const next = selector(state);
    if (last.current && UI_SameValue(last.current.value, next))
      return last.current.value;
    last.current = { value: next };
    return next;
  };
}
