import { Tooltip } from "radix-ui";
import type { ReactElement, ReactNode } from "react";

const OPEN_DELAY_MS = 450;
const SKIP_DELAY_MS = 300;

// One timing for every tip inside: a tip opens after resting 450 ms, and at once while another
// closed less than 300 ms ago.
export function UI_TipTiming({ children }: { children: ReactNode }) {
  return (
    <Tooltip.Provider
      delayDuration={OPEN_DELAY_MS}
      skipDelayDuration={SKIP_DELAY_MS}
    >
      {children}
    </Tooltip.Provider>
  );
}

type props_t = {
  label: string;
  side?: "top" | "bottom" | "left" | "right";
  children: ReactElement;
};

// Opens on resting pointer (not touch) and at once on keyboard focus; a press closes it.
export function UI_Tip({ label, side = "bottom", children }: props_t) {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          className="tip"
          side={side}
          sideOffset={6}
          collisionPadding={12}
        >
          {label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}
