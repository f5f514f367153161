// The page's side of song import: the chosen files go to a song-import
// worker, which unpacks and reads them; the page reads only what a worker
// cannot (XML), one file per task, so the console keeps answering keys and
// events throughout. Each import has a worker of its own, ended when it
// answers, so the memory of a large archive goes with it.
import type { Song } from "../service/library";
import type { Refusal } from "./importer";
import { readOneFile, type FileOutcome, type ImportMessage, type ImportRequest } from "./importJob";

export interface ImportWorker {
  postMessage(message: ImportRequest): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  terminate(): void;
}

export interface ChosenFile {
  name: string;
  blob: Blob;
}

export interface ImportedSongs {
  songs: Song[];
  // Songs left out at the library's door, by name.
  refused: string[];
  // Songs larger than a real song can be, with the file and the reason.
  tooLarge: Refusal[];
  // Files that could not be read, with the reason.
  failures: { name: string; message: string }[];
}

export const IMPORT_STOPPED = "the song import stopped";

export function startImportWorker(): ImportWorker | null {
  if (typeof Worker === "undefined") return null;
  return new Worker(new URL("./import-worker.ts", import.meta.url), { type: "module", name: "song-import" });
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

let seq = 1;

function askWorker(worker: ImportWorker, files: readonly ChosenFile[]): Promise<FileOutcome[]> {
  const id = seq++;
  return new Promise<FileOutcome[]>((resolve, reject) => {
    // Each file's songs come ahead of the answer, a slice per message.
    const parts: Song[][] = [];
    worker.onmessage = (event: MessageEvent) => {
      const message = event.data as ImportMessage;
      if (message.id !== id) return;
      if ("file" in message) {
        (parts[message.file] ??= []).push(...message.songs);
        return;
      }
      resolve(message.outcomes.map((o, i) => ("songs" in o ? { ...o, songs: [...(parts[i] ?? []), ...o.songs] } : o)));
    };
    // A script that cannot load, or a worker that runs out of memory.
    worker.onerror = (event: ErrorEvent) => {
      event.preventDefault?.();
      reject(new Error(event.message || IMPORT_STOPPED));
    };
    worker.postMessage({ id, files: files.map((f) => ({ name: f.name, blob: f.blob })) });
  });
}

export async function readSongFilesOffThread(
  files: readonly ChosenFile[],
  makeWorker: () => ImportWorker | null = startImportWorker,
): Promise<ImportedSongs> {
  const worker = files.length > 0 ? makeWorker() : null;
  let outcomes: FileOutcome[];
  if (worker) {
    try {
      outcomes = await askWorker(worker, files);
    } finally {
      worker.terminate();
    }
  } else {
    // No worker here (a test's document): every file is read in the page.
    outcomes = files.map(() => ({ inPage: true }));
  }
  const out: ImportedSongs = { songs: [], refused: [], tooLarge: [], failures: [] };
  for (let i = 0; i < files.length; i++) {
    let outcome = outcomes[i] ?? { failed: IMPORT_STOPPED };
    if ("inPage" in outcome) {
      await nextTask();
      const blob = files[i].blob;
      outcome = await readOneFile({ name: files[i].name, bytes: async () => new Uint8Array(await blob.arrayBuffer()) }, true);
    }
    if ("failed" in outcome) out.failures.push({ name: files[i].name, message: outcome.failed });
    else if ("songs" in outcome) {
      out.songs.push(...outcome.songs);
      out.refused.push(...outcome.refused);
      out.tooLarge.push(...outcome.tooLarge);
    }
  }
  return out;
}
