// The embedding worker of the console page (a module worker). The machine-
// learning library is bundled into this script; only the model files are
// fetched at run time, from the model host at one pinned revision.
import { createEmbedHandler } from "./worker-core";
import { loadTransformersEmbedder } from "./transformers-loader";
import { readWorkerName, type EmbedAnswer } from "./protocol";

// The parts of the worker's global scope used here (the page project's type
// library is the document's).
declare const self: {
  readonly name: string;
  postMessage(message: EmbedAnswer): void;
  onmessage: ((event: MessageEvent) => void) | null;
};

const config = readWorkerName(self.name);
const handle = createEmbedHandler(
  () => loadTransformersEmbedder(config),
  (message: EmbedAnswer) => self.postMessage(message),
);

self.onmessage = (event: MessageEvent) => {
  void handle(event.data);
};
