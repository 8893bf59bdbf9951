import { describe, expect, it } from "vitest";
import { reserveChoices } from "./reserve";
import type { kind_t, lane_t } from "../lib/channel";
import {
  UI_NewRule,
  ruleFields,
  ruleFromFields,
  type ruleFields_t,
} from "./ruleForm";

describe("reserve choices", () => {
  it.each([
    [1, [0]],
    [2, [0, 1]],
    [4, [0, 1, 2]],
    [6, [0, 1, 2, 4]],
    [8, [0, 1, 2, 4, 6]],
    [9, [0, 1, 2, 4, 6, 8]],
    [64, [0, 1, 2, 4, 6, 8]],
  ])("%d CPUs offer %j", (cores, offered) => {
    expect(reserveChoices(8, cores)).toEqual(offered);
  });

  it("never offers more than the application keeps", () => {
    expect(reserveChoices(2, 16)).toEqual([0, 1, 2]);
  });
});

describe("rule sheet", () => {
  const fields = (f: Partial<ruleFields_t>): ruleFields_t => ({
    ...ruleFields(UI_NewRule),
    ...f,
  });

  it.each([
    [" Node , ,api ", ["Node", "api"]],
    ["", []],
    ["*.test", ["*.test"]],
    [",,", []],
  ])("program field %j sends exe %j", (program, exe) => {
    expect(ruleFromFields(UI_NewRule, fields({ program })).exe).toEqual(exe);
  });

  it.each([
    ["serve  --port", ["serve", "--port"]],
    ["", []],
    ["\tdev\n run ", ["dev", "run"]],
  ])("words field %j sends args %j", (words, args) => {
    expect(ruleFromFields(UI_NewRule, fields({ words })).args).toEqual(args);
  });

  it.each([
    ["other", "responsive", "server"],
    ["other", "flexible", "other"],
    ["other", "untouched", "other"],
    ["other", "background", "build"],
    ["test", "background", "build"],
    ["test", "flexible", "test"],
  ] as [kind_t, lane_t, kind_t][])(
    "a %s rule saved in %s is of kind %s",
    (kind, lane, sent) => {
      const start = { ...UI_NewRule, kind };
      expect(ruleFromFields(start, fields({ lane: lane as lane_t })).kind).toBe(
        sent,
      );
    },
  );

  it("keeps an edited rule's id, any words and family, and the name as typed", () => {
    const start = {
      ...UI_NewRule,
      id: "yours.12",
      any: ["dev"],
      exe: ["npm"],
      lane: "flexible" as lane_t,
    };
    const out = ruleFromFields(start, {
      ...ruleFields(start),
      name: " Web dev ",
    });
    expect(out).toMatchObject({
      id: "yours.12",
      any: ["dev"],
      exe: ["npm"],
      name: " Web dev ",
      family: "yours",
    });
  });

  it("opens its fields from the rule", () => {
    const rule = {
      ...UI_NewRule,
      exe: ["api", "node"],
      args: ["serve", "--port"],
      children: false,
    };
    expect(ruleFields(rule)).toEqual({
      name: "",
      program: "api, node",
      words: "serve --port",
      lane: "responsive",
      children: false,
    });
  });
});
