// The console's live modules meet here. The verse queue owns the live verse
// state; the transcript pipeline and listening control change it only
// through its operations. Voice commands, quote matching, sermon notes and
// the AI summary plug in through the seams below; until they exist the
// console runs with the quiet defaults at the end of this file.
import type { ArgsParam, CommandAnswers, CommandName } from "../shared/commands";
import type { MediaItem, VerseHit } from "../shared/types";

// A typed native command call, as `call` of shared/commands offers it. Tests
// hand in a fake with the same shape.
export type CallFn = <N extends CommandName>(name: N, ...args: ArgsParam<N>) => Promise<CommandAnswers[N]>;

// Milliseconds since the epoch.
export type Clock = () => number;

// One transcript fragment as the queue sees it: the labels it put in the
// queue are appended to `labels`.
export interface Fragment {
  text: string;
  labels: string[];
}

// Spoken commands after the wake word, spoken navigation and corrections.
export interface VoiceSeam {
  // Index of the wake word in the cleaned text and what follows it, or null.
  findWakeWord(text: string): { index: number; rest: string } | null;
  runWakeCommand(rest: string, seg: number): Promise<void> | void;
  normalForm(text: string): string;
  isClearScreenPhrase(normal: string): boolean;
  // True when the text was a navigation command and was acted on.
  tryVoiceNavigation(text: string): boolean;
  // True when the text was a spoken correction and was acted on.
  tryCorrection(text: string): boolean;
  // The time of the last spoken or followed navigation step.
  markNavigation(at: number): void;
}

// Quotations of verses matched against the verse index.
export interface QuoteSeam {
  // Loads the index once; later calls return at once.
  loadVerseIndex(): Promise<void>;
  matchQuote(text: string): Promise<void>;
}

// The sermon notes and the session texts written when listening stops.
export interface NotesSeam {
  noteVerseShown(label: string, text: string, trigger?: string): void;
  addNote(line: string): void;
  forgetVerseNote(label: string): void;
  notesFromLine(text: string): void;
  noteKeyLine(text: string): void;
  reset(): void;
  fallbackSummaryMarkdown(): string;
  // Writes the session's own texts into its folder; runs in the background.
  finish(dir: string): Promise<void>;
}

export interface AiTranscriptEntry {
  at: number;
  text: string;
}

// The live AI summary of the sermon.
export interface AiSeam {
  addTranscript(entry: AiTranscriptEntry): void;
  reset(): void;
}

export const quietVoice: VoiceSeam = {
  findWakeWord: () => null,
  runWakeCommand: () => {},
  normalForm: (text) => text.toLowerCase().replace(/[^\p{L}\p{N}\s]/gu, "").replace(/\s+/g, " ").trim(),
  isClearScreenPhrase: () => false,
  tryVoiceNavigation: () => false,
  tryCorrection: () => false,
  markNavigation: () => {},
};

export const quietQuotes: QuoteSeam = {
  loadVerseIndex: () => Promise.resolve(),
  matchQuote: () => Promise.resolve(),
};

export const quietNotes: NotesSeam = {
  noteVerseShown: () => {},
  addNote: () => {},
  forgetVerseNote: () => {},
  notesFromLine: () => {},
  noteKeyLine: () => {},
  reset: () => {},
  fallbackSummaryMarkdown: () => "",
  finish: () => Promise.resolve(),
};

export const quietAi: AiSeam = {
  addTranscript: () => {},
  reset: () => {},
};

export type { VerseHit };

// The Media page's background audio player.
export interface AudioSeam {
  // Playing the entry that already plays lets it play on.
  play(entry: MediaItem, loop: boolean): void;
  fadeOut(seconds: number): void;
}

// The console's own sound of a video slide, kept in step with the projector.
export interface ConsoleVideoSeam {
  playConsoleVideo(src: string): void;
}

export const quietAudio: AudioSeam = {
  play: () => {},
  fadeOut: () => {},
};

export const quietConsoleVideo: ConsoleVideoSeam = {
  playConsoleVideo: () => {},
};
