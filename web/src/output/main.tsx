import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { emitEvent, listenEvent } from "../shared/bridge";
import type { Slide } from "../shared/slide";
import "../shared/pages.css";

function Output() {
  const [slide, setSlide] = useState<Slide | null>(null);

  useEffect(() => {
    let active = true;
    const stop = listenEvent<Slide>("slide", (r) => setSlide(r.payload));
    // Announce readiness only once the listener is in place, so an answer to
    // "output-ready" cannot arrive before this page can hear it.
    stop
      .then(() => (active ? emitEvent("output-ready") : undefined))
      .catch(() => {});
    return () => {
      active = false;
      stop.then((f) => f()).catch(() => {});
    };
  }, []);

  if (!slide || slide.kind === "logo" || slide.kind === "blank") {
    return (
      <main className="output">
        {slide?.kind !== "blank" && <img className="logo" src="/logo.svg" alt="" />}
      </main>
    );
  }
  return (
    <main className="output">
      <div className="title">{slide.title}</div>
      <div className="body">{slide.body}</div>
      {slide.sub && <div className="sub">{slide.sub}</div>}
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Output />
  </StrictMode>,
);
