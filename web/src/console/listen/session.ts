// Listening session control: starting and stopping listening, new or
// continued service recordings, the recogniser's health badge and the
// Deepgram idle prompt. React-free; the console hands in the bridge, the
// clock and the operations of the other live modules.
import type { LastSession, VerseHit } from "../../shared/types";
import type { AiSeam, CallFn, Clock, NotesSeam, QuoteSeam } from "../seams";
import type { LiveState } from "../live/types";

// A recording that ended this recently and holds some audio is offered for
// continuing.
const OFFER_MAX_AGE_S = 28_800;
const OFFER_MIN_AUDIO_S = 5;
// The sermon item continues this page's own recording without asking.
const SERMON_CONTINUE_MS = 21_600_000;
// Deepgram bills by the minute: after an hour someone must say they are
// still there, within five minutes.
const IDLE_PROMPT_AFTER_MS = 3_600_000;
const IDLE_PROMPT_COUNTDOWN_MS = 300_000;
const SILENT_MS = 6_000;
const BEHIND_S = 3;

export const IDLE_TIMEOUT_REASON = "No one answered “Still listening?”.";

export interface HealthState {
  lag: number;
  error: string;
  errorAt: number;
  aliveAt: number;
  okAt: number;
}

export interface ConsoleSession {
  dir: string;
  name: string;
  startedAt: number;
}

export function healthLabel(
  listening: boolean,
  h: HealthState,
  now: number,
): { label: string; cls: "" | "live" | "warn" | "bad"; detail: string } {
  if (!listening) return { label: "IDLE", cls: "", detail: "Not listening" };
  if (h.error !== "" && h.errorAt > h.okAt) return { label: "NOT TRANSCRIBING", cls: "bad", detail: h.error };
  const silent = now - h.aliveAt;
  if (silent > SILENT_MS) {
    return {
      label: "NOT TRANSCRIBING",
      cls: "bad",
      detail: `The speech model has not answered for ${Math.round(silent / 1000)} s`,
    };
  }
  if (h.lag > BEHIND_S) return { label: `BEHIND ${Math.round(h.lag)} s`, cls: "warn", detail: "Transcription trails live audio" };
  return { label: "LISTENING", cls: "live", detail: "Transcription keeping up" };
}

export function formatCountdown(ms: number): string {
  const s = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

const two = (n: number) => String(n).padStart(2, "0");

export function sessionNameNow(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}_${two(d.getHours())}-${two(d.getMinutes())}`;
}

// "2025-03-09_10-05" reads "2025-03-09 at 10:05".
function displayName(name: string): string {
  return name.replace("_", " at ").replace(/-([0-9]{2})$/, ":$1");
}

export function continueText(offer: LastSession): string {
  const ended = offer.age_s < 120 ? "just now" : `${Math.round(offer.age_s / 60)} min ago`;
  return `The last recording (${displayName(offer.name)}, ${Math.round(offer.audio_s / 60)} min) ended ${ended}.`;
}

interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface ListenDeps {
  call: CallFn;
  now: Clock;
  setStatus(t: string): void;
  scheduleRefresh(): void;
  toast: {
    success(msg: string, opts: { action: ToastAction }): void;
    warning(msg: string, opts: { duration: number; action: ToastAction }): void;
  };
  log(level: "info" | "warn" | "error", msg: string): void;
  settings(): { model: string; device: string };
  queue: {
    readonly state: LiveState;
    updateLiveContext(hit: VerseHit): void;
    setHold(on: boolean): void;
    clearSessionVerseLog(): void;
  };
  transcript: { clearLists(): void };
  notes: NotesSeam;
  ai: AiSeam;
  quotes: QuoteSeam;
  // The item's background override and audio rule.
  enterItemLook?(item: { kind: string; bg?: unknown }): void;
}

export interface ListenControl {
  readonly listening: boolean;
  readonly health: HealthState;
  readonly session: ConsoleSession | null;
  readonly offer: LastSession | null;
  readonly idleDeadline: number | null;
  toggleListening(): Promise<void>;
  startListening(dir: string | null): Promise<void>;
  stopListening(reason?: string): Promise<void>;
  onEnterItem(item: { kind: string; bg?: unknown }): Promise<void>;
  keepListening(): void;
  dismissOffer(): void;
  onHealth(p: { lag_s: number; ms?: number; error: string | null }): void;
  onAlive(): void;
  onIdleStop(reason: string): void;
  onSessionDir(dir: string): void;
  // The once-a-second idle check while listening.
  tick(): void;
}

function errorText(e: unknown): string {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
  return text.replace(/^Error:\s*/, "");
}

export function createListenControl(deps: ListenDeps): ListenControl {
  const { call, now } = deps;
  let listening = false;
  let health: HealthState = { lag: 0, error: "", errorAt: 0, aliveAt: 0, okAt: 0 };
  let session: ConsoleSession | null = null;
  let offer: LastSession | null = null;
  let idleDeadline: number | null = null;
  let idleStart = 0;
  // The native side names the session folder while `start_listening` is
  // still on its way back. The name is kept until the answer says which
  // record it belongs to.
  let startsOut = 0;
  let startedDir: string | null = null;

  const refresh = () => deps.scheduleRefresh();

  async function offerOrStart(): Promise<void> {
    let last: LastSession | null = null;
    try {
      last = await call("last_session");
    } catch {
      // No previous session to offer: a new recording.
    }
    if (last && last.age_s < OFFER_MAX_AGE_S && last.audio_s > OFFER_MIN_AUDIO_S) {
      offer = last;
      refresh();
      return;
    }
    await startListening(null);
  }

  async function startListening(dir: string | null): Promise<void> {
    offer = null;
    refresh();
    const fresh = dir === null;
    if (fresh) {
      deps.notes.reset();
      deps.ai.reset();
      deps.queue.clearSessionVerseLog();
      deps.transcript.clearLists();
    }
    let answer: string;
    let name: string;
    let startedAt: number;
    try {
      await call("reset_live");
      const shown = deps.queue.state.currentVerse;
      if (shown) deps.queue.updateLiveContext(shown);
      startedAt = now();
      health = { lag: 0, error: "", errorAt: 0, aliveAt: startedAt, okAt: startedAt };
      const { model, device } = deps.settings();
      name = sessionNameNow(new Date(startedAt));
      if (startsOut++ === 0) startedDir = null;
      try {
        answer = await call("start_listening", {
          device: device === "" ? null : device,
          model,
          sessionName: name,
          continueSession: dir,
        });
      } finally {
        startsOut--;
      }
    } catch (e) {
      deps.setStatus(errorText(e));
      refresh();
      return;
    }

    listening = true;
    idleStart = now();
    if (answer === "already") {
      // Nothing was started: the record of the running recording stays.
      session ??= { dir: dir ?? "", name, startedAt };
    } else {
      if (fresh || session === null) session = { dir: dir ?? "", name, startedAt };
      if (startedDir !== null) session = { ...session, dir: startedDir };
    }
    if (startsOut === 0) startedDir = null;
    health = { ...health, aliveAt: now() };
    deps.setStatus(
      answer === "already"
        ? "Already listening."
        : fresh
          ? "Listening · recording a new service."
          : "Listening · continuing the same service recording.",
    );
    refresh();
    deps.quotes.loadVerseIndex().catch((e: unknown) => deps.log("error", `verse index: ${errorText(e)}`));
  }

  async function stopListening(reason?: string): Promise<void> {
    if (!listening) return;
    listening = false;
    idleDeadline = null;
    refresh();
    let folder: string | null = null;
    try {
      folder = await call("stop_listening", { summary: deps.notes.fallbackSummaryMarkdown() });
    } catch {
      // Treated as no recording: only the message below.
    }
    if (folder) {
      // The notes report their own failures; the stop does not wait for them.
      deps.notes.finish(folder).catch((e: unknown) => deps.log("error", `session notes: ${errorText(e)}`));
    }
    const message = reason ? `${reason} Stopped listening to save Deepgram charges.` : "Stopped.";
    if (folder) {
      const dir = folder;
      const action = {
        label: "Open folder",
        onClick: () => {
          call("open_session_folder", { dir }).catch(() => {});
        },
      };
      deps.setStatus(`${message} Saved the recording, transcript and summary.`);
      if (reason) {
        const text = `${message} Press Listen to continue the same service.`;
        // The console's toast is wired to the log already (warnings included).
        deps.toast.warning(text, { duration: Infinity, action });
      } else {
        deps.toast.success("Session saved: audio, transcript and summary", { action });
      }
    } else {
      deps.setStatus(message);
    }
    refresh();
  }

  return {
    get listening() {
      return listening;
    },
    get health() {
      return health;
    },
    get session() {
      return session;
    },
    get offer() {
      return offer;
    },
    get idleDeadline() {
      return idleDeadline;
    },
    async toggleListening() {
      if (listening) await stopListening();
      else await offerOrStart();
    },
    startListening,
    stopListening,
    async onEnterItem(item) {
      deps.enterItemLook?.(item);
      if (item.kind !== "sermon") {
        deps.queue.setHold(true);
        return;
      }
      deps.queue.setHold(false);
      let starting: Promise<void> | null = null;
      if (!listening) {
        const mine = session;
        starting =
          mine && mine.dir !== "" && now() - mine.startedAt < SERMON_CONTINUE_MS
            ? startListening(mine.dir)
            : offerOrStart();
      }
      // At once; the start's own message follows when it answers.
      deps.setStatus("Sermon: listening, verses go on screen as they are named.");
      await starting;
    },
    keepListening() {
      idleDeadline = null;
      idleStart = now();
      refresh();
    },
    dismissOffer() {
      offer = null;
      refresh();
    },
    onHealth(p) {
      const at = now();
      health = p.error
        ? { ...health, lag: p.lag_s, aliveAt: at, error: p.error, errorAt: at }
        : { ...health, lag: p.lag_s, aliveAt: at, okAt: at };
    },
    onAlive() {
      health = { ...health, aliveAt: now() };
    },
    onIdleStop(reason) {
      deps.log("info", `listen: idle stop: ${reason}`);
      void stopListening(reason);
    },
    onSessionDir(dir) {
      if (startsOut > 0) startedDir = dir;
      else if (session) session = { ...session, dir };
    },
    tick() {
      if (!listening) return;
      if (deps.settings().model !== "deepgram") {
        // The prompt belongs to Deepgram alone.
        if (idleDeadline !== null) {
          idleDeadline = null;
          refresh();
        }
        return;
      }
      const t = now();
      if (idleDeadline === null) {
        if (t - idleStart >= IDLE_PROMPT_AFTER_MS) {
          idleDeadline = t + IDLE_PROMPT_COUNTDOWN_MS;
          refresh();
        }
      } else if (t >= idleDeadline) {
        void stopListening(IDLE_TIMEOUT_REASON);
      }
    },
  };
}
