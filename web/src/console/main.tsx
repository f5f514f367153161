import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { Toaster } from "sonner";
import { invokeCommand, listenEvent } from "../shared/bridge";
import type { Slide } from "../shared/slide";
import "./console.css";
import { installErrorReporting } from "./host";

interface TranslationInfo {
  id: string;
  name: string;
}

function Console() {
  const [bibles, setBibles] = useState("loading…");
  const [slide, setSlide] = useState<Slide | null>(null);
  const [projector, setProjector] = useState("waiting");
  const [error, setError] = useState("");

  useEffect(() => {
    invokeCommand<TranslationInfo[]>("list_translations").then(
      (list) => setBibles(list.map((t) => t.id).join(", ") || "none"),
      (e: unknown) => setBibles(String(e)),
    );
    const stops = [
      listenEvent<Slide>("slide", (r) => setSlide(r.payload)),
      listenEvent<null>("output-ready", () => setProjector("ready")),
    ];
    return () => {
      for (const stop of stops) stop.then((f) => f()).catch(() => {});
    };
  }, []);

  const sendTestSlide = () => {
    setError("");
    invokeCommand("show_slide", {
      kind: "text",
      title: "Welcome",
      body: "Kelvara is running.",
      sub: "",
    }).catch((e: unknown) => setError(String(e)));
  };

  return (
    <main className="console">
      <h1>Kelvara · Console</h1>
      <div className="row">
        <span className="label">Bibles</span>
        <span data-testid="bibles">{bibles}</span>
      </div>
      <div className="row">
        <span className="label">Projector</span>
        <span data-testid="projector">{projector}</span>
      </div>
      <div className="row">
        <span className="label">On screen</span>
        <span data-testid="slide">{slide ? `${slide.title} — ${slide.body}` : "nothing yet"}</span>
      </div>
      <button type="button" onClick={sendTestSlide}>
        Show a test slide
      </button>
      {error && <div className="row">{error}</div>}
      <Toaster position="bottom-right" />
    </main>
  );
}

// Before the first draw, so that nothing the console does goes unreported.
installErrorReporting();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Console />
  </StrictMode>,
);
