// The page half of both test rings: the native bridge script with one change,
// the transport. Calls travel either over a Playwright binding to the fake
// native side's hub, or over a WebSocket to kelvara-testhost, which runs the
// application's real command layer. Everything the pages can see (the frozen
// global, callback numbers, the reply envelope, string rejections, the alert
// and confirm replacements) behaves as in the app.
//
// The function is serialised into the page, so it must not refer to
// anything outside itself.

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

export function installPageIpc(opts: PageIpcOptions): void {
  if (window.top !== window || location.origin !== opts.pagesOrigin) return;
  const w = window as unknown as Record<string, unknown>;
  if (w.__KVR_IPC__) return;

  type Callback = (data: unknown) => unknown;
  interface Envelope {
    ok?: unknown;
    value?: unknown;
    error?: unknown;
  }
  const GONE = "the native side is gone";

  const callbacks = new Map<number, Callback>();
  let next = 1;
  function transformCallback(fn: Callback, once?: boolean): number {
    const id = next++;
    callbacks.set(
      id,
      once
        ? (data: unknown) => {
            callbacks.delete(id);
            return fn(data);
          }
        : fn,
    );
    return id;
  }
  function unregisterCallback(id: number): void {
    callbacks.delete(id);
  }
  function runCallback(id: number, data: unknown): void {
    const fn = callbacks.get(id);
    if (fn) fn(data);
  }

  // The call's text, and the transport that carries it and brings the envelope back.
  let callText: (cmd: string, args: unknown) => string;
  let post: (text: string) => Promise<Envelope>;

  const transport = opts.transport;
  if (transport.kind === "binding") {
    // One number per document: the hub drops listeners of a document that
    // has been replaced, as the app does when a page reloads.
    const doc = Math.random().toString(36).slice(2) + Date.now().toString(36);
    callText = (cmd, args) => JSON.stringify({ doc, cmd, args });
    post = (text) => {
      const binding = w[transport.name] as ((text: string) => Promise<string>) | undefined;
      if (typeof binding !== "function") return Promise.reject(new Error(GONE));
      return binding(text).then((reply) => ((typeof reply === "string" ? JSON.parse(reply) : reply) ?? {}) as Envelope);
    };
  } else {
    // The scripts the core runs in a page, other than event deliveries. The
    // page's policy forbids eval, so the known ones are played here.
    const scripts: Record<string, () => void> = {
      "location.reload()": () => location.reload(),
      "window.dispatchEvent(new Event('kvr-play'))": () => window.dispatchEvent(new Event("kvr-play")),
    };
    const waiting = new Map<number, { resolve: (e: Envelope) => void; reject: (e: string) => void }>();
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
        envelope?: Envelope;
        callback?: number;
        data?: unknown;
        script?: string;
      };
      if (typeof msg.reply === "number") {
        const call = waiting.get(msg.reply);
        waiting.delete(msg.reply);
        if (call) call.resolve(msg.envelope ?? {});
      } else if (typeof msg.callback === "number") {
        runCallback(msg.callback, msg.data);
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
    callText = (cmd, args) => JSON.stringify({ cmd, args });
    post = (text) => {
      if (closed) return Promise.reject(new Error(GONE));
      const id = nextCall++;
      const frame = String(id) + ":" + text;
      return new Promise<Envelope>((resolve, reject) => {
        waiting.set(id, { resolve, reject: (e) => reject(new Error(e)) });
        if (socket.readyState === WebSocket.OPEN) socket.send(frame);
        else queued.push(frame);
      });
    };
  }

  function invoke(cmd: unknown, args: unknown): Promise<unknown> {
    let text: string;
    try {
      text = callText(String(cmd), args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e instanceof Error ? e.message : e));
    }
    return post(text).then(
      (envelope) => {
        if (envelope.ok === true) return envelope.value;
        // The native side rejects with bare strings.
        throw typeof envelope.error === "string" ? envelope.error : "invalid reply";
      },
      (e: unknown) => {
        throw String(e instanceof Error ? e.message : e);
      },
    );
  }

  function convertFileSrc(path: string, protocol?: string): string {
    const scheme = protocol || "asset";
    if (scheme === "asset" && opts.assetBase) return opts.assetBase + encodeURIComponent(path);
    return scheme + "://localhost/" + encodeURIComponent(path);
  }

  // What window.alert and window.confirm show, as the bridge script makes it.
  function messageText(message: unknown): string {
    // eslint-disable-next-line @typescript-eslint/no-base-to-string -- the bridge script converts any value this way
    return message === undefined ? "" : String(message);
  }

  const ipc = Object.freeze({
    invoke,
    transformCallback,
    unregisterCallback,
    runCallback,
    convertFileSrc,
    label: opts.label,
  });
  Object.defineProperty(window, "__KVR_IPC__", { value: ipc, writable: false, configurable: false });
  window.alert = (message?: unknown) => {
    invoke("plugin:dialog|message", { message: messageText(message) }).catch(() => {});
  };
  // The app's confirm answers with a promise; the page types cannot say so.
  (window as unknown as { confirm: (m?: unknown) => Promise<boolean> }).confirm = (message?: unknown) =>
    invoke("plugin:dialog|confirm", { message: messageText(message) }).then(
      (v) => v === true,
      () => false,
    );
}
