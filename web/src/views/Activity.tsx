import { useState } from "react";
import { Inbox } from "lucide-react";
import type { work_t } from "../lib/channel";
import { UI_useHold } from "../lib/hold";
import { UI_useSame } from "../lib/same";
import { UI_Store } from "../lib/store";
import { UI_Texts } from "../lib/texts";
import { Com_Unreachable } from "../lib/unreachable";
import { UI_WorkRow } from "./WorkRow";
import { UI_Alert } from "../ui/Alert";
import { UI_Empty } from "../ui/Empty";
import { UI_Segmented } from "../ui/Segmented";
import { UI_Legend } from "../ui/StepPill";

export type ActivityFilter = "all" | "steered" | "responsive";

export function selectWork(
  work: readonly work_t[],
  filter: ActivityFilter,
): readonly work_t[] {
  switch (filter) {
    case "all":
      return work;
    case "steered":
      return work.filter((w) => w.step !== "normal");
    case "responsive":
      return work.filter((w) => w.lane === "responsive");
    default:
      return Com_Unreachable(filter);
  }
}

export function UI_Activity() {
  const work = UI_Store(UI_useSame((s) => s.snapshot?.work));
  const [filter, setFilter] = useState<ActivityFilter>("all");
  const [error, setError] = useState<string | null>(null);
  const { activity, common } = UI_Texts;
  const all = work ?? [];
  const hold = UI_useHold(
    selectWork(all, filter),
    (id) => all.find((w) => w.id === id),
    (w) => w.id,
  );
  const options = [
    { value: "all" as const, label: activity.all },
    { value: "steered" as const, label: activity.steered },
    { value: "responsive" as const, label: activity.responsive },
  ];
  return (
    <div className="page">
      <div className="page-head">
        <div className="page-head-text">
          <h1 className="page-title">{activity.title}</h1>
          <p className="page-lede">
            {activity.lede} <UI_Legend />
          </p>
        </div>
        <UI_Segmented
          options={options}
          value={filter}
          onChange={setFilter}
          label={activity.title}
        />
      </div>
      {error !== null && (
        <UI_Alert
          title={common.cantSave}
          message={error}
          action={common.done}
          onAction={() => setError(null)}
        />
      )}
      <section className="panel">
        {hold.rows.length === 0 ? (
          <UI_Empty
            icon={<Inbox />}
            title={activity.empty}
            text={
              filter === "steered" ? activity.emptySteered : activity.emptyText
            }
          />
        ) : (
          <ul className="work-list" ref={hold.ref}>
            {hold.rows.map(({ item, gone }) => (
              <UI_WorkRow
                key={item.id}
                work={item}
                gone={gone}
                menu
                onMenu={hold.onMenu}
                onError={setError}
              />
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
