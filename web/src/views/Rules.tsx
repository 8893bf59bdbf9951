import { UI_Run } from "../lib/run";
import { useEffect, useRef, useState } from "react";
import { Pencil, Plus, Trash2 } from "lucide-react";
import {
  UI_Commands,
  type family_t,
  type policy_t,
  type rule_t,
  type settings_t,
} from "../lib/channel";
import { UI_Store } from "../lib/store";
import { UI_Texts } from "../lib/texts";
import { UI_RuleSheet } from "./RuleSheet";
import "./views.css";
import { UI_Alert } from "../ui/Alert";
import { UI_Info } from "../ui/Info";
import { UI_StepPill } from "../ui/StepPill";
import { UI_Switch } from "../ui/Switch";
import { UI_KindIcon, UI_LaneIcon } from "../ui/icons";

/**
 * The sheet for a new rule (null) or the user's rule being edited; it stays drawn while closed
 * until its closing animation ends. Each opening counts up, so the sheet starts afresh.
 */
type sheet_t = { rule: rule_t | null; open: boolean; count: number };

/** The families in the order each first occurs in the table, with their rules. */
export function familyGroups(
  builtin: readonly rule_t[],
): [family_t, rule_t[]][] {
  const groups = new Map<family_t, rule_t[]>();
  for (const r of builtin) {
    const list = groups.get(r.family);
    if (list) list.push(r);
    else groups.set(r.family, [r]);
  }
  return [...groups];
}

/** The rule's one-line description. */
export function UI_RuleLine(rule: rule_t): string {
  const { rules } = UI_Texts;
  const parts: string[] = [];
  if (rule.exe.length > 0) parts.push(rules.program(rule.exe));
  if (rule.args.length > 0) parts.push(rules.withWords(rule.args));
  if (rule.any.length > 0) parts.push(rules.withAny(rule.any));
  const words = rule.exe.length + rule.args.length + rule.any.length;
  if (rule.agent && words === 0) parts.push(rules.byMarks);
  if (rule.agent) parts.push(rules.agentNote);
  else if (rule.children) parts.push(rules.children);
  return parts.join(" · ");
}

export function UI_Rules() {
  const settings = UI_Store((s) => s.settings);
  const constants = UI_Store((s) => s.constants);
  const setSettings = UI_Store((s) => s.Settings);
  const [sheet, setSheet] = useState<sheet_t | null>(null);
  const openSheet = (rule: rule_t | null) =>
    setSheet({ rule, open: true, count: (sheet?.count ?? 0) + 1 });
  const runner = UI_Run(async (call: () => Promise<settings_t>) =>
    setSettings(await call()),
  );
  const yours = useRef<HTMLElement>(null);
  // The place of a rule being removed: once it has gone, the focus goes to the row that took its
  // place (or the one above it, or the panel's title), not to the page's body.
  const removing = useRef<number | null>(null);
  useEffect(() => {
    const at = removing.current;
    removing.current = null;
    if (at === null || !yours.current) return;
    const buttons =
      yours.current.querySelectorAll<HTMLElement>(".icon-btn.danger");
    const next = buttons[Math.min(at, buttons.length - 1)];
    (next ?? yours.current.querySelector<HTMLElement>(".panel-title"))?.focus();
  }, [settings]);
  const remove = (id: string, at: number) =>
    void runner.run(async () => {
      const answer = await UI_Commands.ruRemoveF(id);
      removing.current = at;
      return answer;
    });
  if (!settings) return null;
  const { rules, common } = UI_Texts;
  const isOn = (id: string) => !settings.off.includes(id);
  const onSwitch = (id: string) => (on: boolean) =>
    void runner.run(() => UI_Commands.ruSwitchF(id, on));
  return (
    <div className="page">
      <div className="page-head">
        <div className="page-head-text">
          <div className="title-row">
            <h1 className="page-title">{rules.title}</h1>
            <UI_Info title={rules.orderInfoTitle} info={rules.orderInfo} />
          </div>
          <p className="page-lede">{rules.lede}</p>
        </div>
        <button
          type="button"
          className="btn primary"
          onClick={() => openSheet(null)}
        >
          <Plus aria-hidden="true" size={16} />
          {rules.add}
        </button>
      </div>
      {runner.error !== null && (
        <UI_Alert title={common.cantSave} message={runner.error} />
      )}
      <UI_LanesTable />
      <section className="panel" ref={yours}>
        <h2 className="panel-title" tabIndex={-1}>
          {rules.yours}
        </h2>
        {settings.rules.length === 0 ? (
          <p className="panel-text">{rules.yoursEmpty}</p>
        ) : (
          <ul className="rule-list">
            {settings.rules.map((r, i) => (
              <UI_RuleRow
                key={`${r.id}.${i}`}
                rule={r}
                on={isOn(r.id)}
                busy={runner.busy}
                onSwitch={onSwitch(r.id)}
                onEdit={() => openSheet(r)}
                onRemove={() => remove(r.id, i)}
              />
            ))}
          </ul>
        )}
      </section>
      <section className="panel">
        <h2 className="panel-title">{rules.builtin}</h2>
        {familyGroups(constants?.builtin ?? []).map(([family, list]) => (
          <div key={family} className="family">
            <h3 className="family-title">{rules.families[family]}</h3>
            <ul className="rule-list">
              {list.map((r) => (
                <UI_RuleRow
                  key={r.id}
                  rule={r}
                  on={isOn(r.id)}
                  busy={runner.busy}
                  onSwitch={onSwitch(r.id)}
                />
              ))}
            </ul>
          </div>
        ))}
      </section>
      {sheet && (
        <UI_RuleSheet
          key={sheet.count}
          rule={sheet.rule}
          open={sheet.open}
          onClose={() => setSheet((s) => s && { ...s, open: false })}
        />
      )}
    </div>
  );
}

export function UI_LanesTable() {
  const policy = UI_Store((s) => s.constants?.policy) ?? [];
  const { rules, focus } = UI_Texts;
  return (
    <section className="panel">
      <h2 className="panel-title">{rules.lanesTitle}</h2>
      <table className="policy">
        <thead>
          <tr>
            <th scope="col">
              <span className="sr-only">{rules.lanesTitle}</span>
            </th>
            <th scope="col">{rules.atCalm}</th>
            <th scope="col">{rules.atBusy}</th>
            <th scope="col">{rules.atStrained}</th>
            <th scope="col">
              {rules.atFocus}{" "}
              <UI_Info title={focus.infoTitle} info={focus.info} />
            </th>
          </tr>
        </thead>
        <tbody>
          {policy.map((row) => (
            <PolicyRow
              key={row.yours ? `${row.lane}.yours` : row.lane}
              row={row}
            />
          ))}
        </tbody>
      </table>
    </section>
  );
}

function PolicyRow({ row }: { row: policy_t }) {
  const { rules, lanes } = UI_Texts;
  const name = row.yours ? rules.yoursLane : lanes[row.lane];
  const text = row.yours ? rules.yoursText : lanes[`${row.lane}Text`];
  return (
    <tr>
      <th scope="row">
        <div className="policy-lane">
          <span className={`work-icon lane-${row.lane}`}>
            <UI_LaneIcon lane={row.lane} />
          </span>
          <span>
            <span className="policy-name">{name}</span>
            <span className="policy-text">{text}</span>
          </span>
        </div>
      </th>
      {([row.calm, row.busy, row.strained, row.focus] as const).map(
        (step, i) => (
          <td key={i} className="step-cell">
            {step === "normal" ? (
              <span className="step-none">{UI_Texts.steps.normal}</span>
            ) : (
              <UI_StepPill step={step} />
            )}
          </td>
        ),
      )}
    </tr>
  );
}

type ruleRowProps_t = {
  rule: rule_t;
  on: boolean;
  busy: boolean;
  onSwitch: (on: boolean) => void;
  onEdit?: () => void;
  onRemove?: () => void;
};

export function UI_RuleRow({
  rule,
  on,
  busy,
  onSwitch,
  onEdit,
  onRemove,
}: ruleRowProps_t) {
  const { rules, lanes, common } = UI_Texts;
  return (
    <li className={`rule-row${on ? "" : " off"}`}>
      {rule.agent ? (
        <span className="work-icon lane-agent">
          <UI_KindIcon kind="agent" />
        </span>
      ) : (
        <span className={`work-icon lane-${rule.lane}`}>
          <UI_LaneIcon lane={rule.lane} />
        </span>
      )}
      <div className="rule-text">
        <div className="rule-name">
          <span className="rule-title">{rule.name}</span>{" "}
          <span className="lane-tag">{lanes[rule.lane]}</span>
        </div>
        <div className="rule-sub">{UI_RuleLine(rule)}</div>
      </div>
      {onEdit && (
        <button
          type="button"
          className="icon-btn"
          aria-label={rules.edit(rule.name)}
          onClick={onEdit}
        >
          <Pencil aria-hidden="true" size={15} />
        </button>
      )}
      {onRemove && (
        <button
          type="button"
          className="icon-btn danger"
          aria-label={`${common.remove} ${rule.name}`}
          onClick={onRemove}
        >
          <Trash2 aria-hidden="true" size={15} />
        </button>
      )}
      <UI_Switch
        on={on}
        label={rules.switchLabel(rule.name)}
        busy={busy}
        onChange={onSwitch}
      />
    </li>
  );
}
