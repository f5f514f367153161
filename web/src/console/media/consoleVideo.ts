// The console's own copy of a video slide: one hidden element that plays
// the sound and is the clock. While a video slide is current its position
// goes out every 250 ms as "video-sync", which the projector's muted copy
// and the console's moving previews follow.
import type { Slide } from "../../shared/slide";
import type { VideoSync } from "../../shared/types";
import type { Timers } from "./player";

export interface VideoLike {
  currentTime: number;
  paused: boolean;
  ended: boolean;
  getAttribute(name: string): string | null;
  setAttribute(name: string, value: string): void;
  removeAttribute(name: string): void;
  play(): Promise<void>;
  pause(): void;
  load(): void;
}

export const SYNC_MS = 250;

export interface ConsoleVideoDeps {
  video: VideoLike;
  emit: (payload: VideoSync) => void;
  setStatus: (text: string) => void;
  timers: Timers;
}

function failure(e: unknown): string {
  if (e instanceof Error && e.name) return e.name;
  return String(e);
}

export function createConsoleVideo({ video, emit, setStatus, timers }: ConsoleVideoDeps) {
  let timer: unknown = null;

  // The attribute, not the resolved `src` property: the slide carries the
  // address as written, and a mismatch would restart the video at 0.
  const playConsoleVideo = (src: string) => {
    if (video.getAttribute("src") !== src) {
      video.setAttribute("src", src);
      video.currentTime = 0;
    }
    video.play().catch((e: unknown) => setStatus(`Could not play the video's sound: ${failure(e)}`));
  };

  const slideChanged = (slide: Slide | null) => {
    if (timer !== null) timers.clearInterval(timer);
    timer = null;
    if (slide?.kind !== "video") {
      if (video.getAttribute("src") !== null) {
        // Releases the file, so nothing plays on in the room.
        video.pause();
        video.removeAttribute("src");
        video.load();
      }
      return;
    }
    const src = slide.body;
    if (video.getAttribute("src") !== src) playConsoleVideo(src);
    timer = timers.setInterval(() => emit({ src, t: video.currentTime, playing: !video.paused && !video.ended }), SYNC_MS);
  };

  // The live preview's buttons. They act on this element only: the
  // projector's copy follows through the next sync message. A refused play
  // is left alone here; the slide stays and the projector plays muted.
  const ignore = () => {};
  const controls: VideoControls = {
    play: () => void video.play().catch(ignore),
    pause: () => video.pause(),
    restart: () => {
      video.currentTime = 0;
      void video.play().catch(ignore);
    },
  };

  return { playConsoleVideo, slideChanged, controls };
}

export interface VideoControls {
  play(): void;
  pause(): void;
  restart(): void;
}

export type ConsoleVideo = ReturnType<typeof createConsoleVideo>;
