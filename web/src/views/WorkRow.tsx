import { UI_Run } from "../lib/run";
import { memo, useState, type CSSProperties } from "react";
import { DropdownMenu } from "radix-ui";
import { Check, Copy, Crosshair, Ellipsis, Hand, Play } from "lucide-react";
import { UI_Commands, type lane_t, type work_t } from "../lib/channel";
import { UI_Finite } from "../lib/format";
import { UI_SameValue } from "../lib/same";
import { UI_ErrorText, UI_Lanes, UI_Store } from "../lib/store";
import { UI_Texts } from "../lib/texts";
import { UI_StepPill } from "../ui/StepPill";
import { UI_KindIcon, UI_LaneIcon } from "../ui/icons";

const FULL_METER = 100;
const MENU_OFFSET = 6;
const MENU_EDGE = 12;

export type workRowProps_t = {
  work: work_t;
  menu?: boolean;
  onError?: (text: string) => void;
  /** The work has ended while the person was at the list: the row stays, greyed, with no menu. */
  gone?: boolean;
  /** The row's menu opens (true) or closes (false). */
  onMenu?: (id: string, open: boolean) => void;
};

/** The row's second line: kind, process count and the agent that started it. */
export function workSub(w: work_t): string {
  const { kinds, common, activity } = UI_Texts;
  const parts = [kinds[w.kind], common.processes(w.processes)];
  if (w.agent) parts.push(activity.by(w.agent));
  return parts.join(" · ");
}

// A row is drawn again only when what it shows changed: each snapshot brings every group as a
// new object, most of them equal to the last.
export const UI_WorkRow = memo(
  WorkRow,
  (before, now) =>
    UI_SameValue(before.work, now.work) &&
    before.menu === now.menu &&
    before.gone === now.gone &&
    before.onError === now.onError &&
    before.onMenu === now.onMenu,
);

function WorkRow({ work, menu, onError, gone, onMenu }: workRowProps_t) {
  const [open, setOpen] = useState(false);
  const { activity, common } = UI_Texts;
  const cpu = UI_Finite(work.cpu);
  const classes = ["work-row", `lane-${work.lane}`];
  if (open) classes.push("open");
  if (gone) classes.push("gone");
  return (
    <li className={classes.join(" ")}>
      <div className="work-line">
        <button
          type="button"
          className="work-main"
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          <span className={`work-icon lane-${work.lane}`}>
            <UI_KindIcon kind={work.kind} />
          </span>
          <span className="work-text">
            <span className="work-title">{work.title}</span>
            <span className="work-sub">{workSub(work)}</span>
          </span>
          <span className="work-state">
            {work.foreground && (
              <span className="step-pill quiet-pill">{activity.inFront}</span>
            )}
            {work.spared && (
              <span className="step-pill quiet-pill">{activity.spared}</span>
            )}
            {work.relieved > 0 && (
              <span className="step-pill quiet-pill">{activity.relieved}</span>
            )}
            <UI_StepPill step={work.step} />
          </span>
          <span className="work-cpu">
            <span className="cpu-meter">
              <span
                className="cpu-meter-bar"
                style={{ "--cpu": Math.min(FULL_METER, cpu) } as CSSProperties}
              />
            </span>
            <span className="cpu-value">{common.percent(cpu)}</span>
          </span>
        </button>
        {menu && (
          <UI_WorkMenu
            work={work}
            gone={gone}
            onError={onError}
            onMenu={onMenu}
          />
        )}
      </div>
      {open && <WorkDetails work={work} />}
    </li>
  );
}

function WorkDetails({ work }: { work: work_t }) {
  const { rules, lanes, activity, common } = UI_Texts;
  return (
    <dl className="work-more">
      <dt>{rules.title}</dt>
      <dd>
        {work.rule ? `${lanes[work.lane]} · ${work.rule}` : lanes[work.lane]}
      </dd>
      <dt>{activity.memory}</dt>
      <dd>{common.mb(UI_Finite(work.memoryMb))}</dd>
      <dt>{activity.command}</dt>
      <dd className="mono selectable">{work.command}</dd>
      {work.relieved > 0 && (
        <>
          <dt>{activity.relief}</dt>
          <dd>{activity.reliefText(work.relieved)}</dd>
        </>
      )}
    </dl>
  );
}

/** Writes through the web view's clipboard; a failure is ignored. */
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Some web views offer the clipboard only to a copy command inside a user gesture.
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    try {
      document.execCommand("copy");
    } catch {
      // Nothing to tell the person: copying is best effort.
    }
    area.remove();
  }
}

type workMenuProps_t = {
  work: work_t;
  gone?: boolean;
  onError?: (text: string) => void;
  onMenu?: (id: string, open: boolean) => void;
};

// What the menu shows and sends: a group's CPU and memory, which change with every snapshot,
// leave it as it is.
const menuOf = ({ cpu: _cpu, memoryMb: _memory, ...rest }: work_t) => rest;

export const UI_WorkMenu = memo(
  WorkMenu,
  (before, now) =>
    UI_SameValue(menuOf(before.work), menuOf(now.work)) &&
    before.gone === now.gone &&
    before.onError === now.onError &&
    before.onMenu === now.onMenu,
);

function WorkMenu({ work, gone, onError, onMenu }: workMenuProps_t) {
  const settings = UI_Store((s) => s.settings);
  const setSettings = UI_Store((s) => s.Settings);
  const runner = UI_Run(async (call: () => Promise<unknown>) => {
    try {
      await call();
    } catch (failure) {
      onError?.(UI_ErrorText(failure));
    }
  });
  const { activity, lanes } = UI_Texts;
  const isFocusApp = settings !== null && settings.focusApps.includes(work.exe);
  const focusItem =
    (work.lane === "untouched" || isFocusApp) && work.kind !== "system";
  const saving =
    (call: () => Promise<Parameters<typeof setSettings>[0]>) => () =>
      void runner.run(async () => setSettings(await call()));

  return (
    <DropdownMenu.Root
      modal={false}
      onOpenChange={(open) => onMenu?.(work.id, open)}
    >
      <DropdownMenu.Trigger asChild disabled={runner.busy || gone}>
        <button
          type="button"
          className="menu-more"
          aria-label={activity.more(work.title)}
        >
          <Ellipsis aria-hidden="true" size={16} />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          className="menu"
          side="bottom"
          align="end"
          sideOffset={MENU_OFFSET}
          collisionPadding={MENU_EDGE}
        >
          <DropdownMenu.Item
            className="menu-item"
            onSelect={() =>
              void runner.run(() =>
                UI_Commands.govSpareF(work.id, !work.spared),
              )
            }
          >
            {work.spared ? (
              <Play aria-hidden="true" size={15} />
            ) : (
              <Hand aria-hidden="true" size={15} />
            )}
            {work.spared ? activity.unspare : activity.spare}
          </DropdownMenu.Item>
          {focusItem && (
            <DropdownMenu.Item
              className="menu-item"
              onSelect={saving(() =>
                isFocusApp
                  ? UI_Commands.sUnfocusAppF(work.exe)
                  : UI_Commands.sFocusAppF(work.id),
              )}
            >
              <Crosshair aria-hidden="true" size={15} />
              {isFocusApp ? activity.unfocusApp : activity.focusApp}
              {isFocusApp && (
                <Check className="menu-tick" aria-hidden="true" size={15} />
              )}
            </DropdownMenu.Item>
          )}
          <DropdownMenu.Separator className="menu-sep" />
          <DropdownMenu.Group>
            <DropdownMenu.Label className="menu-group-head">
              {activity.always}
            </DropdownMenu.Label>
            {UI_Lanes.map((lane: lane_t) => (
              <DropdownMenu.Item
                key={lane}
                className="menu-item"
                onSelect={saving(() => UI_Commands.ruAlwaysF(work.id, lane))}
              >
                <UI_LaneIcon lane={lane} />
                {activity.alwaysLane(lanes[lane])}
                {work.lane === lane && (
                  <Check className="menu-tick" aria-hidden="true" size={15} />
                )}
              </DropdownMenu.Item>
            ))}
          </DropdownMenu.Group>
          <DropdownMenu.Separator className="menu-sep" />
          <DropdownMenu.Item
            className="menu-item"
            onSelect={() => void copyText(work.command)}
          >
            <Copy aria-hidden="true" size={15} />
            {activity.copy}
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
