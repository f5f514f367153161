// The preview's sound when the picture and the sound come as two streams: a
// hidden audio element follows the video element. The video is the clock;
// the audio is moved to it when they drift apart by more than a quarter of
// a second, checked whenever playback starts and once a second while sound
// plays. Sound starts off, because this computer's output may be the room's.

export const DRIFT_S = 0.25;
export const CHECK_MS = 1000;

// The parts of HTMLMediaElement used here; tests hand in their own.
export interface SyncMedia {
  currentTime: number;
  paused: boolean;
  ended: boolean;
  playbackRate: number;
  muted: boolean;
  play(): Promise<void>;
  pause(): void;
  addEventListener(type: string, fn: () => void): void;
  removeEventListener(type: string, fn: () => void): void;
}

export interface SyncTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

export interface AvSync {
  soundOn(): boolean;
  setSound(on: boolean): void;
  // Stops following and pauses the sound (the preview closed).
  dispose(): void;
}

// `audio` null: the video carries its own sound and sound is its mute switch.
export function createAvSync(video: SyncMedia, audio: SyncMedia | null, timers: SyncTimers): AvSync {
  let sound = false;
  video.muted = true;
  const playing = () => !video.paused && !video.ended;
  // A refused play (no sound device, a stream gone) leaves the picture running.
  const start = (a: SyncMedia) => void a.play().catch(() => {});
  const align = (a: SyncMedia) => {
    if (Math.abs(a.currentTime - video.currentTime) > DRIFT_S) a.currentTime = video.currentTime;
  };

  const listeners: [string, () => void][] = [];
  if (audio) {
    listeners.push(
      [
        "play",
        () => {
          align(audio);
          if (sound) start(audio);
        },
      ],
      ["playing", () => align(audio)],
      ["pause", () => audio.pause()],
      ["waiting", () => audio.pause()],
      [
        "seeked",
        () => {
          audio.currentTime = video.currentTime;
        },
      ],
      [
        "ratechange",
        () => {
          audio.playbackRate = video.playbackRate;
        },
      ],
    );
    // After waiting for data the video plays on without a new "play".
    listeners.push([
      "playing",
      () => {
        if (sound && audio.paused) start(audio);
      },
    ]);
  }
  for (const [type, fn] of listeners) video.addEventListener(type, fn);
  const timer = audio
    ? timers.setInterval(() => {
        if (sound && playing()) align(audio);
      }, CHECK_MS)
    : null;

  return {
    soundOn: () => sound,
    setSound(on) {
      sound = on;
      if (!audio) {
        video.muted = !on;
        return;
      }
      if (on) {
        audio.currentTime = video.currentTime;
        if (playing()) start(audio);
      } else audio.pause();
    },
    dispose() {
      for (const [type, fn] of listeners) video.removeEventListener(type, fn);
      if (timer !== null) timers.clearInterval(timer);
      audio?.pause();
    },
  };
}
