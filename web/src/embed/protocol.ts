// The messages between the console page and the embedding worker, and the
// model both sides and the index builder agree on.

// Length of every sentence embedding and of every verse-index row.
export const EMBED_DIM = 384;

// The sentence-embedding model, pinned to one revision of the model host so
// that the vectors the page makes match the ones the index was built from.
export const MODEL_ID = "Xenova/all-MiniLM-L6-v2";
export const MODEL_REVISION = "751bff37182d3f1213fa05d7196b954e230abad9";
export const MODEL_DTYPE = "q8";
export const MODEL_HOST = "https://huggingface.co/";

export interface EmbedRequest {
  cmd: "embed";
  id: number;
  text: string;
}

export type EmbedAnswer = { id: number; vec: number[] } | { id: number; error: string };

// What the page hands the worker in its name: where the model files come
// from. The app always uses MODEL_HOST; tests point it at a local server.
export interface WorkerConfig {
  modelHost: string;
}

export const WORKER_NAME_PREFIX = "kvr-embed ";

export function workerName(config: WorkerConfig): string {
  return WORKER_NAME_PREFIX + JSON.stringify(config);
}

// The worker's reading of its own name: the app's model host unless the
// name carries a valid http(s) address.
export function readWorkerName(name: string): WorkerConfig {
  if (name.startsWith(WORKER_NAME_PREFIX)) {
    try {
      const parsed = JSON.parse(name.slice(WORKER_NAME_PREFIX.length)) as Partial<WorkerConfig>;
      if (typeof parsed.modelHost === "string") {
        const url = new URL(parsed.modelHost);
        if (url.protocol === "https:" || url.protocol === "http:") {
          return { modelHost: url.href.endsWith("/") ? url.href : url.href + "/" };
        }
      }
    } catch {
      // An unreadable name means the default.
    }
  }
  return { modelHost: MODEL_HOST };
}
