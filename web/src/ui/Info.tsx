import { Info, Lightbulb } from "lucide-react";
import { Popover } from "radix-ui";
import { useId, type ReactNode } from "react";
import type { info_t } from "../lib/texts";

type props_t = { title: string; info?: info_t; children?: ReactNode };

function Points({ info }: { info: info_t }) {
  return (
    <>
      <p className="popover-lead">{info.lead}</p>
      {info.points.length > 0 ? (
        <ul className="popover-points">
          {info.points.map((point, i) =>
            typeof point === "string" ? (
              <li key={i}>{point}</li>
            ) : (
              <li key={i}>
                <b>{point[0]}</b> {point[1]}
              </li>
            ),
          )}
        </ul>
      ) : null}
    </>
  );
}

// An "i" button with a popover below it; a second click, Escape or a click outside closes it.
export function UI_Info({ title, info, children }: props_t) {
  const titleId = useId();
  return (
    <Popover.Root>
      <Popover.Trigger className="info-btn" aria-label={title}>
        <Info size={14} aria-hidden />
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          className="popover"
          side="bottom"
          sideOffset={10}
          collisionPadding={16}
          aria-labelledby={titleId}
        >
          <div className="popover-head">
            <span className="popover-badge">
              <Lightbulb size={16} aria-hidden />
            </span>
            <div className="popover-title" id={titleId}>
              {title}
            </div>
          </div>
          <div className="popover-body">
            {info ? <Points info={info} /> : children}
          </div>
          <Popover.Arrow className="popover-arrow" width={16} height={8} />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
