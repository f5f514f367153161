import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Tooltip } from "radix-ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LastSession } from "../../shared/types";
import { ContinueDialog } from "./ContinueDialog";
import { HealthBadge } from "./HealthBadge";
import type { HealthState } from "./session";
import { StillListeningDialog } from "./StillListeningDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const dialog = () => document.querySelector<HTMLElement>("[role=dialog]");
const button = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("[role=dialog] button")].find((b) => b.textContent === name)!;
const escape = () =>
  act(() => {
    document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  });

describe("ContinueDialog", () => {
  const offer: LastSession = { dir: "/s/2025-03-09_10-05", name: "2025-03-09_10-05", age_s: 600, audio_s: 1800 };
  const control = (o: LastSession | null) => ({
    offer: o,
    startListening: vi.fn(() => Promise.resolve()),
    dismissOffer: vi.fn(),
  });

  it("is closed without an offer", () => {
    act(() => root.render(<ContinueDialog control={control(null)} />));
    expect(dialog()).toBeNull();
  });

  it("asks about the offered recording and starts as chosen", () => {
    const c = control(offer);
    act(() => root.render(<ContinueDialog control={c} />));
    expect(dialog()!.querySelector("h2")!.textContent).toBe("Same service, or a new one?");
    expect(dialog()!.textContent).toContain("The last recording (2025-03-09 at 10:05, 30 min) ended 10 min ago.");
    expect(dialog()!.textContent).toContain(
      "Continuing adds to the same recording, transcript and summary. A new service gets its own folder.",
    );
    act(() => button("Continue the same service").click());
    act(() => button("Start a new service").click());
    expect(c.startListening.mock.calls).toEqual([["/s/2025-03-09_10-05"], [null]]);
    expect(c.dismissOffer).not.toHaveBeenCalled();
  });

  it("closing it any other way dismisses the offer and starts nothing", () => {
    const c = control(offer);
    act(() => root.render(<ContinueDialog control={c} />));
    escape();
    expect(c.dismissOffer).toHaveBeenCalledTimes(1);
    expect(c.startListening).not.toHaveBeenCalled();
  });
});

describe("StillListeningDialog", () => {
  const control = (deadline: number | null) => ({
    idleDeadline: deadline,
    keepListening: vi.fn(),
    stopListening: vi.fn(() => Promise.resolve()),
  });

  it("counts down to the deadline and offers both answers", () => {
    const c = control(1_000_000);
    act(() => root.render(<StillListeningDialog control={c} now={1_000_000 - 293_500} />));
    expect(dialog()!.querySelector("h2")!.textContent).toBe("Still listening?");
    expect(dialog()!.querySelector("p")!.textContent).toBe(
      "Deepgram charges for every minute it listens. Listening stops in 4:54 unless you keep it going. The recording so far is saved either way.",
    );
    act(() => button("Keep listening").click());
    act(() => button("Stop now").click());
    expect(c.keepListening).toHaveBeenCalledTimes(1);
    expect(c.stopListening).toHaveBeenCalledWith();
  });

  it("closing it any other way keeps listening", () => {
    const c = control(5);
    act(() => root.render(<StillListeningDialog control={c} now={0} />));
    escape();
    expect(c.keepListening).toHaveBeenCalledTimes(1);
    expect(c.stopListening).not.toHaveBeenCalled();
  });

  it("is closed without a deadline", () => {
    act(() => root.render(<StillListeningDialog control={control(null)} now={0} />));
    expect(dialog()).toBeNull();
  });
});

describe("HealthBadge", () => {
  const h = (p: Partial<HealthState>): HealthState => ({ lag: 0, error: "", errorAt: 0, aliveAt: 0, okAt: 0, ...p });
  const badge = () => host.querySelector<HTMLElement>("[data-testid=health-badge]")!;
  const draw = (listening: boolean, health: HealthState, now: number) =>
    act(() =>
      root.render(
        <Tooltip.Provider delayDuration={0}>
          <HealthBadge listening={listening} health={health} now={now} />
        </Tooltip.Provider>,
      ),
    );

  it.each<[string, boolean, Partial<HealthState>, string, string, boolean]>([
    ["idle", false, {}, "IDLE", "text-muted-foreground", false],
    ["listening", true, { aliveAt: 1000 }, "LISTENING", "text-live", true],
    ["behind", true, { aliveAt: 1000, lag: 4.4 }, "BEHIND 4 s", "text-warning", false],
    ["failing", true, { aliveAt: 1000, error: "x", errorAt: 1000 }, "NOT TRANSCRIBING", "bg-destructive", false],
  ])("%s", (_name, listening, health, label, cls, pulsing) => {
    draw(listening, h(health), 1000);
    expect(badge().textContent).toBe(label);
    expect(badge().className).toContain(cls);
    expect(badge().querySelector("[data-dot]")!.className.includes("animate-pulse")).toBe(pulsing);
  });

  it("tells the detail in its tooltip", async () => {
    draw(true, h({ aliveAt: 1000, error: "Deepgram connection lost", errorAt: 1000 }), 1000);
    act(() => badge().focus());
    await vi.waitFor(() => expect(document.querySelector("[role=tooltip]")?.textContent).toBe("Deepgram connection lost"));
  });
});
