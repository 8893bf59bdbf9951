// A list whose order changes with every snapshot moves its rows under the pointer: a click meant
// for one row lands on another, and a menu opened on a row travels with it. While the person is
// at a list (the pointer over it, the keyboard focus inside it, or one of its rows' menus open)
// its rows keep their places; the new order comes when the person leaves it.
import { useCallback, useEffect, useRef, useState } from "react";

/** A shown row; `gone` once its item has left the data while the list was held. */
export type heldRow_t<T> = { item: T; gone: boolean };

/**
 * The rows of a held list: the rows shown before, in their places, each with its item as it is
 * now, or its last item marked gone when it has ended; then items that are new to the list,
 * below them, while the list has room.
 */
export function UI_HoldRows<T>(
  before: readonly heldRow_t<T>[],
  shown: readonly T[],
  alive: (key: string) => T | undefined,
  keyOf: (item: T) => string,
  limit = Infinity,
): heldRow_t<T>[] {
  const rows = before.map((row): heldRow_t<T> => {
    const now = alive(keyOf(row.item));
    return now === undefined
      ? { item: row.item, gone: true }
      : { item: now, gone: false };
  });
  const placed = new Set(rows.map((row) => keyOf(row.item)));
  for (const item of shown) {
    if (rows.length >= limit) break;
    if (!placed.has(keyOf(item))) rows.push({ item, gone: false });
  }
  return rows;
}

export type hold_t<T> = {
  rows: heldRow_t<T>[];
  /** Put on the list's element. */
  ref: (element: HTMLElement | null) => void;
  /** A row's menu reports its opening and closing. */
  onMenu: (key: string, open: boolean) => void;
};

/**
 * Rows of `shown` for a list the person may be at. `alive` finds an item by key among all that
 * still exist, also those `shown` leaves out (a held row stays when it leaves a filter).
 */
export function UI_useHold<T>(
  shown: readonly T[],
  alive: (key: string) => T | undefined,
  keyOf: (item: T) => string,
  limit = Infinity,
): hold_t<T> {
  const [element, setElement] = useState<HTMLElement | null>(null);
  const [pointer, setPointer] = useState(false);
  const [focus, setFocus] = useState(false);
  const [menus, setMenus] = useState<ReadonlySet<string>>(new Set());
  const last = useRef<heldRow_t<T>[] | null>(null);

  useEffect(() => {
    if (!element) return;
    // The list's own element decides: a menu is drawn outside it, and holds by itself.
    const enter = () => setPointer(true);
    const leave = () => setPointer(false);
    const focusIn = () => setFocus(true);
    const focusOut = (e: FocusEvent) =>
      setFocus(
        e.relatedTarget instanceof Node && element.contains(e.relatedTarget),
      );
    element.addEventListener("pointerenter", enter);
    element.addEventListener("pointerleave", leave);
    element.addEventListener("focusin", focusIn);
    element.addEventListener("focusout", focusOut);
    setPointer(element.matches(":hover"));
    setFocus(element.contains(document.activeElement));
    return () => {
      element.removeEventListener("pointerenter", enter);
      element.removeEventListener("pointerleave", leave);
      element.removeEventListener("focusin", focusIn);
      element.removeEventListener("focusout", focusOut);
    };
  }, [element]);

  const onMenu = useCallback((key: string, open: boolean) => {
    setMenus((was) => {
      if (was.has(key) === open) return was;
      const next = new Set(was);
      if (open) next.add(key);
      else next.delete(key);
      return next;
    });
  }, []);

  const held = pointer || focus || menus.size > 0;
  const rows =
    held && last.current
      ? UI_HoldRows(last.current, shown, alive, keyOf, limit)
      : shown.map((item) => ({ item, gone: false }));
  last.current = rows;
  return { rows, ref: setElement, onMenu };
}
