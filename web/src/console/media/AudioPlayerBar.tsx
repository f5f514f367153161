// The bar at the foot of the console while background audio is loaded:
// play/pause, position, loop, mute, volume, fade-out and stop.
import { Music, Pause, Play, Repeat, Square, Volume2, VolumeX } from "lucide-react";
import { useEffect, useReducer, useRef, useState } from "react";
import { RangeSlider } from "../look/CornerEditor";
import { formatDuration, type AudioPlayer } from "./player";

const iconButton = "inline-flex size-8 items-center justify-center rounded-md hover:bg-accent data-[on=true]:text-primary";

export function AudioPlayerBar({ player, audio }: { player: AudioPlayer; audio: HTMLAudioElement }) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const host = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onTime = () => setPosition(audio.currentTime);
    const onDuration = () => setDuration(Number.isFinite(audio.duration) ? audio.duration : 0);
    const events: [string, () => void][] = [
      ["timeupdate", onTime],
      ["durationchange", onDuration],
      ["play", redraw],
      ["pause", redraw],
      ["ended", redraw],
    ];
    for (const [e, fn] of events) audio.addEventListener(e, fn);
    return () => {
      for (const [e, fn] of events) audio.removeEventListener(e, fn);
    };
  }, [audio]);

  const item = player.current();
  if (!item) return null;
  const playing = !audio.paused && !audio.ended;
  return (
    <div ref={host} className="audio-player-bar flex h-12 shrink-0 items-center gap-2 border-t px-3 text-sm" data-audio-bar>
      <Music className="size-4 shrink-0 text-muted-foreground" aria-hidden />
      <span className="max-w-64 truncate" title={item.title}>
        {item.title}
      </span>
      <button type="button" className={iconButton} title={playing ? "Pause" : "Play"} aria-label={playing ? "Pause" : "Play"} onClick={() => player.togglePlay()}>
        {playing ? <Pause className="size-4" aria-hidden /> : <Play className="size-4" aria-hidden />}
      </button>
      <span className="tabular-nums text-xs">{formatDuration(position)}</span>
      <div className="min-w-24 flex-1">
        <RangeSlider label="Position" min={0} max={Math.max(1, duration)} step={1} value={position} onChange={(v) => player.seek(v)} />
      </div>
      <span className="tabular-nums text-xs">{formatDuration(duration)}</span>
      <button
        type="button"
        className={iconButton}
        data-on={audio.loop}
        aria-pressed={audio.loop}
        title={audio.loop ? "Looping" : "Loop"}
        aria-label={audio.loop ? "Looping" : "Loop"}
        onClick={() => player.setLoop(!audio.loop)}
      >
        <Repeat className="size-4" aria-hidden />
      </button>
      <button
        type="button"
        className={iconButton}
        title={player.muted() ? "Unmute" : "Mute"}
        aria-label={player.muted() ? "Unmute" : "Mute"}
        onClick={() => player.setMuted(!player.muted())}
      >
        {player.muted() ? <VolumeX className="size-4" aria-hidden /> : <Volume2 className="size-4" aria-hidden />}
      </button>
      <div className="w-24">
        <RangeSlider label="Volume" min={0} max={1} step={0.01} value={player.volume()} onChange={(v) => player.setVolume(v)} />
      </div>
      <button type="button" className="rounded-md border px-2 py-1 text-xs hover:bg-accent" title="Fade out over 4 seconds" onClick={() => player.fadeOut(4)}>
        Fade out
      </button>
      <button type="button" className={iconButton} title="Stop" aria-label="Stop" onClick={() => player.stop()}>
        <Square className="size-4" aria-hidden />
      </button>
    </div>
  );
}
