// The operator's window: holds the console's state, hears the native
// events, owns the keyboard and draws the frame the pages fill. The rules
// live in the modules it imports; this file wires them together.
import { Tooltip } from "radix-ui";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Toaster } from "sonner";
import { emitEvent, listenEvent } from "../shared/bridge";
import { call } from "../shared/commands";
import { createLookSender, effectiveLook, type BackgroundOverride, type Theme } from "../shared/look";
import type { Slide } from "../shared/slide";
import type { LlmSettingsView, MediaFolder, MediaItem, TranslationInfo } from "../shared/types";
import { Header } from "./Header";
import { reportToLog, runCommandOrToast } from "./host";
import { handleConsoleKey, type ConsoleKeyOps, type KeyPress, type ServiceNav } from "./keys";
import { restoreLastSlide } from "./lastSlide";
import { LivePreview } from "./live/LivePreview";
import { LiveTab } from "./live/LiveTab";
import { adjustTextScale } from "./live/textScale";
import { modelProgressText, modelReadyText, nextShownLevel } from "./meters";
import { PageFrame } from "./PageFrame";
import { createRefresh } from "./refresh";
import { startConsole, librarySongCount, wizardAction, type ConsoleHandlers } from "./startup";
import { StatusBar } from "./StatusBar";
import {
  KEY_MODEL,
  KEY_OUTPUT_THEME,
  markSetupDone,
  readLastSlide,
  readModel,
  readOutputTheme,
  readSetupDone,
  writeJson,
  writeLastSlide,
  writeText,
} from "./storage";
import { TABS, type TabId } from "./tabs";

export interface ScreenSlideOptions {
  // A slide put back at start keeps the time it first went up.
  restored?: boolean;
}

// What the shell asks of the live modules (verse queue, transcript
// pipeline, listening control). The queue owns the slide on screen and
// reports every change through `onScreenSlide`.
export interface LiveLink {
  setScreenSlide(slide: Slide | null, opts?: ScreenSlideOptions): void;
  toggleScreenCover(kind: "blank" | "logo"): void;
  takeDown(): void;
  isHold(): boolean;
  setHold(on: boolean): void;
  nextVerse(): void;
  previousVerse(): void;
  showOldestPending(): void;
  setTranslations(list: TranslationInfo[]): void;
  onPartial(payload: unknown): void;
  onFinal(payload: unknown): void;
  isListening(): boolean;
  toggleListening(): void;
  onHealth(payload: unknown): void;
  onAlive(): void;
  onIdleStop(reason: string): void;
  onSessionDir(dir: string): void;
}

// The shell on its own: the slide on screen is the shell's, and the
// operations of the modules that are not wired in do nothing.
function shellOnlyLink(onScreenSlide: (slide: Slide | null, opts?: ScreenSlideOptions) => void): LiveLink {
  let listening = false;
  return {
    setScreenSlide: onScreenSlide,
    toggleScreenCover: () => {},
    takeDown: () => {},
    isHold: () => false,
    setHold: () => {},
    nextVerse: () => {},
    previousVerse: () => {},
    showOldestPending: () => {},
    setTranslations: () => {},
    onPartial: () => {},
    onFinal: () => {},
    isListening: () => listening,
    toggleListening: () => {
      listening = false;
    },
    onHealth: () => {},
    onAlive: () => {},
    onIdleStop: () => {
      listening = false;
    },
    onSessionDir: () => {},
  };
}

// The first-start wizard arrives with its own page; until then the rule
// that opens it is in place, and the slot only marks whether it is open.
function SetupWizardSlot({ open }: { open: boolean }): ReactNode {
  return <div hidden data-setup-wizard={open ? "open" : "closed"} />;
}

function focusFindVerse(): void {
  document.querySelector<HTMLElement>("[data-find-verse]")?.focus();
}

const textOf = (v: unknown) => (typeof v === "string" ? v : String(v));

export function ConsoleApp() {
  const [tab, setTab] = useState<TabId>("console");
  const [status, setStatus] = useState("");
  const [projectorOpen, setProjectorOpen] = useState(true);
  const [level, setLevel] = useState(0);
  const [model, setModelState] = useState(() => readModel());
  const [modelStatus, setModelStatus] = useState("");
  const [engines, setEngines] = useState<Record<string, unknown>>({ nemotron: true });
  const [hasDeepgramKey, setDeepgramKey] = useState(false);
  const [llmSettings, setLlmSettings] = useState<LlmSettingsView | null>(null);
  const [audioInputs, setAudioInputs] = useState<string[]>([]);
  const [translations, setTranslationList] = useState<TranslationInfo[]>([]);
  const [media, setMedia] = useState<MediaItem[]>([]);
  const [mediaFolders, setMediaFolders] = useState<MediaFolder[]>([]);
  const [library, setLibrary] = useState<string | null>(null);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [theme, setThemeState] = useState<Theme>(() => readOutputTheme());
  const [bgOverride] = useState<BackgroundOverride | null>(null);
  const [screenSlide, setScreenSlideState] = useState<Slide | null>(null);
  const [, setTick] = useState(0);

  const look = useMemo(() => effectiveLook(theme, bgOverride), [theme, bgOverride]);

  // Made once; they outlive every draw.
  const refresh = useRef(createRefresh(() => setTick((t) => t + 1))).current;
  const sendLook = useRef(createLookSender(emitEvent)).current;
  const serviceNav = useRef<ServiceNav | null>(null);

  // Handlers of events, keys and replies read the state of the latest draw.
  const onScreenSlide = (slide: Slide | null, opts?: ScreenSlideOptions) => {
    latest.current.screenSlide = slide;
    setScreenSlideState(slide);
    if (slide && !opts?.restored) writeLastSlide(slide, Date.now());
  };
  const link = useRef<LiveLink | null>(null);
  link.current ??= shellOnlyLink((slide, opts) => latest.current.onScreenSlide(slide, opts));
  const live = link.current;

  const setModel = (id: string) => {
    setModelState(id);
    writeText(KEY_MODEL, id);
    setModelStatus("");
  };
  const setTheme = (next: Theme) => {
    setThemeState(next);
    writeJson(KEY_OUTPUT_THEME, next);
  };

  const keyOps: ConsoleKeyOps = {
    toggleScreenCover: (kind) => live.toggleScreenCover(kind),
    screenKind: () => latest.current.screenSlide?.kind ?? null,
    takeDown: () => live.takeDown(),
    showProjector: () => runCommandOrToast("projector_show"),
    isHold: () => live.isHold(),
    setHold: (on) => live.setHold(on),
    setStatus,
    serviceNav: () => (latest.current.tab === "service" ? serviceNav.current : null),
    nextVerse: () => live.nextVerse(),
    previousVerse: () => live.previousVerse(),
    showOldestPending: () => live.showOldestPending(),
  };
  const handleKey = (ev: KeyPress) => handleConsoleKey(ev, latest.current.keyOps);

  const onOutputReady = () => {
    setProjectorOpen(true);
    const { look: current, screenSlide: slide } = latest.current;
    // The look first, so the slide is drawn in it; a failure of either is
    // left to the unhandled-rejection report.
    void (async () => {
      await sendLook(current, true);
      if (slide) await call("show_slide", { kind: slide.kind, title: slide.title, body: slide.body, sub: slide.sub });
    })();
  };

  const handlers: ConsoleHandlers = {
    transcript: (p) => live.onFinal(p),
    "transcript-partial": (p) => live.onPartial(p),
    "stt-health": (p) => live.onHealth(p),
    "stt-alive": () => live.onAlive(),
    level: (p) => setLevel((shown) => nextShownLevel(shown, p)),
    "model-progress": (p) => {
      const { text, logError } = modelProgressText(p);
      setModelStatus(text);
      if (logError) reportToLog("error", `model: ${text}`);
    },
    "model-ready": (p) => setModelStatus(modelReadyText(p)),
    "listen-status": (p) => {
      setStatus(textOf(p));
      reportToLog("info", `listen: ${textOf(p)}`);
    },
    "idle-stop": (p) => {
      reportToLog("info", `listen: idle stop: ${textOf(p)}`);
      live.onIdleStop(textOf(p));
    },
    "session-dir": (p) => live.onSessionDir(textOf(p)),
    "projector-key": (p) => {
      if (typeof p === "string") handleKey({ key: p, target: null });
    },
    "projector-closed": () => {
      setProjectorOpen(false);
      reportToLog("info", "projector window closed");
    },
    "output-ready": onOutputReady,
  };

  const latest = useRef({ tab, screenSlide, look, model, keyOps, handlers, onScreenSlide, setModel });
  latest.current = { ...latest.current, tab, look, model, keyOps, handlers, onScreenSlide, setModel };

  // Start-up work and subscriptions, once for the console's life.
  useEffect(() => {
    const stop = startConsole({
      call,
      listen: (event, handler) => listenEvent<unknown>(event, (record) => handler(record.payload)),
      handlers: () => latest.current.handlers,
      userAgent: navigator.userAgent,
      chosenModel: () => latest.current.model,
      setModel: (id) => latest.current.setModel(id),
      setEngines,
      setDeepgramKey,
      setLlmSettings,
      setAudioInputs,
      setTranslations: (list) => {
        setTranslationList(list);
        link.current?.setTranslations(list);
      },
      focusFindVerse,
      restore: () =>
        restoreLastSlide({
          stored: readLastSlide(),
          now: Date.now,
          show: (s) => call("show_slide", { kind: s.kind, title: s.title, body: s.body, sub: s.sub }),
          setScreenSlide: (slide, opts) => link.current?.setScreenSlide(slide, opts),
          setStatus,
        }),
      setMedia,
      setMediaFolders,
      libraryLoaded: (result) => {
        let songs: number | null = null;
        if ("error" in result) {
          setStatus(`Could not load the song library: ${result.error}`);
        } else {
          try {
            songs = librarySongCount(result.text);
            setLibrary(result.text);
          } catch (e) {
            setStatus(`Could not load the song library: ${e instanceof Error ? e.message : String(e)}`);
          }
        }
        const action = wizardAction(songs, readSetupDone());
        if (action === "mark-done") markSetupDone();
        else if (action === "open") setWizardOpen(true);
      },
      report: reportToLog,
      devLog: (what, e) => console.error(`${what}:`, e),
    });
    return () => {
      stop();
      refresh.cancel();
    };
  }, [refresh]);

  // Every look change, and the first draw, reach the projector.
  useEffect(() => {
    sendLook(look).catch((e: unknown) => reportToLog("error", `output-theme: ${String(e)}`));
  }, [look, sendLook]);

  // The keyboard, for the console's life; it calls the latest handler.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // A dialog or menu that took the key (Escape closing it) keeps it.
      if (e.defaultPrevented) return;
      if (handleKey({ key: e.key, ctrlKey: e.ctrlKey, altKey: e.altKey, metaKey: e.metaKey, target: e.target })) {
        e.preventDefault();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const listening = live.isListening();
  // While listening the badge, countdowns and ages move once a second.
  useEffect(() => {
    if (!listening) return;
    const timer = setInterval(() => setTick((t) => t + 1), 1000);
    return () => clearInterval(timer);
  }, [listening]);

  const onTextScale = (step: number) => setTheme({ ...theme, textScale: adjustTextScale(theme.textScale, step) });

  // Kept for the pages that arrive later; read here so the state is live.
  void [modelStatus, engines, hasDeepgramKey, llmSettings, audioInputs, translations, media, mediaFolders, library];

  const preview = <LivePreview slide={screenSlide} theme={look} onTextScale={onTextScale} />;

  const content =
    tab === "console" ? (
      <LiveTab transcript={null} preview={preview} controls={null} detected={null} side={null} />
    ) : (
      <PageFrame title={TABS.find((t) => t.id === tab)?.label ?? ""} />
    );

  return (
    <Tooltip.Provider delayDuration={300}>
      <div className="console flex h-full flex-col">
        <Header
          tab={tab}
          onTab={setTab}
          health={null}
          level={level}
          projectorOpen={projectorOpen}
          listening={listening}
          onListen={() => {
            live.toggleListening();
            refresh.schedule();
          }}
        />
        <StatusBar status={status} tab={tab} />
        <main className="min-h-0 flex-1 overflow-hidden">{content}</main>
        <SetupWizardSlot open={wizardOpen} />
        <Toaster position="bottom-right" richColors closeButton />
      </div>
    </Tooltip.Provider>
  );
}
