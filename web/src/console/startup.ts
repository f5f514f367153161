// Decisions the console makes once at start: which speech model stays
// chosen, and whether the first-start wizard opens.
import type { EventName, EventPayloads } from "../shared/bridge";
import type { LlmSettingsView, MediaFolder, MediaItem, TranslationInfo } from "../shared/types";
import type { CallFn } from "./seams";
import { defaultWhisperModel } from "./storage";

// The chosen model, given what `speech_engines` answered: a Nemotron choice
// on a build without the on-device streaming engine falls back to Whisper.
export function modelForEngines(chosen: string, engines: unknown, userAgent: string): string {
  const nemotron =
    typeof engines === "object" && engines !== null && (engines as Record<string, unknown>).nemotron === true;
  if (!nemotron && chosen.startsWith("nemotron")) return defaultWhisperModel(userAgent);
  return chosen;
}

// The number of songs in the text of "library.json", read as leniently as
// the library loader reads it: empty text is an empty library, `songs`
// that is not a list counts as none. Text that is not JSON throws.
export function librarySongCount(text: string): number {
  if (text.trim() === "") return 0;
  const doc = JSON.parse(text) as unknown;
  if (typeof doc !== "object" || doc === null || Array.isArray(doc)) return 0;
  const songs = (doc as { songs?: unknown }).songs;
  return Array.isArray(songs) ? songs.length : 0;
}

export type WizardAction = "none" | "mark-done" | "open";

// After the library load: `songCount` is null when the library could not
// be loaded. A library with songs was set up before the wizard existed.
export function wizardAction(songCount: number | null, setupDone: boolean): WizardAction {
  if (songCount === null || setupDone) return "none";
  return songCount > 0 ? "mark-done" : "open";
}

// The native events the console hears for as long as it runs.
export const CONSOLE_EVENTS = [
  "transcript",
  "transcript-partial",
  "stt-health",
  "stt-alive",
  "level",
  "model-progress",
  "model-ready",
  "listen-status",
  "idle-stop",
  "session-dir",
  "projector-key",
  "projector-closed",
  "output-ready",
  "media-progress",
  "media-done",
] as const satisfies readonly EventName[];

export type ConsoleEvent = (typeof CONSOLE_EVENTS)[number];
export type ConsoleHandlers = { [E in ConsoleEvent]: (payload: EventPayloads[E]) => void };

type Unlisten = () => Promise<void>;

export interface StartDeps {
  call: CallFn;
  listen: <E extends ConsoleEvent>(event: E, handler: (payload: EventPayloads[E]) => void) => Promise<Unlisten>;
  // Looked up at every delivery, so a handler always sees the latest state.
  handlers: () => ConsoleHandlers;
  userAgent: string;
  chosenModel: () => string;
  setModel: (model: string) => void;
  setEngines: (engines: Record<string, unknown>) => void;
  setDeepgramKey: (has: boolean) => void;
  setLlmSettings: (view: LlmSettingsView | null) => void;
  setAudioInputs: (names: string[]) => void;
  setTranslations: (list: TranslationInfo[]) => void;
  focusFindVerse: () => void;
  restore: () => Promise<unknown>;
  setMedia: (list: MediaItem[]) => void;
  setMediaFolders: (list: MediaFolder[]) => void;
  // The library text, or the load failure's text.
  libraryLoaded: (result: { text: string } | { error: string }) => void;
  report: (level: "error" | "warn" | "info", message: string) => void;
  // Where only a developer looks.
  devLog: (message: string, error: unknown) => void;
}

// The console's start-up work, in its order. Returns the function that
// removes every subscription again.
export function startConsole(deps: StartDeps): () => void {
  const { call } = deps;
  call("speech_engines").then(
    (engines) => {
      deps.setEngines(engines);
      const chosen = deps.chosenModel();
      const model = modelForEngines(chosen, engines, deps.userAgent);
      if (model !== chosen) deps.setModel(model);
    },
    (e: unknown) => deps.report("error", `speech_engines: ${String(e)}`),
  );
  call("has_deepgram_key").then(
    (has) => deps.setDeepgramKey(has === true),
    () => deps.setDeepgramKey(false),
  );
  call("llm_settings").then(
    (view) => deps.setLlmSettings(view),
    () => deps.setLlmSettings(null),
  );

  let stopped = false;
  // A subscription the native side refuses is reported; the others stand.
  const subscribe = <E extends ConsoleEvent>(event: E) =>
    deps
      .listen(event, (payload) => {
        if (!stopped) deps.handlers()[event](payload);
      })
      .catch((e: unknown) => {
        deps.report("error", `listen ${event}: ${String(e)}`);
        return null;
      });
  const stops = CONSOLE_EVENTS.map((event) => subscribe(event));

  call("list_audio_inputs").then((names) => deps.setAudioInputs(names), (e: unknown) => deps.devLog("list_audio_inputs", e));
  call("list_translations").then((list) => deps.setTranslations(list), (e: unknown) => deps.devLog("list_translations", e));
  deps.focusFindVerse();
  // A failed restore is left to the unhandled-rejection report.
  void deps.restore();
  // The media page reads its lists again when it opens; a failure here stays quiet.
  call("list_media").then((list) => deps.setMedia(list), () => {});
  call("media_folders").then((list) => deps.setMediaFolders(list), () => {});
  call("load_library").then(
    (text) => deps.libraryLoaded({ text }),
    (e: unknown) => deps.libraryLoaded({ error: String(e) }),
  );

  return () => {
    stopped = true;
    for (const stop of stops) stop.then((unlisten) => unlisten?.()).catch(() => {});
  };
}
