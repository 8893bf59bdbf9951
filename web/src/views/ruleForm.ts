// The rule sheet's fields and the rule they make. The page checks nothing
// itself: the application cleans the rule and refuses what it cannot use.

import type { kind_t, lane_t, rule_t } from "../lib/channel";

export type ruleFields_t = {
  name: string;
  program: string;
  words: string;
  lane: lane_t;
  children: boolean;
};

/** The template of a new rule. */
export const UI_NewRule: rule_t = {
  id: "",
  name: "",
  exe: [],
  args: [],
  any: [],
  lane: "responsive",
  kind: "other",
  children: true,
  agent: false,
  family: "yours",
  builtin: false,
};

export function ruleFields(rule: rule_t): ruleFields_t {
  return {
    name: rule.name,
    program: rule.exe.join(", "),
    words: rule.args.join(" "),
    lane: rule.lane,
    children: rule.children,
  };
}

export function splitPrograms(text: string): string[] {
  return text
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "");
}

export function splitWords(text: string): string[] {
  return text.split(/\s+/).filter((w) => w !== "");
}

/** Responsive work is named a server, background work a build; other lanes keep the kind. */
export function kindForLane(lane: lane_t, kind: kind_t): kind_t {
  if (lane === "responsive") return "server";
  if (lane === "background") return "build";
  return kind;
}

/** The rule to save: the starting rule with the sheet's fields; id, any and the rest pass unchanged. */
export function ruleFromFields(start: rule_t, f: ruleFields_t): rule_t {
  return {
    ...start,
    name: f.name,
    exe: splitPrograms(f.program),
    args: splitWords(f.words),
    lane: f.lane,
    kind: kindForLane(f.lane, start.kind),
    children: f.children,
  };
}
