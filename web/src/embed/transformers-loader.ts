// The real embedder: the bundled machine-learning library with the pinned
// sentence-embedding model, mean pooling and unit-length normalisation (the
// same as the verse index was built with).
import { env, pipeline } from "@huggingface/transformers";
import { MODEL_DTYPE, MODEL_ID, MODEL_REVISION, type WorkerConfig } from "./protocol";
import type { Embedder } from "./worker-core";

// The runtime's WebAssembly, which the page build copies into our assets.
const ORT_WASM = new URL("../../node_modules/onnxruntime-web/dist/ort-wasm-simd-threaded.jsep.wasm", import.meta.url);

export async function loadTransformersEmbedder(config: WorkerConfig): Promise<Embedder> {
  env.allowLocalModels = false;
  env.allowRemoteModels = true;
  env.remoteHost = config.modelHost;
  env.remotePathTemplate = "{model}/resolve/{revision}/";
  // The cache needs a secure context; without one the library would refuse
  // to load at all.
  env.useBrowserCache = typeof caches !== "undefined";
  const wasm = env.backends.onnx.wasm;
  if (wasm) {
    // The runtime's WebAssembly comes from our own assets, never from a
    // content network; one thread, since the page is not cross-origin
    // isolated.
    wasm.wasmPaths = { wasm: ORT_WASM.href };
    wasm.numThreads = 1;
    wasm.proxy = false;
  }
  const extractor = await pipeline("feature-extraction", MODEL_ID, {
    revision: MODEL_REVISION,
    dtype: MODEL_DTYPE,
    device: "wasm",
  });
  return async (text: string) => {
    const output = await extractor(text, { pooling: "mean", normalize: true });
    return output.data as Float32Array;
  };
}
