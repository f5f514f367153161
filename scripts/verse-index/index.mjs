// Builds the verse index that the console's quote matcher compares spoken
// fragments with: "verse-index.json" (references and labels) and
// "verse-index.bin" (one unit vector per verse) in web/public, so the next
// page build embeds them.
//
//   node scripts/verse-index [--bible FILE]       build with the real model (needs the model host)
//   node scripts/verse-index --check [--dir DIR]  check the files in web/public (or DIR)
//   node scripts/verse-index --synthetic --out DIR [--count N]
//        a full-size stand-in index for benchmarks, under other names and never in web/public
//
// The rows come from the same library, model revision, quantisation, pooling
// and normalisation as the console's embedding worker (read from
// web/src/embed/protocol.ts), one row per verse in canonical order.
import { existsSync, mkdirSync, readFileSync, realpathSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { buildIndex, checkIndex, readIndex, versesOf, writeIndex } from "./lib.mjs";
import { standinEmbed } from "./standin.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../..");
const web = join(repo, "web");
const publicDir = join(web, "public");
const VERSES = 31102;
export const SYNTHETIC = { json: "synthetic-verse-index.json", bin: "synthetic-verse-index.bin" };

function arg(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

// The worker's model settings, read from its own source so the two agree.
function workerModel() {
  const text = readFileSync(join(web, "src/embed/protocol.ts"), "utf8");
  const read = (name) => {
    const m = new RegExp(`export const ${name} = "([^"]+)";`).exec(text);
    if (!m) throw new Error(`web/src/embed/protocol.ts has no ${name}`);
    return m[1];
  };
  return { id: read("MODEL_ID"), revision: read("MODEL_REVISION"), dtype: read("MODEL_DTYPE"), host: read("MODEL_HOST") };
}

async function realEmbedder() {
  const require = createRequire(join(web, "package.json"));
  const lib = await import(pathToFileURL(require.resolve("@huggingface/transformers")).href);
  const { env, pipeline } = lib.pipeline ? lib : lib.default;
  const model = workerModel();
  env.allowLocalModels = false;
  env.remoteHost = model.host;
  env.remotePathTemplate = "{model}/resolve/{revision}/";
  console.log(`model ${model.id} at ${model.revision} (${model.dtype}) from ${model.host}`);
  const extractor = await pipeline("feature-extraction", model.id, { revision: model.revision, dtype: model.dtype });
  return async (texts) => {
    const out = await extractor(texts, { pooling: "mean", normalize: true });
    const [n, dim] = out.dims;
    return Array.from({ length: n }, (_, i) => out.data.subarray(i * dim, (i + 1) * dim));
  };
}

function progress(done, total) {
  if (done === total || done % 2048 < 64) process.stdout.write(`\r${done} / ${total} verses`);
  if (done === total) process.stdout.write("\n");
}

function report(problems, where) {
  if (problems.length > 0) {
    console.error(`${where}: not a sound verse index:\n  ${problems.join("\n  ")}`);
    process.exit(1);
  }
  console.log(`${where}: sound`);
}

async function main() {
  const biblePath = arg("--bible") ?? join(process.env.KVR_BIBLES_DIR ?? join(repo, "../shared/bibles"), "kjv.json");
  if (process.argv.includes("--check")) {
    const dir = resolve(arg("--dir") ?? publicDir);
    const { json, bin } = readIndex(dir);
    report(checkIndex(json, bin, { count: VERSES }), dir);
    return;
  }
  const verses = versesOf(JSON.parse(readFileSync(biblePath, "utf8")));
  if (process.argv.includes("--synthetic")) {
    const out = arg("--out");
    if (!out) throw new Error("--synthetic needs --out DIR");
    mkdirSync(out, { recursive: true });
    if (existsSync(publicDir) && realpathSync(out) === realpathSync(publicDir)) {
      throw new Error("a synthetic index never goes into web/public");
    }
    const count = Number(arg("--count") ?? verses.length);
    const part = verses.slice(0, count);
    const index = await buildIndex(part, (texts) => texts.map(standinEmbed), { batch: 1024 });
    writeIndex(out, index, SYNTHETIC);
    report(checkIndex(index.json, index.bin, { count: part.length }), join(out, SYNTHETIC.json));
    return;
  }
  if (verses.length !== VERSES) throw new Error(`${biblePath} holds ${verses.length} verses, not ${VERSES}`);
  const embed = await realEmbedder();
  const index = await buildIndex(verses, embed, { batch: 64, onProgress: progress });
  // Checked before it replaces anything.
  report(checkIndex(index.json, index.bin, { count: VERSES }), "the new index");
  writeIndex(publicDir, index);
  const written = readIndex(publicDir);
  report(checkIndex(written.json, written.bin, { count: VERSES }), publicDir);
}

main().catch((e) => {
  console.error(`verse-index: ${e instanceof Error ? e.message : String(e)}`);
  process.exit(1);
});
