// A look at a library file or a YouTube result on this computer only: the
// projector never sees it. YouTube gives HLS and/or separate picture and
// sound streams; which one plays is decided in sources.ts.
import { Loader2, Volume2, VolumeX } from "lucide-react";
import { Dialog } from "radix-ui";
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { CallFn } from "../seams";
import { errorText } from "../settings/settings";
import { buttonSecondary } from "../ui";
import { createAvSync, type AvSync } from "./avSync";
import { choosePreview, previewAfterError, type PreviewSource } from "./sources";

export type PreviewTarget =
  | { kind: "file"; path: string; audio: boolean; title: string; sub: string }
  | { kind: "youtube"; id: string; title: string; sub: string };

export interface PreviewDialogProps {
  target: PreviewTarget | null;
  onClose: () => void;
  actions?: ReactNode;
  call: CallFn;
  assetUrl: (path: string) => string;
  userAgent: string;
}

const timers = {
  setInterval: (fn: () => void, ms: number) => window.setInterval(fn, ms),
  clearInterval: (id: unknown) => window.clearInterval(id as number),
};

function PreviewPlayer({ target, call, assetUrl, userAgent }: Omit<PreviewDialogProps, "onClose" | "actions"> & { target: PreviewTarget }) {
  const [source, setSource] = useState<PreviewSource | null>(null);
  const [fallback, setFallback] = useState<PreviewSource | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [sound, setSound] = useState(false);
  const video = useRef<HTMLVideoElement>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const sync = useRef<AvSync | null>(null);
  const soundRef = useRef(sound);
  soundRef.current = sound;

  // The player is keyed on the target, so this runs once per target.
  useEffect(() => {
    if (target.kind === "file") {
      setSource({ kind: "separate", video: assetUrl(target.path), audio: null });
      return;
    }
    let gone = false;
    call("youtube_preview_url", { videoId: target.id }).then(
      (streams) => {
        if (gone) return;
        try {
          const chosen = choosePreview(streams, userAgent);
          setFallback(chosen.fallback);
          setSource(chosen.play);
        } catch (e) {
          setError(errorText(e));
        }
      },
      (e: unknown) => {
        if (!gone) setError(errorText(e));
      },
    );
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Each stream gets its own follower; a switch to the fallback keeps the
  // operator's sound choice.
  useEffect(() => {
    const v = video.current;
    if (!source || !v) return;
    const a = source.kind === "separate" && source.audio !== null ? audio.current : null;
    const s = createAvSync(v, a, timers);
    if (soundRef.current) s.setSound(true);
    sync.current = s;
    return () => {
      s.dispose();
      sync.current = null;
    };
  }, [source]);

  // Leaving the dialog lets go of the streams, so nothing keeps playing.
  useEffect(
    () => () => {
      for (const el of [video.current, audio.current]) {
        if (!el) continue;
        el.pause();
        el.removeAttribute("src");
        el.load();
      }
    },
    [],
  );

  const onVideoError = () => {
    if (!source) return;
    const next = previewAfterError(source, fallback);
    if (next) {
      setSource(next);
      return;
    }
    setError(video.current?.error?.message || "the stream could not be played.");
  };

  const src = source === null ? undefined : source.kind === "hls" ? source.src : source.video;
  const audioSrc = source?.kind === "separate" && source.audio !== null ? source.audio : undefined;
  return (
    <>
      <div className="relative aspect-video w-full overflow-hidden rounded-md bg-black" data-preview-player>
        {error !== null ? (
          <p className="absolute inset-0 flex items-center justify-center p-6 text-center text-sm text-white">
            Could not load the preview: {error}
          </p>
        ) : (
          <>
            {src !== undefined && (
              <video
                ref={video}
                key={src}
                src={src}
                autoPlay
                playsInline
                muted
                controls
                className="size-full"
                onError={onVideoError}
              />
            )}
            {source === null && (
              <span className="absolute inset-0 flex items-center justify-center gap-2 text-sm text-white">
                <Loader2 className="size-5 animate-spin" aria-hidden /> Loading the preview…
              </span>
            )}
            {target.kind === "file" && target.audio && (
              <span className="pointer-events-none absolute inset-x-0 top-1/3 text-center text-lg font-semibold text-white/70">Audio</span>
            )}
          </>
        )}
        <audio ref={audio} src={audioSrc} preload="auto" hidden />
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          className={buttonSecondary}
          disabled={source === null || error !== null}
          aria-pressed={sound}
          onClick={() => {
            const next = !sound;
            setSound(next);
            sync.current?.setSound(next);
          }}
        >
          {sound ? <Volume2 className="size-4" aria-hidden /> : <VolumeX className="size-4" aria-hidden />}
          {sound ? "Sound on" : "Sound off"}
        </button>
        {!sound && <span className="text-xs text-muted-foreground">Sound starts off: this computer&apos;s sound may be going to the room.</span>}
      </div>
    </>
  );
}

// A new target (another video id or file) starts a new player.
export function previewKey(target: PreviewTarget): string {
  return target.kind === "file" ? `file:${target.path}` : `youtube:${target.id}`;
}

export function PreviewDialog(props: PreviewDialogProps) {
  const { target } = props;
  return (
    <Dialog.Root open={target !== null} onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content
          className="preview-dialog fixed left-1/2 top-1/2 z-50 flex w-[min(860px,94vw)] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-lg border bg-background p-4 shadow-xl"
          aria-describedby={undefined}
        >
          {target && (
            <>
              <div>
                <Dialog.Title className="text-base font-semibold">{target.title}</Dialog.Title>
                <p className="text-xs text-muted-foreground">{target.sub} · preview on this computer only, not on the projector</p>
              </div>
              <PreviewPlayer key={previewKey(target)} target={target} call={props.call} assetUrl={props.assetUrl} userAgent={props.userAgent} />
              {props.actions && <div className="flex flex-wrap justify-end gap-2">{props.actions}</div>}
            </>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
