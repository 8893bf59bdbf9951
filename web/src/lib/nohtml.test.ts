import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "vitest";

// Text from the program (process titles, commands, rule names) may hold markup or line
// separators; the page only ever puts it in as text. No source may write HTML from a string.
const RAW_HTML =
  /dangerouslySetInnerHTML|\.innerHTML\s*=|outerHTML|insertAdjacentHTML|document\.write|createContextualFragment/;

function sources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    const isTest = /\.test\.tsx?$/.test(entry.name);
    return /\.tsx?$/.test(entry.name) && !isTest ? [path] : [];
  });
}

test("no page source writes raw HTML", () => {
  // Tests run from web/.
  const files = sources("src");
  expect(files.length).toBeGreaterThan(10);
  const offenders = files.filter((f) => RAW_HTML.test(readFileSync(f, "utf8")));
  expect(offenders).toEqual([]);
});
