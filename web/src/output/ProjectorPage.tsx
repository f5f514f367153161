// The projector window's page: draws the slide the native side last
// broadcast, in the look the console last sent, and hands keys and
// double-clicks back to the console and the native side.
import { useEffect, useState } from "react";
import { call } from "../shared/commands";
import { emitPageEvent, listenPageEvent } from "../shared/events";
import type { Theme } from "../shared/look";
import type { Slide } from "../shared/slide";
import { SlideView, setAutoplayBlockedHandler } from "../shared/SlideView";
import { createAutoplayRetry } from "../shared/slidelogic";

// These commands fail only when there is nothing to act on (no display, no
// window); the projector has nowhere to show a message, so it says nothing.
function quietly(pending: Promise<unknown>): void {
  pending.catch(() => {});
}

export function ProjectorPage() {
  const [slide, setSlide] = useState<Slide | null>(null);
  const [theme, setTheme] = useState<Theme | null>(null);

  useEffect(() => {
    let active = true;
    const stops = [
      listenPageEvent("slide", setSlide),
      listenPageEvent("output-theme", setTheme),
    ];
    // Only once both listeners are in place: the console answers at once.
    Promise.all(stops)
      .then(() => (active ? emitPageEvent("output-ready") : undefined))
      .catch(() => {});

    setAutoplayBlockedHandler(createAutoplayRetry(() => performance.now(), () => quietly(call("projector_play"))));

    const onDoubleClick = () => quietly(call("projector_toggle_fill"));
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      e.preventDefault();
      emitPageEvent("projector-key", e.key).catch(() => {});
    };
    document.addEventListener("dblclick", onDoubleClick);
    document.addEventListener("keydown", onKey);

    return () => {
      active = false;
      for (const stop of stops) stop.then((f) => f()).catch(() => {});
      document.removeEventListener("dblclick", onDoubleClick);
      document.removeEventListener("keydown", onKey);
      setAutoplayBlockedHandler(null);
    };
  }, []);

  return (
    <div className="output">
      <SlideView slide={slide} theme={theme} />
    </div>
  );
}

// Shown instead of slides while the operator picks displays: a big number
// and the display's name. It listens to nothing.
export function IdentifyScreen({ n, name }: { n: string; name: string }) {
  return (
    <div className="identify" onClick={() => quietly(call("identify_close"))}>
      <div className="identify-n">{n}</div>
      <div className="identify-name">{name}</div>
      <div className="identify-hint">Click to close</div>
    </div>
  );
}

// The identification screen when the page was opened with ?identify=N.
export function identifyParams(search: string): { n: string; name: string } | null {
  const q = new URLSearchParams(search);
  const n = q.get("identify");
  if (!n) return null;
  return { n, name: q.get("name") ?? "" };
}

// What the projector page shows for its address: the identification screen
// when asked for one (then nothing else runs: no listeners, no keys),
// otherwise the slides.
export function OutputPage({ search }: { search: string }) {
  const identify = identifyParams(search);
  return identify ? <IdentifyScreen n={identify.n} name={identify.name} /> : <ProjectorPage />;
}
