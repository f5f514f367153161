import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEmbedClient, EMBED_TIMEOUT_MS, type WorkerLike } from "./client";
import type { EmbedAnswer, EmbedRequest } from "./protocol";

class FakeWorker implements WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  posted: EmbedRequest[] = [];
  terminated = false;
  postMessage(message: EmbedRequest) {
    this.posted.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  answer(a: EmbedAnswer | Record<string, unknown>) {
    this.onmessage?.({ data: a } as MessageEvent);
  }
  fail(message: string) {
    this.onerror?.({ message } as ErrorEvent);
  }
}

const vec = (x: number) => Array.from({ length: 384 }, (_, i) => (i === 0 ? x : 0));

describe("the embedding client", () => {
  let workers: FakeWorker[];
  const make = () => {
    const w = new FakeWorker();
    workers.push(w);
    return w;
  };
  beforeEach(() => {
    vi.useFakeTimers();
    workers = [];
  });
  afterEach(() => vi.useRealTimers());

  it("starts one worker on first use and numbers the requests from 1", async () => {
    const client = createEmbedClient(make);
    expect(workers).toHaveLength(0);
    const a = client.embed("first");
    const b = client.embed("second");
    expect(workers).toHaveLength(1);
    expect(workers[0].posted).toEqual([
      { cmd: "embed", id: 1, text: "first" },
      { cmd: "embed", id: 2, text: "second" },
    ]);
    workers[0].answer({ id: 2, vec: vec(0.5) });
    workers[0].answer({ id: 1, error: "no model" });
    const got = await b;
    expect(got).toBeInstanceOf(Float32Array);
    expect(got[0]).toBe(0.5);
    await expect(a).rejects.toThrow("no model");
  });

  it("gives up after 30 s and ignores the answer that comes later", async () => {
    const client = createEmbedClient(make);
    const late = client.embed("slow");
    const caught = late.catch((e: Error) => e.message);
    vi.advanceTimersByTime(EMBED_TIMEOUT_MS - 1);
    workers[0].answer({ id: 99, vec: vec(1) });
    vi.advanceTimersByTime(1);
    expect(await caught).toBe("embedding timed out");
    // The late answer finds nothing; the next request is answered as usual.
    workers[0].answer({ id: 1, vec: vec(1) });
    const next = client.embed("next");
    workers[0].answer({ id: 2, vec: vec(0.25) });
    expect((await next)[0]).toBe(0.25);
  });

  it("refuses an answer without a vector of 384 numbers", async () => {
    const client = createEmbedClient(make);
    const p = client.embed("x");
    workers[0].answer({ id: 1, vec: [1, 2, 3] });
    await expect(p).rejects.toThrow("embedding answer without a vector");
  });

  it("fails what waits when the worker dies, and starts a new worker for the next request", async () => {
    const client = createEmbedClient(make);
    const p = client.embed("x");
    workers[0].fail("SyntaxError: Unexpected token");
    await expect(p).rejects.toThrow("SyntaxError: Unexpected token");
    expect(workers[0].terminated).toBe(true);
    const q = client.embed("y");
    expect(workers).toHaveLength(2);
    workers[1].answer({ id: 2, vec: vec(1) });
    expect((await q)[0]).toBe(1);
  });
});
