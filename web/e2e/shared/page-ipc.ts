// The page half of both test rings: the program's own bridge script
// (native/src/host/page_bridge.js, the file the executable embeds), over a
// stand-in for the web view's script message handler. The stand-in carries
// the calls either over a Playwright binding to the fake native side's hub,
// or over a WebSocket to kelvara-testhost, which runs the application's real
// command layer. Everything the pages can see (the frozen global, callback
// numbers, the reply envelope, string rejections, the alert and confirm
// replacements) is therefore the shipped script's own behaviour.
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export type PageTransport =
  // A Playwright binding that takes the call text and answers the envelope text.
  | { kind: "binding"; name: string }
  // ws://127.0.0.1:PORT/?token=…&label=…
  | { kind: "socket"; url: string };

export interface PageIpcOptions {
  label: string;
  // Where pages are served: the bridge exists only in top frames of it.
  pagesOrigin: string;
  // The loopback asset server ("http://127.0.0.1:PORT/SECRET/", files follow
  // URI-encoded); "" when there is none.
  assetBase: string;
  transport: PageTransport;
}

// The global the script installs, as the tests call it from inside a page.
export interface PageIpc {
  invoke: (cmd: string, args?: unknown) => Promise<unknown>;
  transformCallback: (fn: (data: unknown) => void, once?: boolean) => number;
  unregisterCallback: (id: number) => void;
  runCallback: (id: number, data: unknown) => void;
  convertFileSrc: (path: string, protocol?: string) => string;
  readonly label: string;
}
export type WithIpc = { __KVR_IPC__: PageIpc };

const BRIDGE_SCRIPT = fileURLToPath(new URL("../../../native/src/host/page_bridge.js", import.meta.url));

// A JSON text in ASCII only, as the program writes the script's values.
function jsonAscii(value: string): string {
  return JSON.stringify(value).replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

// The bridge script with its values filled in, as the program fills them.
function fillBridgeScript(
  values: { origin: string; token: string; label: string; assetBase: string },
  text = readFileSync(BRIDGE_SCRIPT, "utf8"),
): string {
  const filled: Record<string, string> = {
    ORIGIN: jsonAscii(values.origin),
    TOKEN: jsonAscii(values.token),
    LABEL: jsonAscii(values.label),
    ASSETS: jsonAscii(values.assetBase),
    // Calls travel whole here: the rings' transports carry whole call texts,
    // and the program's own pieces are tested against the program.
    PIECE: "0",
  };
  return text.replace(/@([A-Z]+)@/g, (whole, name: string) => filled[name] ?? whole);
}

interface TransportOptions {
  pagesOrigin: string;
  // The token the bridge script puts first in every call's text.
  token: string;
  transport: PageTransport;
}

// The stand-in for window.webkit.messageHandlers.kvr. It is serialised into
// the page, so it must not refer to anything outside itself.
function installTransport(opts: TransportOptions): void {
  if (window.top !== window || location.origin !== opts.pagesOrigin) return;
  const w = window as unknown as Record<string, unknown>;

  const GONE = "the native side is gone";
  // The bridge writes {"token":…,"cmd":…,"args":…}; neither ring takes the
  // token in the text (the hub has none, the test host has it from the
  // socket's address), so it comes off and the rest goes on as written.
  const lead = '{"token":' + JSON.stringify(opts.token) + ",";
  const rest = (text: string) => (text.startsWith(lead) ? text.slice(lead.length) : text.slice(1));

  let postMessage: (text: string) => Promise<unknown>;
  const transport = opts.transport;
  if (transport.kind === "binding") {
    // One number per document: the hub drops listeners of a document that
    // has been replaced, as the app does when a page reloads.
    const doc = Math.random().toString(36).slice(2) + Date.now().toString(36);
    postMessage = (text) => {
      const binding = w[transport.name] as ((text: string) => Promise<string>) | undefined;
      if (typeof binding !== "function") return Promise.reject(new Error(GONE));
      return binding('{"doc":' + JSON.stringify(doc) + "," + rest(text));
    };
  } else {
    // The scripts the core runs in a page, other than event deliveries. The
    // page's policy forbids eval, so the known ones are played here.
    const scripts: Record<string, () => void> = {
      "location.reload()": () => location.reload(),
      "window.dispatchEvent(new Event('kvr-play'))": () => window.dispatchEvent(new Event("kvr-play")),
    };
    const waiting = new Map<number, { resolve: (e: unknown) => void; reject: (e: string) => void }>();
    const queued: string[] = [];
    let nextCall = 1;
    let closed = false;
    const socket = new WebSocket(transport.url);
    socket.onopen = () => {
      for (const frame of queued) socket.send(frame);
      queued.length = 0;
    };
    socket.onmessage = (ev: MessageEvent) => {
      const msg = JSON.parse(String(ev.data)) as {
        reply?: number;
        envelope?: unknown;
        callback?: number;
        data?: unknown;
        script?: string;
      };
      if (typeof msg.reply === "number") {
        const call = waiting.get(msg.reply);
        waiting.delete(msg.reply);
        if (call) call.resolve(msg.envelope ?? {});
      } else if (typeof msg.callback === "number") {
        // As the program's delivery script does it.
        const ipc = w.__KVR_IPC__ as { runCallback: (id: number, data: unknown) => void } | undefined;
        if (ipc) ipc.runCallback(msg.callback, msg.data);
      } else if (typeof msg.script === "string") {
        const play = scripts[msg.script];
        if (play) play();
        else console.warn("kelvara-testhost: script not played: " + msg.script);
      }
    };
    socket.onclose = () => {
      closed = true;
      queued.length = 0;
      for (const call of waiting.values()) call.reject(GONE);
      waiting.clear();
    };
    postMessage = (text) => {
      if (closed) return Promise.reject(new Error(GONE));
      const id = nextCall++;
      const frame = String(id) + ":{" + rest(text);
      return new Promise<unknown>((resolve, reject) => {
        waiting.set(id, { resolve, reject: (e) => reject(new Error(e)) });
        if (socket.readyState === WebSocket.OPEN) socket.send(frame);
        else queued.push(frame);
      });
    };
  }
  w.webkit = { messageHandlers: { kvr: { postMessage } } };
}

// The init script of one test page: the stand-in transport, then the bridge.
export function pageIpcScript(opts: PageIpcOptions): string {
  const token = randomBytes(16).toString("hex");
  const transport: TransportOptions = { pagesOrigin: opts.pagesOrigin, token, transport: opts.transport };
  const standIn = `(${installTransport.toString()})(${JSON.stringify(transport)});\n`;
  return standIn + fillBridgeScript({ origin: opts.pagesOrigin, token, label: opts.label, assetBase: opts.assetBase });
}
