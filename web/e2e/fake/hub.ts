// The Node half of the fake native side: one hub per test, shared by every
// page of the test's browser context. It answers the pages' calls the way the
// native host does (envelopes, error strings, the event registry, delivery
// through runCallback), lets the test script command answers and emit native
// events, and records everything with a timestamp.
import type { BrowserContext, Frame, Page } from "@playwright/test";
import { checkArgs, loadCommands } from "../shared/contract";
import { pageIpcScript } from "../shared/page-ipc";
import type { EventName } from "../../src/generated/events";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface CallRecord {
  seq: number;
  label: string;
  cmd: string;
  args: Record<string, unknown>;
  // Milliseconds since the hub started.
  at: number;
  answeredAt?: number;
  ok?: boolean;
  value?: unknown;
  error?: string;
}

export interface EventRecord {
  at: number;
  // The emitting window's label, or "native".
  from: string;
  event: string;
  payload: unknown;
}

export interface CallContext {
  label: string;
  hub: FakeNative;
}

// How a scripted command answers. Without value, error or handler, a
// framework operation keeps its own behaviour (so a listen can be delayed).
export interface Reply {
  value?: unknown;
  error?: string;
  handler?: (args: Record<string, unknown>, ctx: CallContext) => unknown;
  latencyMs?: number | ((args: Record<string, unknown>) => number);
}

interface Listener {
  label: string;
  doc: string;
  event: string;
  id: number;
  handler: number;
}

interface Window {
  label: string;
  page: Page;
  doc: string | null;
  // Deliveries to one page stay in the order they were emitted.
  queue: Promise<void>;
}

const BINDING = "__kvrFakeNative";
// The asset server's first path segment; the app's is random per run.
export const ASSET_SECRET = "0123456789abcdef0123456789abcdef";
const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;
const FACILITY_WINDOWS = new Set(["console", "output"]);

class Answer {
  constructor(
    readonly ok: boolean,
    readonly value: unknown,
    readonly error = "",
  ) {}
  static value(v: unknown) {
    return new Answer(true, v === undefined ? null : v);
  }
  static error(e: string) {
    return new Answer(false, null, e);
  }
  envelope(): string {
    return JSON.stringify(this.ok ? { ok: true, value: this.value } : { ok: false, error: this.error });
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export interface HubOptions {
  pagesOrigin: string;
  mediaOrigin: string;
}

export class FakeNative {
  readonly calls: CallRecord[] = [];
  readonly events: EventRecord[] = [];
  // Contract breaches and page errors: a test with any of them fails.
  readonly problems: string[] = [];

  private readonly commands = loadCommands();
  private readonly replies = new Map<string, Reply>();
  private readonly onceReplies = new Map<string, Reply[]>();
  private readonly windows: Window[] = [];
  private listeners: Listener[] = [];
  private nextListener = 1;
  private seq = 0;
  private readonly start = performance.now();
  private pending = new Set<Promise<unknown>>();

  constructor(
    private readonly context: BrowserContext,
    private readonly opts: HubOptions,
  ) {}

  async install(): Promise<void> {
    await this.context.exposeBinding(BINDING, ({ page, frame }: { page: Page; frame: Frame }, text: unknown) =>
      this.track(this.receive(page, frame, text)),
    );
  }

  now(): number {
    return performance.now() - this.start;
  }

  // A new page of the context playing the window `label`, loaded with `path`
  // (for example "output.html?identify=2").
  async open(label: string, path: string, viewport?: { width: number; height: number }): Promise<Page> {
    if (this.windows.some((w) => w.label === label)) throw new Error(`window ${label} is already open`);
    const page = await this.context.newPage();
    if (viewport) await page.setViewportSize(viewport);
    const win: Window = { label, page, doc: null, queue: Promise.resolve() };
    this.windows.push(win);
    page.on("pageerror", (e) => this.problems.push(`${label}: page error: ${e.message}`));
    page.on("console", (m) => {
      if (m.type() === "error" && /Content Security Policy/i.test(m.text())) {
        this.problems.push(`${label}: ${m.text()}`);
      }
    });
    page.on("framenavigated", (frame) => {
      if (frame === page.mainFrame()) this.dropWindowListeners(label);
    });
    page.on("close", () => {
      this.dropWindowListeners(label);
      this.windows.splice(this.windows.indexOf(win), 1);
    });
    await page.addInitScript({
      content: pageIpcScript({
        label,
        pagesOrigin: this.opts.pagesOrigin,
        assetBase: this.assetBase(),
        transport: { kind: "binding", name: BINDING },
      }),
    });
    await page.goto(`${this.opts.pagesOrigin}/${path.replace(/^\//, "")}`);
    return page;
  }

  // The address the page's assetUrl gives for a local file.
  assetUrl(path: string): string {
    return this.assetBase() + encodeURIComponent(path);
  }

  private assetBase(): string {
    return `${this.opts.mediaOrigin}/${ASSET_SECRET}/`;
  }

  // Scripts every later call of `cmd` (until changed).
  answer(cmd: string, reply: Reply): this {
    this.checkScriptable(cmd);
    this.replies.set(cmd, reply);
    return this;
  }

  // Scripts the next call of `cmd` only; queued before the lasting answer.
  answerOnce(cmd: string, reply: Reply): this {
    this.checkScriptable(cmd);
    const list = this.onceReplies.get(cmd) ?? [];
    list.push(reply);
    this.onceReplies.set(cmd, list);
    return this;
  }

  // A native event: delivered to every listener of every window.
  async emit(event: EventName, payload: Json | object | undefined = null): Promise<void> {
    this.deliver("native", event, payload === undefined ? null : payload);
    await this.settle();
  }

  // Waits until every answer and delivery started so far has gone out.
  async settle(): Promise<void> {
    while (this.pending.size > 0) await Promise.allSettled([...this.pending]);
    await Promise.allSettled(this.windows.map((w) => w.queue));
  }

  // Lets `page` run on its own clock for `ms` (a timer the page sets, so it
  // fires after every earlier-due timer of the page's code), then makes a
  // round trip through the page's bridge: whatever the page sent before that,
  // a late timer's call included, has reached the hub when this returns.
  // For "nothing (else) happened" checks that have no later event to wait on.
  async pageQuiet(page: Page, ms: number): Promise<void> {
    await page.evaluate(async (wait) => {
      await new Promise((resolve) => setTimeout(resolve, wait));
      const ipc = (window as unknown as { __KVR_IPC__?: { invoke(cmd: string, args?: unknown): Promise<unknown> } }).__KVR_IPC__;
      // No listener has number 0: the call changes nothing but comes back after every earlier one.
      await ipc?.invoke("plugin:event|unlisten", { event: "slide", eventId: 0 }).catch(() => {});
    }, ms);
    await this.settle();
  }

  callsOf(cmd: string, label?: string): CallRecord[] {
    return this.calls.filter((c) => c.cmd === cmd && (label === undefined || c.label === label));
  }

  eventsNamed(event: string, from?: string): EventRecord[] {
    return this.events.filter((e) => e.event === event && (from === undefined || e.from === from));
  }

  listenersOf(label: string): { event: string; id: number }[] {
    return this.listeners.filter((l) => l.label === label).map(({ event, id }) => ({ event, id }));
  }

  // ---------------------------------------------------------------------

  private checkScriptable(cmd: string): void {
    if (!this.commands.has(cmd) && !cmd.startsWith("plugin:")) {
      throw new Error(`no command ${cmd} in the command table`);
    }
  }

  private track<T>(p: Promise<T>): Promise<T> {
    this.pending.add(p);
    const done = () => this.pending.delete(p);
    p.then(done, done);
    return p;
  }

  private dropWindowListeners(label: string): void {
    this.listeners = this.listeners.filter((l) => l.label !== label);
  }

  private async receive(page: Page, frame: Frame, text: unknown): Promise<string> {
    const win = this.windows.find((w) => w.page === page);
    // The app accepts calls only from its own pages' top frames.
    if (!win || frame !== page.mainFrame() || typeof text !== "string") {
      this.problems.push("a call from a frame that is not a window's top frame");
      return Answer.error("invalid call").envelope();
    }
    let parsed: { doc?: unknown; cmd?: unknown; args?: unknown };
    try {
      parsed = JSON.parse(text) as typeof parsed;
    } catch {
      return Answer.error("invalid call").envelope();
    }
    if (typeof parsed.cmd !== "string" || typeof parsed.doc !== "string") {
      return Answer.error("invalid call").envelope();
    }
    if (win.doc !== parsed.doc) {
      // A new document in this window: its predecessor's listeners are gone.
      if (win.doc !== null) this.listeners = this.listeners.filter((l) => l.label !== win.label || l.doc === parsed.doc);
      win.doc = parsed.doc;
    }
    const args = (parsed.args === null || parsed.args === undefined ? {} : parsed.args) as Record<string, unknown>;
    const record: CallRecord = { seq: ++this.seq, label: win.label, cmd: parsed.cmd, args, at: this.now() };
    this.calls.push(record);
    const answer = await this.dispatch(win, parsed.doc, record);
    record.answeredAt = this.now();
    record.ok = answer.ok;
    if (answer.ok) record.value = answer.value;
    else record.error = answer.error;
    return answer.envelope();
  }

  private takeReply(cmd: string): Reply | undefined {
    const once = this.onceReplies.get(cmd);
    if (once && once.length > 0) return once.shift();
    return this.replies.get(cmd);
  }

  private async dispatch(win: Window, doc: string, call: CallRecord): Promise<Answer> {
    const { cmd, args } = call;
    const isFramework = cmd.startsWith("plugin:");
    const spec = this.commands.get(cmd);
    if (!isFramework && !spec) {
      this.problems.push(`${win.label} called ${cmd}, which is not in the command table`);
      return Answer.error(`Command ${cmd} not found`);
    }
    if (typeof args !== "object" || Array.isArray(args)) {
      this.problems.push(`${win.label} called ${cmd} with arguments that are not an object`);
      return Answer.error(`invalid args for command ${cmd}`);
    }
    if (spec) {
      const refusal = checkArgs(spec, args);
      if (refusal) {
        this.problems.push(`${win.label}: ${refusal}`);
        return Answer.error(refusal);
      }
    }
    if (isFramework && !FACILITY_WINDOWS.has(win.label)) {
      return Answer.error(`${cmd} not allowed on window ${win.label}`);
    }
    const reply = this.takeReply(cmd);
    if (reply?.latencyMs !== undefined) {
      const ms = typeof reply.latencyMs === "function" ? reply.latencyMs(args) : reply.latencyMs;
      if (ms > 0) await sleep(ms);
    }
    if (reply && (reply.error !== undefined || reply.handler || "value" in reply)) {
      if (reply.error !== undefined) return Answer.error(reply.error);
      if (reply.handler) {
        try {
          return Answer.value(await reply.handler(args, { label: win.label, hub: this }));
        } catch (e) {
          return Answer.error(typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e));
        }
      }
      return Answer.value(reply.value);
    }
    if (isFramework) return this.framework(win, doc, cmd, args);
    if (cmd === "projector_play") return this.projectorPlay();
    if (spec!.answer === "null") return Answer.value(null);
    this.problems.push(`${win.label} called ${cmd}, but the test scripted no answer for it`);
    return Answer.error(`no answer scripted for ${cmd}`);
  }

  // The native side's answer to a refused start: it raises "kvr-play" inside
  // the projector page, which lets the motion background try again.
  private async projectorPlay(): Promise<Answer> {
    const output = this.windows.find((w) => w.label === "output");
    if (!output) return Answer.error("no projector window");
    await output.page.evaluate(() => window.dispatchEvent(new Event("kvr-play"))).catch(() => {});
    return Answer.value(null);
  }

  private framework(win: Window, doc: string, cmd: string, args: Record<string, unknown>): Answer {
    const invalid = () => Answer.error(`invalid args for command ${cmd}`);
    const event = typeof args.event === "string" && EVENT_NAME.test(args.event) ? args.event : null;
    const uint = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : null);
    switch (cmd) {
      case "plugin:event|listen": {
        const handler = uint(args.handler);
        if (event === null || handler === null) return invalid();
        const id = this.nextListener++;
        this.listeners.push({ label: win.label, doc, event, id, handler });
        return Answer.value(id);
      }
      case "plugin:event|unlisten": {
        const id = uint(args.eventId);
        if (event === null || id === null) return invalid();
        this.listeners = this.listeners.filter((l) => !(l.id === id && l.label === win.label && l.event === event));
        return Answer.value(null);
      }
      case "plugin:event|emit": {
        if (event === null) return invalid();
        this.deliver(win.label, event, "payload" in args ? args.payload : null);
        return Answer.value(null);
      }
      case "plugin:event|emit_to": {
        if (event === null) return invalid();
        const t = args.target;
        const inner = t && typeof t === "object" ? (t as { label?: unknown }).label : undefined;
        const target = typeof t === "string" ? t : typeof inner === "string" ? inner : "";
        if (!target) return invalid();
        this.deliver(win.label, event, "payload" in args ? args.payload : null, target);
        return Answer.value(null);
      }
      // Unscripted dialogs: the user cancels, closes the box, says no.
      case "plugin:dialog|open":
      case "plugin:dialog|save":
      case "plugin:dialog|message":
        return Answer.value(null);
      case "plugin:dialog|confirm":
        return Answer.value(false);
      default:
        this.problems.push(`${win.label} called ${cmd}, which the native side does not have`);
        return Answer.error(`Command ${cmd} not found`);
    }
  }

  // Queues the deliveries of one event, like the native side's FIFO: each
  // window gets `runCallback(handler, {event, id, payload})` per listener.
  private deliver(from: string, event: string, payload: unknown, only?: string): void {
    this.events.push({ at: this.now(), from, event, payload });
    for (const win of this.windows) {
      if (only !== undefined && win.label !== only) continue;
      const targets = this.listeners.filter((l) => l.label === win.label && l.event === event);
      if (targets.length === 0) continue;
      const records = targets.map((l) => [l.handler, { event, id: l.id, payload }] as const);
      win.queue = win.queue.then(async () => {
        for (const [handler, record] of records) {
          await win.page
            .evaluate(
              ([h, r]) => {
                const w = window as unknown as { __KVR_IPC__?: { runCallback(id: number, data: unknown): void } };
                w.__KVR_IPC__?.runCallback(h, r);
              },
              [handler, record] as const,
            )
            .catch((e: unknown) => {
              const gone = win.page.isClosed() || /context was destroyed|navigat/i.test(String(e));
              if (!gone) this.problems.push(`${win.label}: delivery of ${event} failed: ${String(e)}`);
            });
        }
      });
    }
  }
}
