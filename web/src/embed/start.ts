// The console page's embedding worker: the bundled worker script, started as
// a module worker and told where the model files come from.
import type { WorkerLike } from "./client";
import { MODEL_HOST, workerName } from "./protocol";

export function startEmbedWorker(modelHost: string = MODEL_HOST): WorkerLike {
  return new Worker(new URL("./embed-worker.ts", import.meta.url), {
    type: "module",
    name: workerName({ modelHost }),
  });
}
