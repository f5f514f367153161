// The projector page in Chromium against the fake native side: its traffic
// (listeners, "output-ready", keys, double-click), the identification
// screen, the look arriving by "output-theme", and slide texts that must
// stay text.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import type { FakeNative } from "./hub";
import { pngPicture } from "../shared/media";
import { defaultTheme, JOHN_3_16, SHORT_VERSE, verse, type SlideMsg } from "./slides";

async function openProjector(hub: FakeNative, viewport = { width: 1000, height: 600 }): Promise<Page> {
  const page = await hub.open("output", "output.html", viewport);
  await expect.poll(() => hub.eventsNamed("output-ready", "output").length).toBe(1);
  return page;
}

async function show(hub: FakeNative, slide: SlideMsg, theme?: Record<string, unknown>): Promise<void> {
  if (theme) await hub.emit("output-theme", theme);
  await hub.emit("slide", slide);
}

const css = (page: Page, selector: string, props: string[]) =>
  page.locator(selector).evaluate(
    (el, names) => Object.fromEntries(names.map((n) => [n, getComputedStyle(el).getPropertyValue(n)])),
    props,
  );

test("listens to slide and output-theme, then says output-ready once", async ({ hub }) => {
  const page = await openProjector(hub);
  const listens = hub.callsOf("plugin:event|listen", "output");
  expect(listens.map((c) => c.args.event).sort()).toEqual(["output-theme", "slide"]);
  for (const c of listens) expect(c.args.target).toEqual({ kind: "Any" });
  await expect(page.locator(".slide.idle .spsub")).toHaveText("Kelvara");

  await show(hub, JOHN_3_16);
  await expect(page.locator(".vtxt")).toHaveText(JOHN_3_16.body);
  await expect(page.locator(".vref")).toHaveText("John 3:16 · KJV");
  // Before any look arrives, the default church name sits top right.
  await expect(page.locator(".corner-tr")).toHaveText("VELMOR CHURCH");
});

for (const [first, second] of [
  ["slide", "output-theme"],
  ["output-theme", "slide"],
]) {
  test(`output-ready waits for both listeners (${first} answered last)`, async ({ hub }) => {
    // The later a listener is confirmed, the later the page may say it is ready.
    const delay: Record<string, number> = { [first]: 600, [second]: 150 };
    hub.answer("plugin:event|listen", { latencyMs: (args) => delay[String(args.event)] ?? 0 });
    await openProjector(hub);
    const [ready] = hub.callsOf("plugin:event|emit", "output").filter((c) => c.args.event === "output-ready");
    const listens = hub.callsOf("plugin:event|listen", "output");
    expect(listens).toHaveLength(2);
    for (const l of listens) expect(ready.at).toBeGreaterThanOrEqual(l.answeredAt!);
    expect(ready.args).toEqual({ event: "output-ready", payload: null });
    await hub.settle();
    expect(hub.eventsNamed("output-ready")).toHaveLength(1);
  });
}

test("a reload starts over: new listeners, output-ready again, old ones dropped", async ({ hub }) => {
  const page = await openProjector(hub);
  const before = hub.listenersOf("output").map((l) => l.id);
  await page.reload();
  await expect.poll(() => hub.eventsNamed("output-ready", "output").length).toBe(2);
  const after = hub.listenersOf("output");
  expect(after.map((l) => l.event).sort()).toEqual(["output-theme", "slide"]);
  for (const l of after) expect(before).not.toContain(l.id);
  // The answer to output-ready restores the picture.
  await show(hub, JOHN_3_16, defaultTheme());
  await expect(page.locator(".vtxt")).toHaveText(JOHN_3_16.body);
});

test("a refused listener leaves the page without output-ready", async ({ hub }) => {
  hub.answerOnce("plugin:event|listen", { error: "window is closing" });
  const page = await hub.open("output", "output.html");
  await expect.poll(() => hub.callsOf("plugin:event|listen").filter((c) => c.answeredAt).length).toBe(2);
  // Let the page finish the turn that saw both answers, and anything it sent then arrive.
  await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  await hub.settle();
  expect(hub.eventsNamed("output-ready")).toHaveLength(0);
});

// The modifier's own key press counts too: Shift alone has no Ctrl, Alt or
// Meta, so the console hears "Shift" before "A".
const KEYS: { press: string; emits: string[] }[] = [
  { press: "Shift+A", emits: ["Shift", "A"] },
  { press: "a", emits: ["a"] },
  { press: "ArrowRight", emits: ["ArrowRight"] },
  { press: "Space", emits: [" "] },
  { press: "Escape", emits: ["Escape"] },
  { press: "Control+R", emits: [] },
  { press: "Alt+B", emits: [] },
  { press: "Meta+K", emits: [] },
];

test("keys without Ctrl, Alt or Meta go to the console as projector-key", async ({ hub }) => {
  const page = await openProjector(hub);
  // A window listener runs after the page's own document listener.
  await page.evaluate(() => {
    const w = window as unknown as { seen: [string, boolean][] };
    w.seen = [];
    window.addEventListener("keydown", (e) => w.seen.push([e.key, e.defaultPrevented]));
  });
  for (const { press, emits } of KEYS) {
    const before = hub.eventsNamed("projector-key").length;
    await page.keyboard.press(press);
    const seen = await page.evaluate(() => (window as unknown as { seen: [string, boolean][] }).seen.at(-1));
    expect(seen?.[1], `default of ${press} prevented`).toBe(emits.length > 0);
    await hub.settle();
    const sent = hub.eventsNamed("projector-key").slice(before);
    expect(
      sent.map((e) => e.payload),
      press,
    ).toEqual(emits);
    for (const e of sent) expect(e.from).toBe("output");
  }
});

test("a double-click asks to fill the display; its failure stays silent", async ({ hub }) => {
  hub.answerOnce("projector_toggle_fill", { error: "the projector is on no display" });
  const page = await openProjector(hub);
  await show(hub, SHORT_VERSE);
  await page.mouse.dblclick(500, 300);
  await expect.poll(() => hub.callsOf("projector_toggle_fill").length).toBe(1);
  await page.locator(".vtxt").dblclick();
  await expect.poll(() => hub.callsOf("projector_toggle_fill").length).toBe(2);
  expect(hub.callsOf("projector_toggle_fill").map((c) => c.ok)).toEqual([false, true]);
  // A single click is not a double-click.
  await page.mouse.click(100, 100);
  // Past the double-click interval on the page's own timers: a click held
  // back to tell it from a double-click would have called by then.
  await hub.pageQuiet(page, 600);
  expect(hub.callsOf("projector_toggle_fill")).toHaveLength(2);
});

test("identification screen: number, name, click to close, no listeners", async ({ hub }) => {
  const page = await hub.open("identify-2", "output.html?identify=2&name=Projector%20A", { width: 800, height: 500 });
  const screen = page.locator(".identify");
  await expect(screen).toContainText("2");
  await expect(screen).toContainText("Projector A");
  await expect(screen).toContainText("Click to close");
  const box = await css(page, ".identify", ["background-color", "border-top-width", "border-top-style", "border-top-color", "cursor", "height"]);
  expect(box).toEqual({
    "background-color": "rgb(17, 24, 39)",
    "border-top-width": "6px",
    "border-top-style": "solid",
    "border-top-color": "rgb(251, 191, 36)",
    cursor: "pointer",
    height: "500px",
  });
  const n = await css(page, ".identify-n", ["font-size", "font-weight", "color"]);
  expect(n).toEqual({ "font-size": "160px", "font-weight": "700", color: "rgb(251, 191, 36)" });
  await page.mouse.click(50, 50);
  await expect.poll(() => hub.callsOf("identify_close", "identify-2").length).toBe(1);
  // By now the page has run all its start-up: it asked for nothing else.
  expect(hub.calls.map((c) => c.cmd)).toEqual(["identify_close"]);
  expect(hub.listenersOf("identify-2")).toEqual([]);
});

// Sizes in a 1000 px wide slide box. Numbers are lengths in the slide's
// container units (cqw, measured by a probe inside the box) at text scale 1,
// multiplied by the case's scale; strings are exact computed values.
type Want = Record<string, string | number>;
const STYLE_CASES: { name: string; slide: SlideMsg; scale: number; selector: string; want: Want }[] = [
  {
    name: "short verse body is xl",
    slide: SHORT_VERSE,
    scale: 1,
    selector: ".vtxt",
    want: { "font-size": 3, "line-height": 3 * 1.55, color: "rgb(243, 236, 220)", "max-width": "80%" },
  },
  { name: "verse of 89 characters is xl", slide: verse("X 1:1", "a".repeat(89)), scale: 1, selector: ".vtxt", want: { "font-size": 3 } },
  { name: "verse of 90 characters is lg", slide: verse("X 1:1", "a".repeat(90)), scale: 1, selector: ".vtxt", want: { "font-size": 2.4 } },
  { name: "verse of 200 characters is md", slide: verse("X 1:1", "a ".repeat(100)), scale: 1, selector: ".vtxt", want: { "font-size": 1.9 } },
  { name: "text scale multiplies", slide: SHORT_VERSE, scale: 1.5, selector: ".vtxt", want: { "font-size": 3 } },
  {
    name: "reference line",
    slide: SHORT_VERSE,
    scale: 1,
    selector: ".vref",
    want: { "font-size": 1.3, color: "rgb(233, 196, 101)", "text-transform": "uppercase", "letter-spacing": 1.3 * 0.32, "margin-top": 2.4 },
  },
  {
    name: "text heading",
    slide: { kind: "text", title: "Welcome", body: "Hello", sub: "" },
    scale: 1,
    selector: ".texttitle",
    want: { "font-size": 1.4, "letter-spacing": 1.4 * 0.3, "margin-bottom": 2 },
  },
  {
    name: "text body xl keeps line breaks",
    slide: { kind: "text", title: "", body: "Hello", sub: "" },
    scale: 1,
    selector: ".textbody",
    want: { "font-size": 3.6, "white-space": "pre-line", "line-height": 3.6 * 1.4 },
  },
  {
    // Percent padding is of the parent's width (1000 px), not in container units.
    name: "slide box padding",
    slide: SHORT_VERSE,
    scale: 1,
    selector: ".slide",
    want: { "padding-top": "50px", "padding-left": "70px", "padding-right": "70px", "padding-bottom": "50px" },
  },
  {
    name: "corner text follows the text scale",
    slide: SHORT_VERSE,
    scale: 2,
    selector: ".corner-tr",
    want: { "font-size": 1.2, color: "rgb(139, 151, 179)", "white-space": "nowrap", "text-transform": "uppercase" },
  },
];

// The pixel size of 1cqw inside the slide box.
const cqw = (page: Page) =>
  page.locator(".slide").evaluate((box) => {
    const probe = document.createElement("div");
    probe.style.cssText = "position:absolute;width:100cqw;height:0;visibility:hidden";
    box.appendChild(probe);
    const w = probe.getBoundingClientRect().width;
    probe.remove();
    return w / 100;
  });

for (const c of STYLE_CASES) {
  test(`computed style: ${c.name}`, async ({ hub }) => {
    const page = await openProjector(hub, { width: 1000, height: 600 });
    await show(hub, c.slide, defaultTheme({ textScale: c.scale }));
    await expect(page.locator(c.selector)).toBeVisible();
    const unit = await cqw(page);
    const got = await css(page, c.selector, Object.keys(c.want));
    for (const [prop, want] of Object.entries(c.want)) {
      if (typeof want === "string") expect(got[prop], prop).toBe(want);
      else expect(parseFloat(got[prop]), prop).toBeCloseTo(want * c.scale * unit, 1);
    }
  });
}

test("the look from output-theme dresses the slide", async ({ hub, servers }) => {
  const page = await openProjector(hub);
  await show(hub, JOHN_3_16);
  const bg = () => css(page, ".slide.verse", ["background-image", "background-size"]);
  expect((await bg())["background-image"]).toContain("radial-gradient");

  await hub.emit("output-theme", defaultTheme({ gradient: "linear-gradient(rgb(1, 2, 3), rgb(4, 5, 6))", textColor: "#ffffff", accent: "#ff0000", churchName: "  Grace Hall  " }));
  await expect.poll(async () => (await bg())["background-image"]).toBe("linear-gradient(rgb(1, 2, 3), rgb(4, 5, 6))");
  expect(await css(page, ".vtxt", ["color"])).toEqual({ color: "rgb(255, 255, 255)" });
  expect(await css(page, ".vref", ["color"])).toEqual({ color: "rgb(255, 0, 0)" });
  await expect(page.locator(".corner-tr")).toHaveText("Grace Hall");
  // No overlay over a gradient.
  await expect(page.locator(".slide.verse > div.bglayer")).toHaveCount(0);

  // A picture through the asset protocol, dimmed at the look's overlay.
  const picture = pngPicture(servers.mediaDir);
  const url = hub.assetUrl(picture);
  await hub.emit("output-theme", defaultTheme({ bgKind: "image", image: url, overlay: 0.3 }));
  await expect.poll(async () => (await bg())["background-image"]).toBe(`url("${url}")`);
  expect((await bg())["background-size"]).toBe("cover");
  await expect(page.locator(".slide.verse > div.bglayer")).toHaveCSS("background-color", "rgba(5, 8, 14, 0.3)");
  await expect.poll(() => servers.media.requests.some((r) => r.status === 200 && r.path.endsWith(encodeURIComponent(picture)))).toBe(true);

  // The page asks for nothing while it draws.
  expect(hub.calls.filter((c) => !c.cmd.startsWith("plugin:event|"))).toEqual([]);
});

test("theme values stay style values", async ({ hub }) => {
  const page = await openProjector(hub);
  await show(hub, SHORT_VERSE, defaultTheme({ gradient: "red; color: rgb(0, 0, 255)", textColor: "lime; font-size: 99px" }));
  await expect(page.locator(".vtxt")).toHaveText("Jesus wept.");
  const slide = await css(page, ".slide.verse", ["color", "background-color"]);
  expect(slide.color).not.toBe("rgb(0, 0, 255)");
  expect(parseFloat((await css(page, ".vtxt", ["font-size"]))["font-size"])).toBeCloseTo(3 * (await cqw(page)), 1);
});

const HOSTILE = `<img src=x onerror="window.__owned=1"><script>window.__owned=2</script><b>bold</b> &amp; </div>`;

const HOSTILE_SLIDES: { name: string; slide: SlideMsg; selector: string; text: string }[] = [
  { name: "verse body", slide: verse("John 1:1", HOSTILE), selector: ".vtxt", text: HOSTILE },
  { name: "verse reference", slide: verse(HOSTILE, "x", "<i>KJV</i>"), selector: ".vref", text: `${HOSTILE} · <i>KJV</i>` },
  { name: "text heading and body", slide: { kind: "text", title: HOSTILE, body: HOSTILE, sub: HOSTILE }, selector: ".textbody", text: HOSTILE },
  {
    name: "summary point",
    slide: { kind: "summary", title: HOSTILE, body: JSON.stringify({ points: [{ text: HOSTILE, verses: [HOSTILE] }] }), sub: "live" },
    selector: ".pointtext",
    text: HOSTILE,
  },
  { name: "summary plain line", slide: { kind: "summary", title: "T", body: `${HOSTILE}\n  \nsecond`, sub: "" }, selector: ".bullets li >> nth=0", text: HOSTILE },
];

for (const c of HOSTILE_SLIDES) {
  test(`hostile slide text stays text: ${c.name}`, async ({ hub }) => {
    const page = await openProjector(hub);
    // Every element that ever enters a slide is noted as it comes, so one that
    // is added and gone again (or whose handler would only run later) is seen.
    await page.evaluate(() => {
      const w = window as unknown as { added: string[] };
      w.added = [];
      new MutationObserver((records) => {
        for (const r of records) {
          for (const n of r.addedNodes) {
            if (!(n instanceof Element)) continue;
            for (const el of [n, ...n.querySelectorAll("*")]) if (el.closest(".slide")) w.added.push(el.tagName.toLowerCase());
          }
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await show(hub, c.slide, defaultTheme({ churchName: HOSTILE }));
    await expect(page.locator(c.selector)).toHaveText(c.text);
    const added = await page.evaluate(() => (window as unknown as { added: string[] }).added);
    expect(added.length, "the slide was drawn").toBeGreaterThan(0);
    expect(added.filter((t) => ["img", "script", "b", "i"].includes(t))).toEqual([]);
    expect(await page.locator(".slide img, .slide script, .slide b, .slide i").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __owned?: number }).__owned)).toBeUndefined();
  });
}
