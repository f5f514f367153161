// What the embedding worker does with a message, apart from the library that
// makes the embeddings: tests hand in a stand-in loader.
import type { EmbedAnswer } from "./protocol";

// Turns a text into its unit-length sentence embedding.
export type Embedder = (text: string) => Promise<ArrayLike<number>>;
export type LoadEmbedder = () => Promise<Embedder>;

function messageOf(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "object" && error !== null && "message" in error) {
    const m = error.message;
    if (typeof m === "string" && m) return m;
  }
  return String(error);
}

// The embedder is made by the first request whose load succeeds and then
// kept; a failed load is tried again by the next request. Requests that
// arrive while a load is under way wait for that same load.
export function createEmbedHandler(load: LoadEmbedder, answer: (message: EmbedAnswer) => void) {
  let ready: Promise<Embedder> | null = null;

  function embedder(): Promise<Embedder> {
    if (!ready) {
      ready = load();
      ready.catch(() => {
        ready = null;
      });
    }
    return ready;
  }

  return async function handle(data: unknown): Promise<void> {
    if (typeof data !== "object" || data === null) return;
    const { cmd, id, text } = data as { cmd?: unknown; id?: unknown; text?: unknown };
    if (cmd !== "embed" || typeof id !== "number") return;
    try {
      const embed = await embedder();
      const vec = await embed(typeof text === "string" ? text : String(text));
      answer({ id, vec: Array.from(vec) });
    } catch (error) {
      answer({ id, error: messageOf(error) });
    }
  };
}
