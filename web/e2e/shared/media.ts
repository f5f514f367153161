// Small media fixtures made with ffmpeg at test time and kept between runs:
// a clip is made once per set of parameters.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, renameSync } from "node:fs";
import { join } from "node:path";

export interface ClipOptions {
  seconds: number;
  width?: number;
  height?: number;
}

function make(dir: string, name: string, args: string[]): string {
  mkdirSync(dir, { recursive: true });
  const path = join(dir, name);
  if (existsSync(path)) return path;
  // Written beside and renamed: a worker never sees half a file.
  const tmp = join(dir, `.${process.pid}-${name}`);
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args, tmp], { stdio: "pipe" });
  renameSync(tmp, path);
  return path;
}

// A VP9 WebM clip of a moving test picture with a visible clock.
export function webmClip(dir: string, { seconds, width = 320, height = 180 }: ClipOptions): string {
  return make(dir, `clip-${seconds}s-${width}x${height}.webm`, [
    "-f", "lavfi", "-i", `testsrc2=size=${width}x${height}:rate=25:duration=${seconds}`,
    "-c:v", "libvpx-vp9", "-b:v", "200k", "-deadline", "realtime", "-cpu-used", "8",
    "-pix_fmt", "yuv420p", "-an", "-f", "webm",
  ]);
}

// A still picture (PNG) for picture backgrounds.
export function pngPicture(dir: string, width = 640, height = 360): string {
  return make(dir, `picture-${width}x${height}.png`, [
    "-f", "lavfi", "-i", `testsrc2=size=${width}x${height}:rate=1:duration=1`, "-frames:v", "1", "-f", "image2",
  ]);
}

// A WAV tone for the background audio player.
export function wavTone(dir: string, seconds = 6): string {
  return make(dir, `tone-${seconds}s.wav`, ["-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`, "-f", "wav"]);
}
