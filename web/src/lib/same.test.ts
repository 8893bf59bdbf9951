import { expect, it } from "vitest";
import { UI_SameValue } from "./same";

it.each([
  ["equal numbers", 1, 1, true],
  ["NaN and NaN", NaN, NaN, true],
  ["different numbers", 1, 2, false],
  ["null and undefined", null, undefined, false],
  ["null and an object", null, {}, false],
  [
    "equal nested records",
    { a: [1, { b: "x" }] },
    { a: [1, { b: "x" }] },
    true,
  ],
  [
    "a nested difference",
    { a: [1, { b: "x" }] },
    { a: [1, { b: "y" }] },
    false,
  ],
  [
    "a missing key against an undefined one",
    { a: 1 },
    { a: 1, b: undefined },
    false,
  ],
  ["other keys, as many", { a: undefined }, { b: undefined }, false],
  ["arrays of other lengths", [1, 2], [1, 2, 3], false],
  ["an array and a record with its keys", [1], { 0: 1 }, false],
  ["a number and its text", 1, "1", false],
])("%s", (_, a, b, same) => {
  expect(UI_SameValue(a, b)).toBe(same);
  expect(UI_SameValue(b, a)).toBe(same);
});
