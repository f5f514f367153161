// The console page's side of the embedding worker: one worker, created on
// first use, and one promise per request that the worker's answer or the
// time limit settles.
import { EMBED_DIM, type EmbedAnswer, type EmbedRequest } from "./protocol";

export const EMBED_TIMEOUT_MS = 30_000;
export const EMBED_TIMED_OUT = "embedding timed out";

// What the client needs of a worker; a real Worker has it.
export interface WorkerLike {
  postMessage(message: EmbedRequest): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  terminate(): void;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

interface Waiting {
  resolve(vec: Float32Array): void;
  reject(error: Error): void;
  timer: unknown;
}

export interface EmbedClient {
  ensure(): WorkerLike;
  embed(text: string): Promise<Float32Array>;
}

export function createEmbedClient(makeWorker: () => WorkerLike, timers: Timers = realTimers): EmbedClient {
  let worker: WorkerLike | null = null;
  const pending = new Map<number, Waiting>();
  let seq = 1;

  function settle(id: number): Waiting | undefined {
    const w = pending.get(id);
    if (!w) return undefined;
    pending.delete(id);
    timers.clearTimeout(w.timer);
    return w;
  }

  function onAnswer(event: MessageEvent) {
    const data = event.data as Partial<EmbedAnswer> | null;
    if (!data || typeof data.id !== "number") return;
    // Unknown numbers are answers that came after their time limit.
    const w = settle(data.id);
    if (!w) return;
    if ("error" in data && data.error !== undefined) {
      w.reject(new Error(String(data.error)));
    } else if ("vec" in data && Array.isArray(data.vec) && data.vec.length === EMBED_DIM) {
      w.resolve(Float32Array.from(data.vec));
    } else {
      w.reject(new Error("embedding answer without a vector"));
    }
  }

  // A worker whose script cannot load or that dies never answers: fail
  // what waits now instead of after the time limit, and start a new worker
  // on the next request.
  function onWorkerError(event: ErrorEvent) {
    const dead = worker;
    worker = null;
    dead?.terminate();
    const message = event.message || "embedding worker failed";
    for (const id of [...pending.keys()]) settle(id)?.reject(new Error(message));
  }

  function ensure(): WorkerLike {
    if (!worker) {
      worker = makeWorker();
      worker.onmessage = onAnswer;
      worker.onerror = onWorkerError;
    }
    return worker;
  }

  function embed(text: string): Promise<Float32Array> {
    const id = seq++;
    const w = ensure();
    return new Promise<Float32Array>((resolve, reject) => {
      const timer = timers.setTimeout(() => {
        settle(id)?.reject(new Error(EMBED_TIMED_OUT));
      }, EMBED_TIMEOUT_MS);
      pending.set(id, { resolve, reject, timer });
      w.postMessage({ cmd: "embed", id, text });
    });
  }

  return { ensure, embed };
}
