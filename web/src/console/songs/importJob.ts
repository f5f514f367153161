// Reading chosen song files for the library, as one job that runs in the
// song-import worker (so the live console never waits on it) and, for what
// a worker cannot read, in the page. The songs that come out have passed
// the library's door: whole songs, well-formed texts.
import { admitSongs } from "../service/door";
import { newId, type Song } from "../service/library";
import { songsOfFile, type Refusal } from "./importer";

export interface ImportFile {
  name: string;
  bytes(): Promise<Uint8Array>;
}

// What became of one file: its songs, why it failed, or that it must be read
// in the page (XML needs the web view's XML parser, which workers lack).
// `refused` names the songs left out at the door (not whole); `tooLarge`
// those larger than a real song can be, each with its reason.
export type FileOutcome = { songs: Song[]; refused: string[]; tooLarge: Refusal[] } | { failed: string } | { inPage: true };

export interface ImportRequest {
  id: number;
  files: { name: string; blob: Blob }[];
}

export interface ImportAnswer {
  id: number;
  outcomes: FileOutcome[];
}

// A slice of one file's songs, sent ahead of the answer.
export interface ImportSongsPart {
  id: number;
  file: number;
  songs: Song[];
}

export type ImportMessage = ImportSongsPart | ImportAnswer;

// The songs of an answer cross to the page a slice at a time: the page
// takes each message in a task of its own, so a songbook of a thousand
// songs is not unpacked into the page in one long task.
export const SONGS_PER_MESSAGE = 200;

// The worker's answer as messages: each file's songs in slices, in order,
// then the outcomes with their songs taken out.
export function answerMessages(id: number, outcomes: readonly FileOutcome[], per = SONGS_PER_MESSAGE): ImportMessage[] {
  const out: ImportMessage[] = [];
  const rest = outcomes.map((o, file): FileOutcome => {
    if (!("songs" in o)) return o;
    for (let i = 0; i < o.songs.length; i += per) out.push({ id, file, songs: o.songs.slice(i, i + per) });
    return { ...o, songs: [] };
  });
  out.push({ id, outcomes: rest });
  return out;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// One file, read and checked. `canParseXml` is false in a worker.
export async function readOneFile(file: ImportFile, canParseXml: boolean): Promise<FileOutcome> {
  try {
    const found = await songsOfFile(file.name, await file.bytes());
    const { songs, refused } = admitSongs(found.songs, () => newId());
    return { songs, refused, tooLarge: found.refused };
  } catch (e) {
    // The XML readers meet a missing DOMParser: the page reads this file.
    if (!canParseXml && e instanceof ReferenceError) return { inPage: true };
    return { failed: errorText(e) };
  }
}

export async function readFiles(files: readonly ImportFile[], canParseXml: boolean): Promise<FileOutcome[]> {
  const out: FileOutcome[] = [];
  for (const file of files) out.push(await readOneFile(file, canParseXml));
  return out;
}
