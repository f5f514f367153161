import { describe, expect, it, vi } from "vitest";
import type { EmbedAnswer } from "./protocol";
import { createEmbedHandler, type Embedder } from "./worker-core";
import { MODEL_HOST, readWorkerName, workerName } from "./protocol";

const unit = new Float32Array([0.6, 0.8]);

describe("the embedding worker", () => {
  it("answers embed requests only", async () => {
    const answers: EmbedAnswer[] = [];
    const embed = vi.fn<Embedder>(async () => unit);
    const handle = createEmbedHandler(async () => embed, (a) => answers.push(a));
    for (const m of [null, "embed", { cmd: "other", id: 1, text: "x" }, { cmd: "embed", text: "no id" }]) await handle(m);
    await handle({ cmd: "embed", id: 4, text: "hello" });
    expect(embed).toHaveBeenCalledExactlyOnceWith("hello");
    expect(answers).toEqual([{ id: 4, vec: [Math.fround(0.6), Math.fround(0.8)] }]);
    expect(Array.isArray((answers[0] as { vec: unknown }).vec)).toBe(true);
  });

  it("answers a failed load with its message, tries again on the next request, and keeps what loaded", async () => {
    const answers: EmbedAnswer[] = [];
    const load = vi
      .fn<() => Promise<Embedder>>()
      .mockRejectedValueOnce(new TypeError("Failed to fetch"))
      .mockRejectedValueOnce("plain text failure")
      .mockResolvedValue(async () => unit);
    const handle = createEmbedHandler(load, (a) => answers.push(a));
    for (let id = 1; id <= 4; id++) await handle({ cmd: "embed", id, text: "t" });
    expect(answers.map((a) => ("error" in a ? a.error : "vec"))).toEqual([
      "Failed to fetch",
      "plain text failure",
      "vec",
      "vec",
    ]);
    expect(load).toHaveBeenCalledTimes(3);
  });

  it("lets requests that come during the load wait for that same load", async () => {
    const answers: EmbedAnswer[] = [];
    let finish!: (e: Embedder) => void;
    const load = vi.fn(() => new Promise<Embedder>((r) => (finish = r)));
    const handle = createEmbedHandler(load, (a) => answers.push(a));
    const both = Promise.all([handle({ cmd: "embed", id: 1, text: "a" }), handle({ cmd: "embed", id: 2, text: "b" })]);
    finish(async () => unit);
    await both;
    expect(load).toHaveBeenCalledTimes(1);
    expect(answers.map((a) => a.id).sort()).toEqual([1, 2]);
  });

  it("answers a failed embedding with its message", async () => {
    const answers: EmbedAnswer[] = [];
    const handle = createEmbedHandler(
      async () => async () => {
        throw new Error("out of memory");
      },
      (a) => answers.push(a),
    );
    await handle({ cmd: "embed", id: 9, text: "t" });
    expect(answers).toEqual([{ id: 9, error: "out of memory" }]);
  });

  it.each<[string, string]>([
    ["", MODEL_HOST],
    ["kvr-embed {not json", MODEL_HOST],
    ['kvr-embed {"modelHost":"javascript:alert(1)"}', MODEL_HOST],
    [workerName({ modelHost: "http://127.0.0.1:4000/models" }), "http://127.0.0.1:4000/models/"],
  ])("reads the model host from its name %j", (name, host) => {
    expect(readWorkerName(name).modelHost).toBe(host);
  });
});
