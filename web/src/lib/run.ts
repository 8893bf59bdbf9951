// The runner of one group of controls: one call at a time, a busy flag and the last failure's
// text. A second run while a call is under way is dropped, not queued.
import { useCallback, useEffect, useRef, useState } from "react";
import { UI_ErrorText } from "./store";

export type runner_t<A extends unknown[], R> = {
  run: (...args: A) => Promise<R | undefined>;
  busy: boolean;
  error: string | null;
  clear: () => void;
};

export function UI_Run<A extends unknown[], R>(
  action: (...args: A) => Promise<R>,
): runner_t<A, R> {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(action);
  latest.current = action;
  const underWay = useRef(false);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const run = useCallback(async (...args: A): Promise<R | undefined> => {
    if (underWay.current) return undefined;
    underWay.current = true;
    setBusy(true);
    setError(null);
    try {
      return await latest.current(...args);
    } catch (failure) {
      // The view that started the call may be gone: then nothing is recorded.
      if (shown.current) setError(UI_ErrorText(failure));
      return undefined;
    } finally {
      underWay.current = false;
      if (shown.current) setBusy(false);
    }
  }, []);
  const clear = useCallback(() => setError(null), []);
  return { run, busy, error, clear };
}
