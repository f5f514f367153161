import { describe, expect, it } from "vitest";
import { checkEntries, checkPage, expectedEntries, firstLoad } from "../../scripts/dist-report.mjs";

// The page build must hold exactly the files the program embeds.
describe("the page build's entries", () => {
  const good = [
    "assets/main-DZvmyYmY.js",
    "assets/main-DFWI7m-v.css",
    "assets/output-BhMv_TKO.js",
    "assets/output-D0PhRqxN.css",
    "assets/slides-Dq5-6tjP.js",
    "assets/boot-Tz1uMx0a.js",
    "assets/boot-gEowHqCQ.css",
    "assets/consoleMain-Kp2wQx9L.js",
    "assets/outputMain-Rb7nVc3E.js",
    "assets/laterTabs-Qw3rTy12.js",
    "index.html",
    "logo.svg",
    "output.html",
    "assets/embed-worker-CENro9KU.js",
    "assets/ort-wasm-simd-threaded.jsep-B0T3yYHD.wasm",
    "assets/import-worker-Zx9_Ab-1.js",
  ];
  const expected = expectedEntries(["logo.svg"]);

  it.each<[string, string[], string[]]>([
    ["exactly the entries", good, []],
    ["a chunk of its own", [...good, "assets/index-AbCdEfGh.js"], ["unexpected assets/index-AbCdEfGh.js"]],
    ["a style sheet missing", good.filter((f) => f !== "assets/boot-gEowHqCQ.css"), ["missing assets/boot-<hash>.css"]],
    ["the console inside its first script", good.filter((f) => !f.startsWith("assets/consoleMain-")), ["missing assets/consoleMain-<hash>.js"]],
    ["a style sheet for the shared module", [...good, "assets/slides-gEowHqCQ.css"], ["unexpected assets/slides-gEowHqCQ.css"]],
    ["two shared modules", [...good, "assets/slides-XXXXXXXX.js"], ["more than one assets/slides-<hash>.js: assets/slides-Dq5-6tjP.js, assets/slides-XXXXXXXX.js"]],
    ["the later tabs inside the console's first load", good.filter((f) => !f.startsWith("assets/laterTabs-")), ["missing assets/laterTabs-<hash>.js"]],
    ["a public asset missing", good.filter((f) => f !== "logo.svg"), ["missing logo.svg"]],
    ["the worker without its runtime", good.filter((f) => !f.endsWith(".wasm")), ["missing assets/ort-wasm-simd-threaded.jsep-<hash>.wasm"]],
    ["song import without its worker", good.filter((f) => !f.includes("import-worker")), ["missing assets/import-worker-<hash>.js"]],
    ["the runtime without the worker", good.filter((f) => !f.includes("embed-worker")), ["missing assets/embed-worker-<hash>.js"]],
  ])("%s", (_name, files, problems) => {
    expect(checkEntries(files, expected)).toEqual(problems);
  });

  it("reads what a page loads first", () => {
    const html = `<script type="module" crossorigin src="/assets/main-A.js"></script>
      <link rel="modulepreload" crossorigin href="/assets/slides-B.js">
      <link rel="stylesheet" crossorigin href="/assets/slides-C.css">
      <link rel="stylesheet" crossorigin href="/assets/main-D.css">`;
    expect(firstLoad(html)).toEqual({
      scripts: ["assets/main-A.js", "assets/slides-B.js"],
      styles: ["assets/slides-C.css", "assets/main-D.css"],
    });
  });

  it.each<[string, string, string[]]>([
    ["a page without hints", `<script type="module" crossorigin src="/assets/main-A.js"></script>`, []],
    [
      "a page preloading a module",
      `<script type="module" crossorigin src="/assets/main-A.js"></script>
      <link rel="modulepreload" crossorigin href="/assets/boot-B.js">`,
      ["index.html preloads assets/boot-B.js, which the view would fetch twice"],
    ],
  ])("%s", (_name, html, problems) => {
    expect(checkPage("index.html", html)).toEqual(problems);
  });
});
