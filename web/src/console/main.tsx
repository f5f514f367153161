import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { MonitorPlay } from "lucide-react";
import { Tooltip } from "radix-ui";
import { Toaster } from "sonner";
import { listenEvent } from "../shared/bridge";
import { call } from "../shared/commands";
import type { Slide } from "../shared/slide";
import "./console.css";
import { installErrorReporting, runCommandOrToast } from "./host";

// A first console: the Bibles it sees, whether the projector window is open,
// and what is on screen. The full console is built on this frame.
function Console() {
  const [bibles, setBibles] = useState("loading…");
  const [slide, setSlide] = useState<Slide | null>(null);
  // The projector window exists from the start; its page may announce itself
  // before this page listens, so open is the starting state.
  const [projector, setProjector] = useState("open");

  useEffect(() => {
    call("list_translations").then(
      (list) => setBibles(list.map((t) => t.id).join(", ") || "none"),
      (e: unknown) => setBibles(String(e)),
    );
    const stops = [
      listenEvent<Slide>("slide", (r) => setSlide(r.payload)),
      listenEvent<null>("output-ready", () => setProjector("open")),
      listenEvent<null>("projector-closed", () => setProjector("closed")),
    ];
    return () => {
      for (const stop of stops) stop.then((f) => f()).catch(() => {});
    };
  }, []);

  const sendTestSlide = () =>
    runCommandOrToast("show_slide", { kind: "text", title: "Welcome", body: "Kelvara is running.", sub: "" });

  const rows: [string, string, string][] = [
    ["Bibles", "bibles", bibles],
    ["Projector", "projector", projector],
    ["On screen", "slide", slide ? `${slide.title} — ${slide.body}` : "nothing yet"],
  ];
  return (
    <Tooltip.Provider delayDuration={300}>
      <main className="console p-8 font-sans">
        <h1 className="mb-4 text-xl font-semibold">Kelvara · Console</h1>
        {rows.map(([label, id, value]) => (
          <div key={id} className="my-2 flex gap-4">
            <span className="w-36 text-muted-foreground">{label}</span>
            <span data-testid={id}>{value}</span>
          </div>
        ))}
        <Tooltip.Root>
          <Tooltip.Trigger asChild>
            <button
              type="button"
              onClick={sendTestSlide}
              className="mt-4 inline-flex items-center gap-2 rounded-md border bg-secondary px-3.5 py-2 text-secondary-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2"
            >
              <MonitorPlay className="size-4" aria-hidden />
              Show a test slide
            </button>
          </Tooltip.Trigger>
          <Tooltip.Portal>
            <Tooltip.Content className="rounded-sm bg-popover px-2 py-1 text-sm text-popover-foreground" sideOffset={6}>
              Puts a text slide on the projector
            </Tooltip.Content>
          </Tooltip.Portal>
        </Tooltip.Root>
        <Toaster position="bottom-right" />
      </main>
    </Tooltip.Provider>
  );
}

// Before the first draw, so that nothing the console does goes unreported.
installErrorReporting();
// Dark until the stored console mode is read (the console's default mode).
document.documentElement.classList.add("dark");

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Console />
  </StrictMode>,
);
