// Each page shows its own look before its scripts have loaded: the projector
// page's HTML carries its idle screen, and the console's entry puts up the
// console's first frame. Each must be exactly what the components draw
// first, or the page would jump when the scripts take over.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { CONSOLE_FIRST_FRAME } from "./console/firstFrame";
import { CONSOLE_CLASS, HEADER_CLASS, HeaderBrand, HeaderTabs } from "./console/Header";
import { StatusBar } from "./console/StatusBar";
import { OutputPage } from "./output/ProjectorPage";

function rootOf(page: string): string {
  const html = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "..", page), "utf8");
  const m = /<div id="root">([\s\S]*)<\/div>\s*<script/.exec(html);
  if (!m) throw new Error(`${page}: no root element before its script`);
  return m[1];
}

// The console's first frame: its header's mark, name and tabs (Live chosen)
// and the status line's hint. What depends on the program's state (health,
// level, projector, Listen) is left for the scripts to draw.
function ConsoleFirstFrame() {
  return (
    <div className={CONSOLE_CLASS}>
      <header className={HEADER_CLASS}>
        <HeaderBrand />
        <HeaderTabs tab="console" onTab={() => {}} />
      </header>
      <StatusBar status="" tab="console" />
    </div>
  );
}

describe("the pages' first frames", () => {
  it.each([
    // Inert until the console has drawn: nothing in it answers yet.
    ["the console's", () => CONSOLE_FIRST_FRAME.replace(/^(<div [^>]*) inert>/, "$1>"), () => <ConsoleFirstFrame />],
    ["the projector page's", () => rootOf("output.html"), () => <OutputPage search="" />],
  ])("%s is what its components draw first", (_name, frame, draw) => {
    // React puts a preload hint for each image ahead of the markup; the
    // frame has no need of it.
    const expected = renderToStaticMarkup(draw()).replace(/^(<link [^>]*>)+/, "");
    expect(expected).not.toBe("");
    expect(frame()).toBe(expected);
  });

  it("keeps the console's frame inert and the console's own page empty until its entry runs", () => {
    expect(CONSOLE_FIRST_FRAME).toMatch(/^<div [^>]* inert>/);
    expect(rootOf("index.html")).toBe("");
  });
});
