import { memo } from "react";
import type { step_t } from "../lib/channel";
import { UI_StepTip, UI_Texts } from "../lib/texts";
import { UI_Info } from "./Info";
import { UI_Tip } from "./Tip";

// A work row at normal shows no pill. Drawn again only when the step changes, not with each
// snapshot that redraws its row.
export const UI_StepPill = memo(StepPill);

function StepPill({ step }: { step: step_t }) {
  if (step === "normal") return null;
  return (
    <UI_Tip label={UI_StepTip(step)} side="top">
      <span className={`step-pill tint step-${step}`} tabIndex={0}>
        {UI_Texts.steps[step]}
      </span>
    </UI_Tip>
  );
}

const LEGEND_STEPS = ["lowered", "quiet", "fenced"] as const;

export function UI_Legend() {
  const { steps, overview } = UI_Texts;
  return (
    <UI_Info title={overview.legend}>
      <div className="legend-list">
        {LEGEND_STEPS.map((step) => (
          <div className="legend-row" key={step}>
            <span className={`step-pill tint step-${step}`}>{steps[step]}</span>
            <span>{steps[`${step}Text`]}</span>
          </div>
        ))}
      </div>
    </UI_Info>
  );
}
