import { describe, expect, it } from "vitest";
import { answerMessages, SONGS_PER_MESSAGE, type FileOutcome, type ImportMessage, type ImportRequest } from "./importJob";
import { readSongFilesOffThread, type ImportWorker } from "./importClient";

const OPEN_LYRICS = `<?xml version="1.0"?><song xmlns="http://openlyrics.info/namespace/2009/song"><properties><titles><title>Holy</title></titles></properties><lyrics><verse name="v1"><lines>Holy holy</lines></verse></lyrics></song>`;

// A worker that answers with the given outcomes, or fails.
function fakeWorker(answer: (req: ImportRequest) => FileOutcome[] | Error): { make: () => ImportWorker; ended: () => boolean; asked: ImportRequest[] } {
  let ended = false;
  const asked: ImportRequest[] = [];
  const worker: ImportWorker = {
    onmessage: null,
    onerror: null,
    postMessage(req) {
      asked.push(req);
      const out = answer(req);
      queueMicrotask(() => {
        if (out instanceof Error) worker.onerror?.({ message: out.message } as ErrorEvent);
        else worker.onmessage?.({ data: { id: req.id, outcomes: out } } as MessageEvent);
      });
    },
    terminate() {
      ended = true;
    },
  };
  return { make: () => worker, ended: () => ended, asked };
}

// The test document's Blob may lack arrayBuffer(); the page's has it.
const file = (name: string, text: string) => ({
  name,
  blob: Object.assign(new Blob([text]), { arrayBuffer: () => Promise.resolve(new TextEncoder().encode(text).buffer) }),
});

describe("readSongFilesOffThread", () => {
  it("takes the worker's songs and failures, reads what the worker cannot in the page, in file order, and ends the worker", async () => {
    const song = { id: "a", title: "From the worker", sections: [{ tag: "V1", text: "x" }], order: [] };
    const w = fakeWorker(() => [{ songs: [song], refused: ["Broken"], tooLarge: [] }, { inPage: true }, { failed: "not a zip file" }]);
    const out = await readSongFilesOffThread([file("a.json", "{}"), file("b.xml", OPEN_LYRICS), file("c.vpagd", "x")], w.make);
    expect(w.asked[0].files.map((f) => f.name)).toEqual(["a.json", "b.xml", "c.vpagd"]);
    expect(out.songs.map((s) => s.title)).toEqual(["From the worker", "Holy"]);
    expect(out.refused).toEqual(["Broken"]);
    expect(out.failures).toEqual([{ name: "c.vpagd", message: "not a zip file" }]);
    expect(w.ended()).toBe(true);
  });

  it("a worker that dies fails the import and is ended", async () => {
    const w = fakeWorker(() => new Error("out of memory"));
    await expect(readSongFilesOffThread([file("a.json", "{}")], w.make)).rejects.toThrow("out of memory");
    expect(w.ended()).toBe(true);
  });

  it("a thousand songs cross from the worker a slice per message, and come out whole and in order", async () => {
    const songs = (from: number, n: number) =>
      Array.from({ length: n }, (_, i) => ({ id: `s${from + i}`, title: `Song ${from + i}`, sections: [{ tag: "V1", text: "x" }], order: [] }));
    const outcomes: FileOutcome[] = [
      { songs: songs(0, 1000), refused: [], tooLarge: [] },
      { failed: "not a zip file" },
      { songs: songs(1000, 3), refused: ["Broken"], tooLarge: [] },
    ];
    const messages = answerMessages(7, outcomes);
    const sizes = messages.map((m) => ("file" in m ? m.songs.length : -1));
    expect(sizes).toEqual([...Array<number>(1000 / SONGS_PER_MESSAGE).fill(SONGS_PER_MESSAGE), 3, -1]);
    // The page takes each message in a task of its own.
    let posted: ImportMessage[] = [];
    const worker: ImportWorker = {
      onmessage: null,
      onerror: null,
      postMessage(req) {
        posted = answerMessages(req.id, outcomes);
        posted.forEach((m, i) => setTimeout(() => worker.onmessage?.({ data: m } as MessageEvent), i));
      },
      terminate() {},
    };
    const out = await readSongFilesOffThread([file("a.vpagd", "x"), file("b.zip", "x"), file("c.json", "{}")], () => worker);
    expect(posted.length).toBeGreaterThan(1);
    expect(out.songs.map((s) => s.id)).toEqual(songs(0, 1003).map((s) => s.id));
    expect(out.refused).toEqual(["Broken"]);
    expect(out.failures).toEqual([{ name: "b.zip", message: "not a zip file" }]);
  });
});
