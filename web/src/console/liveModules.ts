// The console's live modules, made once and joined: the verse queue owns
// what is on screen, the transcript pipeline feeds it, voice commands act
// through it, and the listening control starts and stops the session. Each
// needs some of the others, so they meet through closures that look the
// other up when called. No React here.
import type { Slide } from "../shared/slide";
import { createListenControl, type ListenControl, type ListenDeps } from "./listen/session";
import { createVerseQueue, type PackMode, type VerseQueue } from "./live/queue";
import { createTranscriptPipeline, type TranscriptPipeline } from "./live/transcript";
import { createLiveQuotes, type QuoteMatcher } from "./live/quotes";
import { createVoiceCommands, type VoiceCommands } from "./live/voice";
import { createAiSummary, type AiSummaryModule } from "./notes/aiSummary";
import { createSermonNotes, type SermonNotes } from "./notes/notes";
import type { LlmSettingsView } from "../shared/types";
import type { CallFn, Clock } from "./seams";

export interface LiveModules {
  queue: VerseQueue;
  transcript: TranscriptPipeline;
  voice: VoiceCommands;
  listen: ListenControl;
  quotes: QuoteMatcher;
  notes: SermonNotes;
  ai: AiSummaryModule;
}

export interface LiveSettings {
  versesPerSlide: PackMode;
  translationLabelMode: "abbrev" | "name";
  // The chosen speech model and audio input ("" for the system's default).
  model: string;
  device: string;
}

export interface LiveModuleDeps {
  call: CallFn;
  now: Clock;
  setStatus: (text: string) => void;
  scheduleRefresh: () => void;
  settings: () => LiveSettings;
  // Every slide the queue puts on screen (not one restored at start).
  onScreenSlide: (slide: Slide) => void;
  toast: ListenDeps["toast"];
  // Plain toasts of the session notes (sonner's success and error).
  notify?: { success(msg: string): void; error(msg: string): void };
  log: ListenDeps["log"];
  // The AI settings as the console last read them (null before the answer).
  llmSettings?: () => LlmSettingsView | null;
  writeClipboard?: (text: string) => Promise<void>;
  // The quote matcher; tests hand in their own (the real one starts a worker).
  makeQuotes?: (deps: Parameters<typeof createLiveQuotes>[0]) => QuoteMatcher;
}

// Nemotron and Deepgram send steady interims; Whisper's must agree twice.
export function isStreamingModel(model: string): boolean {
  return model.startsWith("nemotron") || model === "deepgram";
}

export function createLiveModules(deps: LiveModuleDeps): LiveModules {
  const { call, now, setStatus, scheduleRefresh, settings } = deps;
  // Filled below, before any of them can be called: the modules only call
  // each other from operations, never while being made.
  const m = {} as LiveModules;

  // Notes and the AI summary only record until asked; they look the queue,
  // the transcript and the session up when they need them.
  const llmSettings = deps.llmSettings ?? (() => null);
  m.ai = createAiSummary({
    call,
    now,
    scheduleRefresh,
    log: deps.log,
    isListening: () => m.listen.listening,
    enabled: () => llmSettings()?.enabled === true,
    verses: () => m.queue.state.sessionVerseLog,
    sessionStart: () => m.listen.session?.startedAt ?? null,
  });
  m.notes = createSermonNotes({
    call,
    now,
    setStatus,
    scheduleRefresh,
    log: deps.log,
    toast: deps.notify ?? {
      success: (msg) => deps.log("info", msg),
      error: (msg) => deps.log("error", msg),
    },
    ai: m.ai,
    llmSettings,
    verses: () => m.queue.state.sessionVerseLog,
    lines: () => m.transcript.processed.map((e) => e.text),
    speechModel: () => settings().model,
    setScreenSlide: (slide) => m.queue.setScreenSlide(slide),
    writeClipboard: deps.writeClipboard ?? ((text) => navigator.clipboard.writeText(text)),
  });

  const queue = createVerseQueue({
    call,
    now,
    setStatus,
    scheduleRefresh,
    isListening: () => m.listen.listening,
    settings: () => {
      const s = settings();
      return { versesPerSlide: s.versesPerSlide, translationLabelMode: s.translationLabelMode };
    },
    openSegment: () => ({ seg: m.transcript.segment.seg, text: m.transcript.segment.text }),
    onScreenSlide: deps.onScreenSlide,
    voice: { markNavigation: (at) => m.voice.markNavigation(at) },
    notes: m.notes,
  });

  // The pipeline's wake-word record, as voice commands read and set it.
  const pipelineRecord = {
    get wakeHandledSeg() {
      return m.transcript.wakeHandledSeg;
    },
    set wakeHandledSeg(seg: number) {
      m.transcript.wakeHandledSeg = seg;
    },
  };

  m.queue = queue;
  m.quotes = (deps.makeQuotes ?? createLiveQuotes)({ call, queue, scheduleRefresh });
  m.voice = createVoiceCommands({
    call,
    now,
    setStatus,
    queue,
    pipeline: pipelineRecord,
    settings: () => ({ versesPerSlide: settings().versesPerSlide }),
  });

  m.transcript = createTranscriptPipeline({
    call,
    now,
    scheduleRefresh,
    queue,
    isStreaming: () => isStreamingModel(settings().model),
    isListening: () => m.listen.listening,
    voice: m.voice,
    quotes: m.quotes,
    notes: m.notes,
    ai: m.ai,
  });

  m.listen = createListenControl({
    call,
    now,
    setStatus,
    scheduleRefresh,
    toast: deps.toast,
    log: deps.log,
    settings: () => {
      const s = settings();
      return { model: s.model, device: s.device };
    },
    queue,
    transcript: m.transcript,
    notes: m.notes,
    ai: m.ai,
    quotes: m.quotes,
  });

  return m;
}
