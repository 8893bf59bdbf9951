// Builds the page into a temporary folder and checks that its one script stays under 200 KB
// once compressed with Brotli, as the program embeds it.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { build } from "vite";

const LIMIT = 200 * 1024;

const out = mkdtempSync(join(tmpdir(), "dorv-page-"));
try {
  await build({ logLevel: "error", build: { outDir: out, emptyOutDir: true } });
  const scripts = readdirSync(join(out, "assets")).filter((f) =>
    f.endsWith(".js"),
  );
  if (scripts.length !== 1)
    throw new Error(`expected one script, found ${scripts.length}`);
  const plain = readFileSync(join(out, "assets", scripts[0]));
  const packed = brotliCompressSync(plain, {
    params: { [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY },
  });
  console.log(
    `page script: ${plain.length} bytes, ${packed.length} compressed (limit ${LIMIT})`,
  );
  if (packed.length >= LIMIT) process.exitCode = 1;
} finally {
  rmSync(out, { recursive: true, force: true });
}
