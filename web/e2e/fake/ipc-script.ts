// The page half of the fake native side. It is the native bridge script with
// one change: calls travel over a Playwright binding to the Node-side hub
// instead of the web view's message handler. Everything the pages can see
// (the frozen global, callback numbers, the reply envelope, string
// rejections, the alert and confirm replacements) behaves as in the app.
//
// The function is serialised into the page, so it must not refer to
// anything outside itself.

export interface IpcScriptOptions {
  label: string;
  // Where pages are served: the bridge exists only in top frames of it.
  pagesOrigin: string;
  // The loopback media server standing in for the app's asset server:
  // "http://127.0.0.1:PORT/SECRET/", files follow URI-encoded.
  assetBase: string;
  binding: string;
}

type Callback = (data: unknown) => unknown;
type Post = (text: string) => Promise<string>;

export function installFakeIpc(opts: IpcScriptOptions): void {
  if (window.top !== window || location.origin !== opts.pagesOrigin) return;
  const w = window as unknown as Record<string, unknown>;
  if (w.__KVR_IPC__) return;
  // One number per document: the hub drops listeners of a document that
  // has been replaced, as the app does when a page reloads.
  const doc = Math.random().toString(36).slice(2) + Date.now().toString(36);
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
  function invoke(cmd: unknown, args: unknown): Promise<unknown> {
    let text: string;
    try {
      text = JSON.stringify({ doc, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e instanceof Error ? e.message : e));
    }
    const post = w[opts.binding] as Post | undefined;
    if (typeof post !== "function") return Promise.reject("the native side is gone");
    return post(text).then(
      (reply) => {
        const envelope = (typeof reply === "string" ? JSON.parse(reply) : reply) as {
          ok?: unknown;
          value?: unknown;
          error?: unknown;
        } | null;
        if (envelope && envelope.ok === true) return envelope.value;
        // The native side rejects with bare strings.
        throw envelope && typeof envelope.error === "string" ? envelope.error : "invalid reply";
      },
      (e: unknown) => {
        // The native side rejects with bare strings.
        throw String(e instanceof Error ? e.message : e);
      },
    );
  }
  function convertFileSrc(path: string, protocol?: string): string {
    const scheme = protocol || "asset";
    if (scheme === "asset" && opts.assetBase) return opts.assetBase + encodeURIComponent(path);
    return scheme + "://localhost/" + encodeURIComponent(path);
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
  // The page's own conversion of the argument, as the app's script does it.
  const text = (message: unknown) => (message === undefined ? "" : `${message as string}`);
  window.alert = (message?: unknown) => {
    invoke("plugin:dialog|message", { message: text(message) }).catch(() => {});
  };
  // The app's confirm answers with a promise; the page types cannot say so.
  (window as unknown as { confirm: (m?: unknown) => Promise<boolean> }).confirm = (message?: unknown) =>
    invoke("plugin:dialog|confirm", { message: text(message) }).then(
      (v) => v === true,
      () => false,
    );
}
