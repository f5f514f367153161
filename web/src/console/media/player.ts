// The console's one background-audio player: plays media-library audio in
// the room, with loop, mute, volume, seek and a timed fade-out. The audio
// element and the timers are handed in, so the rules run without a DOM.
import type { MediaItem } from "../../shared/types";

// The part of HTMLAudioElement the player uses.
export interface AudioLike {
  volume: number;
  loop: boolean;
  paused: boolean;
  currentTime: number;
  src: string;
  play(): Promise<void>;
  pause(): void;
  load(): void;
  removeAttribute(name: string): void;
}

export interface Timers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

export interface PlayerDeps {
  audio: AudioLike;
  assetUrl: (path: string) => string;
  onStatus: (text: string) => void;
  // Called after every change of what the bar draws.
  onChange: () => void;
  timers: Timers;
  volume: number;
  storeVolume: (volume: number) => void;
}

export const FADE_TICK_MS = 50;
export const DEFAULT_FADE_SECONDS = 4;

export function fadeSteps(seconds: number): number {
  return Math.max(1, Math.round(seconds * 20));
}

// The volume of step k of N, from the volume V at the start of the fade.
export function fadeVolume(start: number, k: number, steps: number): number {
  return Math.max(0, start * (1 - k / steps));
}

function failure(e: unknown): string {
  if (e instanceof Error) return e.message || e.name;
  return String(e);
}

export function createAudioPlayer(deps: PlayerDeps) {
  const { audio, timers } = deps;
  let current: MediaItem | null = null;
  let volume = deps.volume;
  let muted = false;
  let fade: unknown = null;

  const chosenVolume = () => (muted ? 0 : volume);
  const cancelFade = () => {
    if (fade !== null) timers.clearInterval(fade);
    fade = null;
  };
  const changed = () => deps.onChange();

  const stop = () => {
    cancelFade();
    audio.pause();
    // Nothing stays buffered once the bar is gone.
    audio.removeAttribute("src");
    audio.load();
    current = null;
    changed();
  };

  return {
    play(item: MediaItem, options: { loop?: boolean } = {}) {
      if (current?.id === item.id && !audio.paused) {
        if (fade !== null) {
          cancelFade();
          audio.volume = chosenVolume();
        }
        changed();
        return;
      }
      cancelFade();
      current = item;
      audio.loop = options.loop === true;
      audio.src = deps.assetUrl(item.path);
      audio.volume = chosenVolume();
      deps.onStatus(`Playing ${item.title}`);
      audio.play().catch((e: unknown) => deps.onStatus(`Could not play ${item.title}: ${failure(e)}`));
      changed();
    },
    fadeOut(seconds = DEFAULT_FADE_SECONDS) {
      if (!current || audio.paused) {
        stop();
        return;
      }
      cancelFade();
      const start = audio.volume;
      const steps = fadeSteps(seconds);
      let k = 0;
      fade = timers.setInterval(() => {
        k += 1;
        audio.volume = fadeVolume(start, k, steps);
        if (k >= steps) stop();
      }, FADE_TICK_MS);
      changed();
    },
    stop,
    current: () => current,
    fading: () => fade !== null,
    volume: () => volume,
    muted: () => muted,
    // The slider leaves a running fade alone.
    setVolume(v: number) {
      volume = Math.min(1, Math.max(0, v));
      audio.volume = chosenVolume();
      deps.storeVolume(volume);
      changed();
    },
    setMuted(m: boolean) {
      muted = m;
      audio.volume = chosenVolume();
      deps.storeVolume(volume);
      changed();
    },
    setLoop(loop: boolean) {
      audio.loop = loop;
      changed();
    },
    // Play/Pause ends a fade and gives the chosen volume back first.
    togglePlay() {
      if (!current) return;
      cancelFade();
      audio.volume = chosenVolume();
      if (audio.paused) {
        const item = current;
        audio.play().catch((e: unknown) => deps.onStatus(`Could not play ${item.title}: ${failure(e)}`));
      } else audio.pause();
      changed();
    },
    seek(seconds: number) {
      audio.currentTime = seconds;
      changed();
    },
  };
}

export type AudioPlayer = ReturnType<typeof createAudioPlayer>;

// Seconds as "3:07" or "1:02:03"; nothing for a missing value.
export function formatDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "";
  const total = Math.max(0, Math.round(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}
