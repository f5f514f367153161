// Letting go of video files. A video element that leaves the page keeps its
// player, its buffered data and its decoded frames until the engine collects
// the element, which may not happen for the whole service (the console and
// the projector run for hours, a pass through the order of service draws and
// drops a video item's slides and its motion background each time). So every
// video we draw gives its file back as it goes, and takes it again when an
// element is reused (a development build mounts effects twice).
import { useEffect, useRef } from "react";

export function releaseMedia(el: HTMLMediaElement | null | undefined): void {
  if (!el || el.getAttribute("src") === null) return;
  try {
    el.pause();
  } catch {
    // Nothing plays: nothing to stop.
  }
  el.removeAttribute("src");
  // Without a source, loading ends the player and frees what it held.
  el.load();
}

export function restoreMedia(el: HTMLMediaElement | null | undefined, src: string): void {
  if (el && el.getAttribute("src") === null) el.setAttribute("src", src);
}

// A video thumbnail (one still frame) that gives its file back when it goes.
export function StillVideo({ src, className }: { src: string; className?: string }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const el = ref.current;
    restoreMedia(el, src);
    return () => releaseMedia(el);
  }, [src]);
  return <video ref={ref} src={src} muted preload="metadata" className={className} />;
}
