import { UI_Run } from "../lib/run";
import { useState, type FormEvent } from "react";
import { UI_Commands, type lane_t, type rule_t } from "../lib/channel";
import { UI_Lanes, UI_Store } from "../lib/store";
import { UI_Texts } from "../lib/texts";
import {
  UI_NewRule,
  ruleFields,
  ruleFromFields,
  type ruleFields_t,
} from "./ruleForm";
import { UI_Alert } from "../ui/Alert";
import { UI_Segmented } from "../ui/Segmented";
import { UI_Sheet } from "../ui/Sheet";
import { UI_Switch } from "../ui/Switch";

export function UI_RuleSheet({
  rule,
  open,
  onClose,
}: {
  rule: rule_t | null;
  open: boolean;
  onClose: () => void;
}) {
  const start = rule ?? UI_NewRule;
  const [fields, setFields] = useState<ruleFields_t>(() => ruleFields(start));
  const setSettings = UI_Store((s) => s.Settings);
  const save = UI_Run(async (f: ruleFields_t) => {
    setSettings(await UI_Commands.ruSaveF(ruleFromFields(start, f)));
    onClose();
  });
  const { ruleSheet, lanes, common } = UI_Texts;
  const set = (change: Partial<ruleFields_t>) =>
    setFields({ ...fields, ...change });
  function submit(e: FormEvent) {
    e.preventDefault();
    void save.run(fields);
  }
  const laneOptions = UI_Lanes.map((l: lane_t) => ({
    value: l,
    label: lanes[l],
  }));
  return (
    <UI_Sheet
      open={open}
      onOpenChange={(open) => !open && onClose()}
      busy={save.busy}
      title={rule ? ruleSheet.editTitle : ruleSheet.newTitle}
      description={ruleSheet.desc}
    >
      <form className="sheet-form" onSubmit={submit}>
        <label htmlFor="rule-name">{ruleSheet.name}</label>
        <input
          id="rule-name"
          className="field"
          value={fields.name}
          placeholder={ruleSheet.namePlace}
          onChange={(e) => set({ name: e.target.value })}
        />
        <label htmlFor="rule-exe">{ruleSheet.program}</label>
        <input
          id="rule-exe"
          className="field mono"
          spellCheck={false}
          value={fields.program}
          placeholder={ruleSheet.programPlace}
          onChange={(e) => set({ program: e.target.value })}
        />
        <p className="field-hint">{ruleSheet.programHint}</p>
        <label htmlFor="rule-words">{ruleSheet.words}</label>
        <input
          id="rule-words"
          className="field mono"
          spellCheck={false}
          value={fields.words}
          placeholder={ruleSheet.wordsPlace}
          onChange={(e) => set({ words: e.target.value })}
        />
        <p className="field-hint">{ruleSheet.wordsHint}</p>
        <span className="field-label">{ruleSheet.lane}</span>
        <UI_Segmented
          options={laneOptions}
          value={fields.lane}
          onChange={(lane: lane_t) => set({ lane })}
          label={ruleSheet.lane}
          small
          full
        />
        <p className="field-hint">{lanes[`${fields.lane}Text`]}</p>
        <div className="sheet-switch">
          <div>
            <div className="field-label">{ruleSheet.children}</div>
            <p className="field-hint">{ruleSheet.childrenHint}</p>
          </div>
          <UI_Switch
            on={fields.children}
            label={ruleSheet.children}
            busy={false}
            onChange={(children) => set({ children })}
          />
        </div>
        {save.error !== null && (
          <UI_Alert title={common.cantSave} message={save.error} />
        )}
        <div className="sheet-buttons">
          <button
            type="button"
            className="btn"
            disabled={save.busy}
            onClick={onClose}
          >
            {common.cancel}
          </button>
          <button type="submit" className="btn primary" disabled={save.busy}>
            {common.save}
          </button>
        </div>
      </form>
    </UI_Sheet>
  );
}
