import { readFileSync } from "node:fs";
import { expect, test } from "vitest";
import { UI_WaveLine } from "./Art";
import { UI_SafeId } from "./Mark";
import { UI_Spring, UI_SpringDuration, UI_SpringEasing } from "./spring";

test.each(["«r0»", ":r1:", "_r_2_", "r3"])(
  "a React id %s becomes a plain id a url() reference takes",
  (id) => expect(UI_SafeId(id)).toMatch(/^[A-Za-z0-9_-]+$/),
);

test("a wave line is twice the picture wide, a crest and a trough every 60", () => {
  const d = UI_WaveLine(90, 8);
  expect(d.startsWith("M0 90Q15 82 30 90T60 90")).toBe(true);
  expect(d.endsWith("T480 90")).toBe(true);
  expect(d.match(/T/g)).toHaveLength(8);
});

test("the style sheet moves things with the page's spring", () => {
  // Tests run from web/. The sheet may wrap the curve over lines: compare without white space.
  const bare = (text: string) => text.replace(/\s+/g, "");
  const tokens = bare(readFileSync("src/look/tokens.css", "utf8"));
  expect(tokens).toContain(bare(`--spring: ${UI_SpringEasing(UI_Spring)};`));
  expect(tokens).toContain(`--spring-time:${UI_SpringDuration(UI_Spring)}ms;`);
});
