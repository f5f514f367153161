// The one module through which page scripts reach the native side. It uses
// only the global that the native side installs before any page script runs.
// Event names and payloads come from the generated events table, so a page
// cannot hear or send an event the table does not hold.
import type { EventName, EventPayloads, PageEventName } from "../generated/events";

export type { EventName, EventPayloads, PageEventName } from "../generated/events";

export interface KvrIpc {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  transformCallback(fn: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, data: unknown): void;
  convertFileSrc(path: string, protocol?: string): string;
  readonly label: string;
}

declare global {
  interface Window {
    __KVR_IPC__?: KvrIpc;
  }
}

// What a listener receives for each event.
export interface EventRecord<T> {
  event: EventName;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

function ipc(): KvrIpc {
  const bridge = window.__KVR_IPC__;
  if (!bridge) throw new Error("the native bridge is not available");
  return bridge;
}

// The page's own callback number behind each native listener number.
const callbackOf = new Map<number, number>();

// Calls a native command; rejects with the native message as a plain string.
export function invokeCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return ipc().invoke(name, args) as Promise<T>;
}

// Registers the page callback first, then the native listener, so that no
// delivery can arrive for a number the page does not know yet.
export async function listenEvent<E extends EventName>(
  event: E,
  handler: (record: EventRecord<EventPayloads[E]>) => void,
): Promise<UnlistenFn> {
  const bridge = ipc();
  const callback = bridge.transformCallback((data) => handler(data as EventRecord<EventPayloads[E]>));
  let id: number;
  try {
    id = (await bridge.invoke("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: callback,
    })) as number;
  } catch (e) {
    bridge.unregisterCallback(callback);
    throw e;
  }
  callbackOf.set(id, callback);
  return () => unlistenEvent(event, id);
}

// Removes the page's callback first: a delivery already on its way is dropped.
export async function unlistenEvent(event: EventName, id: number): Promise<void> {
  const bridge = ipc();
  const callback = callbackOf.get(id);
  if (callback !== undefined) {
    bridge.unregisterCallback(callback);
    callbackOf.delete(id);
  }
  await bridge.invoke("plugin:event|unlisten", { event, eventId: id });
}

// Sends an event to every window, this one included.
export async function emitEvent<E extends PageEventName>(event: E, payload?: EventPayloads[E]): Promise<void> {
  await ipc().invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload });
}

// The address under which the web view loads a local file of the asset scope.
export function assetUrl(path: string, protocol = "asset"): string {
  return ipc().convertFileSrc(path, protocol);
}

// The label of the window this page runs in.
export function windowLabel(): string {
  return ipc().label;
}

// Loopback asset addresses carry this run's port and secret, so a look or a
// service item saved in an earlier run holds an address that no longer
// answers. Such an address is formed again for this run from the file path
// it names; every other address is returned unchanged.
const LOOPBACK_ASSET = /^http:\/\/127\.0\.0\.1:\d{1,5}\/[0-9a-f]{32}\/([^#]+)(#.*)?$/;

export function liveAssetUrl(url: string): string {
  const m = LOOPBACK_ASSET.exec(url);
  if (!m) return url;
  let path: string;
  try {
    path = decodeURIComponent(m[1]);
  } catch {
    return url;
  }
  if (!path.startsWith("/")) return url;
  try {
    return assetUrl(path) + (m[2] ?? "");
  } catch {
    return url;
  }
}
