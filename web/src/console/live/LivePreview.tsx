// What the congregation sees, drawn small: the slide on screen in the
// effective look, with the look's text size beside it, and for a video the
// buttons that play, pause and restart it.
import { AArrowDown, AArrowUp, EyeOff, Pause, Play, RotateCcw } from "lucide-react";
import type { VideoControls } from "../media/consoleVideo";
import type { Theme } from "../../shared/look";
import type { Slide } from "../../shared/slide";
import { SlideView } from "../../shared/SlideView";
import { TEXT_SCALE_STEP, textScalePercent } from "./textScale";

export interface LivePreviewProps {
  slide: Slide | null;
  theme: Theme;
  // Changes the base look's text scale by the step.
  onTextScale: (step: number) => void;
  // The console's own video element, which the projector's copy follows.
  video?: VideoControls;
}

const sizeButton =
  "inline-flex size-7 items-center justify-center rounded-md bg-black/55 text-white/90 hover:bg-black/75";

const videoButton =
  "inline-flex h-7 items-center gap-1 rounded-md bg-black/55 px-2 text-white/90 hover:bg-black/75";

export function LivePreview({ slide, theme, onTextScale, video }: LivePreviewProps) {
  return (
    <div className="live-preview relative aspect-video w-full overflow-hidden rounded-lg bg-black shadow-md ring-1 ring-border">
      <SlideView slide={slide} theme={theme} idle="Nothing on screen" />
      {/* A black preview alone could be a projector that shows nothing yet;
          the mark says the screen was blacked out on purpose. */}
      {slide?.kind === "blank" && (
        <EyeOff
          data-blackout-mark
          aria-hidden
          className="pointer-events-none absolute top-1/2 left-1/2 size-16 -translate-x-1/2 -translate-y-1/2 text-white/30"
        />
      )}
      <span className="absolute left-2 top-2 z-10 rounded bg-destructive px-1.5 py-0.5 text-[10px] font-bold tracking-widest text-white">
        LIVE
      </span>
      {slide?.kind === "video" && video && (
        <div className="absolute bottom-2 left-2 z-10 flex items-center gap-1 text-xs" data-video-controls>
          <button type="button" className={videoButton} onClick={() => video.play()}>
            <Play className="size-3.5" aria-hidden />
            Play
          </button>
          <button type="button" className={videoButton} onClick={() => video.pause()}>
            <Pause className="size-3.5" aria-hidden />
            Pause
          </button>
          <button type="button" className={videoButton} onClick={() => video.restart()}>
            <RotateCcw className="size-3.5" aria-hidden />
            Restart
          </button>
        </div>
      )}
      <div className="absolute bottom-2 right-2 z-10 flex items-center gap-1 text-xs text-white">
        <button type="button" className={sizeButton} title="Smaller text" aria-label="Smaller text" onClick={() => onTextScale(-TEXT_SCALE_STEP)}>
          <AArrowDown className="size-4" aria-hidden />
        </button>
        <span className="min-w-10 rounded bg-black/55 px-1 py-1 text-center tabular-nums" data-text-scale>
          {textScalePercent(theme.textScale)}
        </span>
        <button type="button" className={sizeButton} title="Bigger text" aria-label="Bigger text" onClick={() => onTextScale(TEXT_SCALE_STEP)}>
          <AArrowUp className="size-4" aria-hidden />
        </button>
      </div>
    </div>
  );
}
