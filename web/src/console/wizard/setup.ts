// The first-start wizard's rules, free of React: its rows, waiting for a
// model download, and running the chosen rows.
import { catalogEntries, entryToSong } from "../music/catalog";
import type { Song } from "../service/library";
import type { CallFn } from "../seams";

const MB = 1048576;

type Unlisten = () => unknown;
export type ListenFn = (event: "model-ready" | "model-progress", handler: (payload: unknown) => void) => Promise<Unlisten>;

// Settles when `model` is ready (resolves) or a model download reports an
// error (rejects with its text). Both events are heard before the download
// is asked for: a model already on disk answers at once. Progress of any
// model download reaches `note`, since the events do not say whose it is.
export function waitForModel(deps: { call: CallFn; listen: ListenFn }, model: string, note: (text: string) => void): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    let settled = false;
    const unlistens: Promise<Unlisten>[] = [];
    const finish = (error: string | null) => {
      if (settled) return;
      settled = true;
      for (const u of unlistens) u.then((f) => f()).catch(() => {});
      if (error === null) resolve();
      else reject(new Error(error));
    };
    unlistens.push(
      deps.listen("model-ready", (payload) => {
        if (payload === model) finish(null);
      }),
      deps.listen("model-progress", (payload) => {
        if (settled) return;
        const p = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {};
        if (p.status === "error") {
          finish(typeof p.error === "string" && p.error !== "" ? p.error : "download failed");
        } else if (p.status === "progress" && typeof p.total === "number" && p.total !== 0) {
          const loaded = typeof p.loaded === "number" ? p.loaded : 0;
          note(`${Math.round(loaded / MB)} / ${Math.round(p.total / MB)} MB`);
        } else if (p.status === "unpacking") {
          note("unpacking…");
        }
      }),
    );
    Promise.all(unlistens)
      .then(() => (settled ? undefined : deps.call("ensure_model", { model })))
      .catch((e: unknown) => finish(e instanceof Error ? e.message : String(e)));
  });
}

export type SetupId = "nemotron" | "whisper" | "ytdlp" | "tervin" | "tervinTracks";

export interface SetupItem {
  id: SetupId;
  label: string;
  detail: string;
  ticked: boolean;
}

// The rows, in their order, for this build and Whisper model.
export function setupItems(nemotron: boolean, whisperModel: string): SetupItem[] {
  const items: SetupItem[] = [];
  if (nemotron) {
    items.push({
      id: "nemotron",
      label: "Nemotron speech model",
      detail: "Hears Bible references in about a second, offline. 650 MB.",
      ticked: true,
    });
  }
  items.push({
    id: "whisper",
    label: "Whisper speech model",
    detail:
      (nemotron ? "A slower backup to Nemotron. " : "Hears Bible references, offline. ") +
      (whisperModel === "small.en" ? "465 MB." : "140 MB."),
    ticked: !nemotron,
  });
  items.push(
    {
      id: "ytdlp",
      label: "YouTube downloader (yt-dlp)",
      detail: "Search and download YouTube videos on the Media page. 15 to 35 MB.",
      ticked: true,
    },
    {
      id: "tervin",
      label: "TervinMusic songs and lyrics",
      detail: "The church's song repository: about 400 songs into the song library.",
      ticked: true,
    },
    {
      id: "tervinTracks",
      label: "TervinMusic backing tracks",
      detail: "Every backing track, about 450 files and several GB. Downloads one at a time in the background.",
      ticked: false,
    },
  );
  return items;
}

export interface SetupStepStatus {
  status: "working" | "done" | "failed";
  note?: string;
}

export interface RunDeps {
  isTicked: (id: SetupId) => boolean;
  setStatus: (id: SetupId, status: SetupStepStatus) => void;
  report: (level: "error", message: string) => void;
}

// Runs one row when it is ticked: working, then done with the task's result
// or failed with its message (also reported). True when it succeeded.
export async function runRow(
  deps: RunDeps,
  id: SetupId,
  task: (note: (text: string) => void) => Promise<string | undefined>,
): Promise<boolean> {
  if (!deps.isTicked(id)) return false;
  deps.setStatus(id, { status: "working" });
  try {
    const result = await task((text) => deps.setStatus(id, { status: "working", note: text }));
    deps.setStatus(id, result === undefined ? { status: "done" } : { status: "done", note: result });
    return true;
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    deps.setStatus(id, { status: "failed", note: message });
    deps.report("error", `setup: ${id} failed: ${message}`);
    return false;
  }
}

export interface SpeechChainDeps extends RunDeps {
  call: CallFn;
  listen: ListenFn;
  whisperModel: string;
  onModel: (model: string) => void;
}

// The speech chain: Nemotron, then Whisper whatever Nemotron's outcome.
// Whisper becomes the chosen model only when Nemotron did not arrive in
// this run.
export async function runSpeechChain(deps: SpeechChainDeps): Promise<void> {
  const nemotronOk = await runRow(deps, "nemotron", async (note) => {
    await waitForModel(deps, "nemotron-160", note);
    deps.onModel("nemotron-160");
    return undefined;
  });
  await runRow(deps, "whisper", async (note) => {
    await waitForModel(deps, deps.whisperModel, note);
    if (!nemotronOk) deps.onModel(deps.whisperModel);
    return undefined;
  });
}


// The downloader chain: makes sure yt-dlp is there.
export async function runDownloaderChain(deps: RunDeps & { call: CallFn }): Promise<void> {
  await runRow(deps, "ytdlp", async () => {
    await deps.call("install_ytdlp");
    return undefined;
  });
}

export interface MusicChainDeps extends RunDeps {
  call: CallFn;
  // Appends the songs whose source the library does not hold yet; answers
  // how many it appended.
  onAddSongs: (songs: readonly Song[]) => number;
}

// The folder the backing tracks go to.
export const TRACKS_FOLDER = "instrumental-audio";

// The music service chain: its songs, then its backing tracks. Both rows
// share one catalogue answer; when asking for it failed, the next row asks
// again.
export async function runMusicChain(deps: MusicChainDeps): Promise<void> {
  let catalog: ReturnType<typeof catalogEntries> | null = null;
  const entries = async () => {
    catalog ??= catalogEntries(await deps.call("tervin_catalog", { refresh: false }));
    return catalog;
  };
  await runRow(deps, "tervin", async () => {
    const songs = (await entries())
      .filter((e) => e.lyrics !== "")
      .map(entryToSong)
      .filter((s): s is Song => s !== null);
    // The note counts the songs that joined the library, not those offered:
    // songs already there are skipped.
    return `${deps.onAddSongs(songs)} songs added`;
  });
  await runRow(deps, "tervinTracks", async () => {
    const tracks = (await entries()).filter((e) => e.audioUrl !== undefined);
    // One after another and in catalogue order: the native side downloads
    // them one at a time anyway, and the first refusal ends the row.
    for (const t of tracks) {
      const url = t.audioUrl as string;
      await deps.call("fetch_audio", { key: url, url, folder: TRACKS_FOLDER, title: t.title });
    }
    return `${tracks.length} tracks queued; see the Media page`;
  });
}
