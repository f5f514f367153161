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
import { quietAi, quietNotes, type CallFn, type Clock } from "./seams";

export interface LiveModules {
  queue: VerseQueue;
  transcript: TranscriptPipeline;
  voice: VoiceCommands;
  listen: ListenControl;
  quotes: QuoteMatcher;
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
  log: ListenDeps["log"];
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
    notes: quietNotes,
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
    notes: quietNotes,
    ai: quietAi,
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
    notes: quietNotes,
    ai: quietAi,
    quotes: m.quotes,
  });

  return m;
}
