// The operator's window: holds the console's state, hears the native
// events, owns the keyboard and draws the frame the pages fill. The rules
// live in the modules it imports; this file wires them together.
import { Tooltip } from "radix-ui";
import { startTransition, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "react";
import { toast } from "sonner";
import { assetUrl, emitEvent, listenEvent } from "../shared/bridge";
import { call } from "../shared/commands";
import { createLookSender, effectiveLook, type BackgroundOverride, type Theme } from "../shared/look";
import type { LlmSettingsView, MediaFolder, MediaItem } from "../shared/types";
import { refreshTranslations } from "./bibles/bibles";
import { ConsoleToaster } from "./ConsoleToaster";
import { CONSOLE_CLASS, Header } from "./Header";
import { readOutputTheme } from "./outputLook";
import { confirmAction, openFileDialog, reportToLog, runCommandOrToast, saveFileDialog } from "./host";
import { handleConsoleKey, type ConsoleKeyOps, type KeyPress, type ServiceNav } from "./keys";
import { restoreLastSlide } from "./lastSlide";
import { ContinueDialog } from "./listen/ContinueDialog";
import { HealthBadge } from "./listen/HealthBadge";
import { StillListeningDialog } from "./listen/StillListeningDialog";
import { ControlRow } from "./live/ControlRow";
import { DetectedVerses } from "./live/DetectedVerses";
import { FindVerse } from "./live/FindVerse";
import { LivePreview } from "./live/LivePreview";
import { LiveTab } from "./live/LiveTab";
import { ShownRecently } from "./live/ShownRecently";
import { adjustTextScale } from "./live/textScale";
import { TranscriptPanel } from "./live/TranscriptPanel";
import { TranslationPicker } from "./live/TranslationPicker";
import { useLaterTabs, loadLaterTabs } from "./laterTabsLoader";
import { createLiveModules, type LiveModules } from "./liveModules";
import { modelProgressText, modelReadyText, nextShownLevel } from "./meters";
import { CHECK_MS } from "./notes/aiSummary";
import { SermonNotes } from "./notes/SermonNotes";
import { createLookStore } from "./look/look";
import { createConsoleVideo, type ConsoleVideo } from "./media/consoleVideo";
import { createAudioPlayer, type AudioPlayer } from "./media/player";
import { onMediaDone, onMediaProgress, type MediaNotice, type ProgressMap } from "./media/sources";
import { PageFrame } from "./PageFrame";
import { PanelBoundary } from "./PanelBoundary";
import { createRefresh } from "./refresh";
import {
  addSongs,
  createLibrarySaver,
  emptyLibrary,
  exportServiceFile,
  importServiceFile,
  libraryAsideMessage,
  newId,
  parseLibrary,
  songsToAdd,
  type LibraryDocument,
  type ServiceFileDeps,
  type Song,
} from "./service/library";
import { admitSongs, refusedSongsMessage } from "./service/door";
import { addMediaToService, itemAudioAction, scriptureSlides, type ItemSlide, type SlideSources } from "./service/service";
import { startConsole, wizardAction, type ConsoleHandlers } from "./startup";
import { hasStreamingEngine } from "./settings/settings";
import type { SongEdit } from "./songs/SongsPanel";
import { StatusBar } from "./StatusBar";
import {
  defaultWhisperModel,
  KEY_AUDIO_VOLUME,
  KEY_MODEL,
  KEY_OUTPUT_THEME,
  KEY_TRANSLATION_LABEL,
  KEY_VERSES_PER_SLIDE,
  markSetupDone,
  readAudioVolume,
  readLastSlide,
  readModel,
  readSetupDone,
  readTranslationLabel,
  readVersesPerSlide,
  writeJson,
  writeLastSlide,
  writeText,
  type TranslationLabelMode,
  type VersesPerSlide,
} from "./storage";
import { TABS, type TabId } from "./tabs";

export const LOOK_NOT_STORED =
  "The look could not be stored on this computer (its storage is full). It is used until the console closes.";

const DRAW_MARK = "console-draw-start";
const DRAW_MEASURE = "console-draw";

const textOf = (v: unknown) => (typeof v === "string" ? v : String(v));
const reportLoadFailure = (message: string) => reportToLog("error", message);

function showNotice(n: MediaNotice | null) {
  if (n === null) return;
  if (n.kind === "success") toast.success(n.text);
  else if (n.kind === "error") toast.error(n.text);
  else toast(n.text);
}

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
  const [device, setDevice] = useState("");
  const [perSlide, setPerSlideState] = useState(() => readVersesPerSlide());
  const [labelMode, setLabelModeState] = useState(() => readTranslationLabel());
  const [media, setMedia] = useState<MediaItem[]>([]);
  const [mediaFolders, setMediaFolders] = useState<MediaFolder[]>([]);
  const [progress, setProgress] = useState<ProgressMap>({});
  const [library, setLibraryState] = useState<LibraryDocument>(emptyLibrary);
  const [libraryLoaded, setLibraryLoaded] = useState(false);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [theme, setThemeState] = useState<Theme>(() => readOutputTheme());
  const [bgOverride, setBgOverride] = useState<BackgroundOverride | null>(null);
  const [tick, setTick] = useState(0);
  // The song editor's text lives here, not in the Service tab, so that a
  // look at another tab never throws away a song being written.
  const [songEdit, setSongEdit] = useState<SongEdit | null>(null);

  const look = useMemo(() => effectiveLook(theme, bgOverride), [theme, bgOverride]);

  // Made once; they outlive every draw.
  // Each coalesced redraw is timed ("console-draw" in the page's performance
  // timeline, from the request to the committed DOM) so its cost can be
  // measured in the real page.
  const refresh = useRef(
    createRefresh(() => {
      performance.mark(DRAW_MARK);
      setTick((t) => t + 1);
    }),
  ).current;
  useLayoutEffect(() => {
    if (performance.getEntriesByName(DRAW_MARK, "mark").length === 0) return;
    performance.measure(DRAW_MEASURE, DRAW_MARK);
    performance.clearMarks(DRAW_MARK);
    // Only the newest few are kept: the timeline must not grow for a whole service.
    if (performance.getEntriesByName(DRAW_MEASURE, "measure").length > 100) performance.clearMeasures(DRAW_MEASURE);
  }, [tick]);
  const sendLook = useRef(createLookSender(emitEvent)).current;
  // The one background-audio player, alive as long as the console.
  const [, redrawAudio] = useReducer((n: number) => n + 1, 0);
  const audioElement = useRef<HTMLAudioElement | null>(null);
  audioElement.current ??= new Audio();
  const audioPlayerRef = useRef<AudioPlayer | null>(null);
  audioPlayerRef.current ??= createAudioPlayer({
    audio: audioElement.current,
    assetUrl,
    onStatus: (text) => setStatus(text),
    onChange: redrawAudio,
    timers: { setInterval: (fn, ms) => window.setInterval(fn, ms), clearInterval: (id) => window.clearInterval(id as number) },
    volume: readAudioVolume(),
    storeVolume: (v) => writeText(KEY_AUDIO_VOLUME, String(v)),
  });
  const audioPlayer = audioPlayerRef.current;
  // The hidden element that plays a video slide's sound and is its clock.
  const consoleVideoRef = useRef<ConsoleVideo | null>(null);
  consoleVideoRef.current ??= (() => {
    const video = document.createElement("video");
    video.playsInline = true;
    video.preload = "auto";
    return createConsoleVideo({
      video,
      emit: (payload) => void emitEvent("video-sync", payload).catch(() => {}),
      setStatus: (text) => setStatus(text),
      timers: { setInterval: (fn, ms) => window.setInterval(fn, ms), clearInterval: (id) => window.clearInterval(id as number) },
    });
  })();
  const consoleVideo = consoleVideoRef.current;
  const librarySaver = useRef(
    createLibrarySaver({
      call,
      loaded: () => latest.current.libraryLoaded,
      setStatus: (text) => setStatus(text),
      // Told once until a save succeeds; the status line keeps the latest reason.
      alert: (text) => {
        reportToLog("error", text);
        toast.error(text, { duration: Infinity });
      },
    }),
  ).current;
  const serviceNav = useRef<ServiceNav | null>(null);
  const registerNav = useRef((nav: ServiceNav | null) => {
    serviceNav.current = nav;
  }).current;
  // The find box takes the focus when the console starts, not on every
  // return to the Live tab.
  const started = useRef(false);
  const modules = useRef<LiveModules | null>(null);
  modules.current ??= createLiveModules({
    call,
    now: Date.now,
    setStatus: (text) => setStatus(text),
    scheduleRefresh: () => refresh.schedule(),
    settings: () => latest.current.liveSettings,
    // Every slide put up is remembered across a restart.
    onScreenSlide: (slide) => writeLastSlide(slide, Date.now()),
    toast: {
      success: (msg, opts) => toast.success(msg, opts),
      warning: (msg, opts) => toast.warning(msg, opts),
    },
    log: reportToLog,
    notify: { success: (msg) => toast.success(msg), error: (msg) => toast.error(msg) },
    llmSettings: () => latest.current.llmSettings,
  });
  const { queue, transcript, listen, notes, ai } = modules.current;
  const aiOn = llmSettings?.enabled === true;
  // The verse slides of a reading in the order of service; made once, it
  // reads the translation and the verses-per-slide setting when called.
  const serviceScripture = useRef<SlideSources["scriptureSlides"]>((reference, translation, per, stale) =>
    scriptureSlides(
      { call, translation: () => queue.state.currentTranslation, perSlide: () => latest.current.liveSettings.versesPerSlide },
      reference,
      translation,
      per,
      stale,
    ),
  ).current;
  const screenSlide = queue.state.screenSlide;
  // Every change of the current slide starts the video sender over, or
  // silences the console's copy when the slide is not a video.
  useEffect(() => consoleVideo.slideChanged(screenSlide), [screenSlide, consoleVideo]);
  const listening = listen.listening;

  const setModel = (id: string) => {
    setModelState(id);
    writeText(KEY_MODEL, id);
    setModelStatus("");
  };
  const storeLook = useRef(
    createLookStore(
      (next) => writeJson(KEY_OUTPUT_THEME, next),
      () => toast.warning(LOOK_NOT_STORED),
    ),
  ).current;
  const setTheme = (next: Theme) => {
    setThemeState(next);
    storeLook(next);
  };
  const setPerSlide = (v: VersesPerSlide) => {
    setPerSlideState(v);
    writeText(KEY_VERSES_PER_SLIDE, v);
  };
  const setLabelMode = (v: TranslationLabelMode) => {
    setLabelModeState(v);
    writeText(KEY_TRANSLATION_LABEL, v);
  };

  const keyOps: ConsoleKeyOps = {
    toggleScreenCover: (kind) => void queue.toggleScreenCover(kind),
    screenKind: () => queue.state.screenSlide?.kind ?? null,
    takeDown: () => void queue.takeDown(),
    showProjector: () => runCommandOrToast("projector_show"),
    isHold: () => queue.state.hold,
    setHold: (on) => queue.setHold(on),
    setStatus,
    serviceNav: () => (latest.current.tab === "service" ? serviceNav.current : null),
    nextVerse: () => void queue.nextVerse(),
    previousVerse: () => void queue.previousVerse(),
    showOldestPending: () => {
      const oldest = queue.state.pending.find((p) => p.status === "pending");
      if (oldest) void queue.showPendingNow(oldest);
    },
  };
  const handleKey = (ev: KeyPress) => handleConsoleKey(ev, latest.current.keyOps);

  const onOutputReady = () => {
    setProjectorOpen(true);
    const current = latest.current.look;
    const slide = queue.state.screenSlide;
    // The look first, so the slide is drawn in it; a failure of either is
    // left to the unhandled-rejection report.
    void (async () => {
      await sendLook(current, true);
      if (slide) await call("show_slide", { kind: slide.kind, title: slide.title, body: slide.body, sub: slide.sub });
    })();
  };

  const handlers: ConsoleHandlers = {
    transcript: (p) => void transcript.onFinal(p),
    "transcript-partial": (p) => void transcript.onPartial(p),
    "stt-health": (p) => listen.onHealth(p as Parameters<typeof listen.onHealth>[0]),
    "stt-alive": () => listen.onAlive(),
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
    // The listening session writes the stop to the log itself.
    "idle-stop": (p) => listen.onIdleStop(textOf(p)),
    "session-dir": (p) => listen.onSessionDir(textOf(p)),
    "projector-key": (p) => {
      if (typeof p === "string") handleKey({ key: p, target: null });
    },
    "projector-closed": () => {
      setProjectorOpen(false);
      reportToLog("info", "projector window closed");
    },
    "output-ready": onOutputReady,
    // Downloads: the map is changed inside the state update, so events that
    // arrive together are all counted; the toast is shown once, outside it.
    "media-progress": (p) => {
      showNotice(onMediaProgress({}, p).notice);
      setProgress((map) => onMediaProgress(map, p).progress);
    },
    "media-done": (d) => {
      const { notice, reload } = onMediaDone({}, d);
      showNotice(notice);
      setProgress((map) => onMediaDone(map, d).progress);
      if (reload) call("list_media").then(setMedia, (e: unknown) => reportToLog("error", `list_media: ${String(e)}`));
    },
  };

  const liveSettings = {
    versesPerSlide: perSlide === "fit" ? ("fit" as const) : Number(perSlide),
    translationLabelMode: labelMode,
    model,
    device,
  };
  const latest = useRef({ tab, look, model, keyOps, handlers, setModel, liveSettings, library, libraryLoaded, theme, media, llmSettings });
  latest.current = { tab, look, model, keyOps, handlers, setModel, liveSettings, library, libraryLoaded, theme, media, llmSettings };

  // Start-up work and subscriptions, once for the console's life.
  useEffect(() => {
    const stop = startConsole({
      call,
      listen: (event, handler) => listenEvent(event, (record) => handler(record.payload)),
      handlers: () => latest.current.handlers,
      userAgent: navigator.userAgent,
      chosenModel: () => latest.current.model,
      setModel: (id) => latest.current.setModel(id),
      setEngines,
      setDeepgramKey,
      setLlmSettings,
      setAudioInputs,
      setTranslations: (list) => queue.setTranslations(list),
      // The find box focuses itself when first drawn.
      focusFindVerse: () => {},
      restore: () =>
        restoreLastSlide({
          stored: readLastSlide(),
          now: Date.now,
          show: (s) => call("show_slide", { kind: s.kind, title: s.title, body: s.body, sub: s.sub }),
          setScreenSlide: (slide, opts) => queue.setScreenSlide(slide, opts),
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
            const doc = parseLibrary(result.text);
            // Songs left aside are still the church's songs: this is no first start.
            songs = doc.songs.length + (doc.aside?.length ?? 0);
            const aside = libraryAsideMessage(doc);
            if (aside !== null) {
              reportToLog("warn", `library: ${aside}`);
              toast.warning(aside);
            }
            latest.current.libraryLoaded = true;
            setLibraryState(doc);
            setLibraryLoaded(true);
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
    queue.start();
    started.current = true;
    return () => {
      stop();
      queue.stop();
      refresh.cancel();
    };
  }, [queue, refresh]);

  // Every change of the library after a good load is written back shortly
  // after; one still waiting when the page goes away is written at once.
  useEffect(() => {
    if (libraryLoaded) librarySaver.changed(library);
  }, [library, libraryLoaded, librarySaver]);
  useEffect(() => {
    const flush = () => librarySaver.flush();
    window.addEventListener("pagehide", flush);
    window.addEventListener("beforeunload", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      window.removeEventListener("beforeunload", flush);
      flush();
    };
  }, [librarySaver]);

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

  // While listening the badge, countdowns and ages move once a second,
  // and the idle prompt is checked.
  useEffect(() => {
    if (!listening) return;
    const timer = setInterval(() => {
      listen.tick();
      setTick((t) => t + 1);
    }, 1000);
    return () => clearInterval(timer);
  }, [listening, listen]);

  // The one way the library changes; saving follows from the effect above.
  const setLibrary = (change: (doc: LibraryDocument) => LibraryDocument) => setLibraryState((doc) => change(doc));

  const showSlide = (slide: ItemSlide) => {
    if (slide.kind === "video") consoleVideo.playConsoleVideo(slide.body);
    queue.showServiceSlide(slide, slide.hit).catch((e: unknown) => reportToLog("error", `show a service slide: ${String(e)}`));
  };
  // A media-library video on the projector, its sound in the console.
  const showMediaVideo = (entry: MediaItem) => {
    queue.forgetCovered();
    queue.endReading();
    const body = assetUrl(entry.path);
    consoleVideo.playConsoleVideo(body);
    void call("show_slide", { kind: "video", title: entry.title, body, sub: "" }).then((slide) => {
      queue.setScreenSlide(slide);
      setStatus(`Video: ${entry.title}`);
    });
  };
  const onItemAudio = (item: Parameters<typeof itemAudioAction>[0]) => {
    const action = itemAudioAction(item, latest.current.media);
    if (action === null) return;
    if ("play" in action) audioPlayer.play(action.play, { loop: action.loop });
    else audioPlayer.fadeOut(action.fadeOut);
  };
  const onEnterItem = (item: Parameters<typeof itemAudioAction>[0]) => {
    setBgOverride(item.bg ?? null);
    onItemAudio(item);
    void listen.onEnterItem(item);
  };

  const serviceFiles = (onImported: () => void): ServiceFileDeps => ({
    call,
    now: Date.now,
    saveDialog: saveFileDialog,
    openDialog: openFileDialog,
    toast: {
      success: (m, o) => void toast.success(m, o),
      warning: (m) => void toast.warning(m),
      error: (m) => void toast.error(m),
    },
    library: () => latest.current.library,
    setLibrary: (doc) => setLibraryState(doc),
    look: () => latest.current.theme,
    setLook: setTheme,
    assetUrl,
    onImported,
  });

  // Songs from the music service join the library unless their source is
  // already there; the count is of those that joined.
  const onAddSongs = (offered: readonly Song[]): number => {
    // The catalogue and songbooks come from outside: only whole songs with
    // well-formed texts join.
    const { songs, refused } = admitSongs(offered, () => newId());
    if (refused.length > 0) toast.warning(refusedSongsMessage(refused));
    const count = songsToAdd(latest.current.library, songs).length;
    if (count > 0) setLibrary((doc) => addSongs(doc, songs));
    return count;
  };

  // Song files are read by a worker: the console answers keys and events
  // while a large file or archive is unpacked.
  const importSongFiles = async (files: File[]) => {
    const { ARCHIVE_REFUSALS, importOutcome, readSongFilesOffThread, refusalMessages } = await loadLaterTabs();
    let read;
    try {
      read = await readSongFilesOffThread(files.map((f) => ({ name: f.name, blob: f })));
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      reportToLog("error", `song import: ${message}`);
      setStatus(`Song import failed: ${message}`);
      return;
    }
    for (const { name, message } of read.failures) {
      console.error(`song import: ${name}:`, message);
      // An archive past the unpacking bounds is named, so the operator knows why it brought nothing.
      if (ARCHIVE_REFUSALS.includes(message)) toast.warning(`${name}: ${message}`);
    }
    if (read.refused.length > 0) toast.warning(refusedSongsMessage(read.refused));
    // Songs too large to be real are named, each with its reason.
    for (const message of refusalMessages(read.tooLarge)) toast.warning(message);
    const outcome = importOutcome(latest.current.library.songs, read.songs);
    // Drawn as a transition: the page that shows a thousand new songs is
    // worked out in short slices, and a key or event goes first.
    if (outcome.added.length > 0) startTransition(() => setLibrary((doc) => ({ ...doc, songs: [...doc.songs, ...outcome.added] })));
    setStatus(outcome.status);
  };

  // The live AI summary's cadence check, while listening with it switched on.
  useEffect(() => {
    if (!listening || !aiOn) return;
    const timer = setInterval(() => ai.check(), CHECK_MS);
    return () => clearInterval(timer);
  }, [listening, aiOn, ai]);

  const onTextScale = (step: number) => setTheme({ ...theme, textScale: adjustTextScale(theme.textScale, step) });

  const onAddMediaToService = (item: MediaItem) => {
    const out = addMediaToService(latest.current.library, item);
    if ("error" in out) {
      toast.error(out.error);
      return;
    }
    setLibrary(() => out.doc);
    toast.success(out.message);
  };
  const reloadTranslations = () => refreshTranslations(call, (list) => queue.setTranslations(list));

  // The pages of the other tabs and the wizard come in a module of their
  // own; until it has arrived such a tab shows its empty frame.
  const later = useLaterTabs(tab !== "console" || wizardOpen, reportLoadFailure);
  const now = Date.now();
  const content =
    tab === "console" ? (
      <LiveTab
        transcript={
          <PanelBoundary name="The transcript">
            <TranscriptPanel pipeline={transcript} tick={tick} />
          </PanelBoundary>
        }
        preview={
          <PanelBoundary name="The live preview">
            <LivePreview slide={screenSlide} theme={look} onTextScale={onTextScale} video={consoleVideo.controls} />
          </PanelBoundary>
        }
        controls={
          <PanelBoundary name="The screen controls">
            <ControlRow queue={queue} />
          </PanelBoundary>
        }
        detected={
          <PanelBoundary name="The detected verses">
            <DetectedVerses queue={queue} now={now} />
          </PanelBoundary>
        }
        side={
          <>
            <PanelBoundary name="Find a verse">
              <FindVerse queue={queue} autoFocus={!started.current} />
            </PanelBoundary>
            <PanelBoundary name="The translation picker">
              <TranslationPicker queue={queue} onOpenBibles={() => setTab("downloads")} />
            </PanelBoundary>
            <PanelBoundary name="Shown recently">
              <ShownRecently queue={queue} />
            </PanelBoundary>
            <PanelBoundary name="The sermon notes">
            <SermonNotes
              notes={notes}
              ai={ai}
              aiOn={aiOn}
              listening={listening}
              model={llmSettings?.model ?? ""}
              now={now}
              showVerse={(label) => void queue.showVerseByLabel(label)}
            />
            </PanelBoundary>
          </>
        }
      />
    ) : later === null ? null : tab === "service" ? (
      <later.ServicePage
        library={library}
        setLibrary={setLibrary}
        live={
          <PanelBoundary name="The live preview">
            <LivePreview slide={screenSlide} theme={look} onTextScale={onTextScale} video={consoleVideo.controls} />
          </PanelBoundary>
        }
        liveControls={
          <PanelBoundary name="The screen controls">
            <ControlRow queue={queue} />
          </PanelBoundary>
        }
        theme={theme}
        showSlide={showSlide}
        scriptureSlides={serviceScripture}
        onEnterItem={onEnterItem}
        onItemAudio={onItemAudio}
        translations={queue.state.translations}
        translation={queue.state.currentTranslation}
        perSlide={perSlide}
        media={media}
        assetUrl={assetUrl}
        registerNav={registerNav}
        setStatus={setStatus}
        exportService={(bundle) => void exportServiceFile(serviceFiles(() => {}), bundle)}
        importService={(onImported) => void importServiceFile(serviceFiles(onImported))}
        importSongFiles={(files) => void importSongFiles(files)}
        songEdit={songEdit}
        setSongEdit={setSongEdit}
        backgroundPicker={(p) => <later.BackgroundPicker {...p} call={call} assetUrl={assetUrl} openFileDialog={openFileDialog} />}
      />
    ) : tab === "downloads" ? (
      <later.BiblesPage
        call={call}
        translations={queue.state.translations}
        currentTranslation={queue.state.currentTranslation}
        setCurrentTranslation={(id) => queue.setTranslation(id)}
        refreshTranslations={reloadTranslations}
        setStatus={setStatus}
      />
    ) : tab === "settings" ? (
      <later.SettingsPage
        call={call}
        model={model}
        setModel={setModel}
        modelStatus={modelStatus}
        setModelStatus={setModelStatus}
        engines={engines}
        hasDeepgramKey={hasDeepgramKey}
        setDeepgramKey={setDeepgramKey}
        audioInputs={audioInputs}
        device={device}
        setDevice={setDevice}
        quoteStatus={modules.current.quotes.status()}
        onLlmChange={setLlmSettings}
        openWizard={() => setWizardOpen(true)}
        look={<later.AppLookCard call={call} />}
      />
    ) : tab === "media" ? (
      <later.MediaPage
        call={call}
        media={media}
        setMedia={setMedia}
        folders={mediaFolders}
        assetUrl={assetUrl}
        openFileDialog={openFileDialog}
        confirm={confirmAction}
        onPlayAudio={(item) => audioPlayer.play(item)}
        onShowVideo={showMediaVideo}
        onAddToService={onAddMediaToService}
        progress={progress}
        setProgress={setProgress}
        songs={library.songs}
        onAddSongs={onAddSongs}
        userAgent={navigator.userAgent}
      />
    ) : tab === "theme" ? (
      <later.LookPage
        look={theme}
        setLook={setTheme}
        liveSlide={screenSlide}
        setStatus={setStatus}
        labelMode={labelMode}
        setLabelMode={setLabelMode}
        perSlide={perSlide}
        setPerSlide={setPerSlide}
        call={call}
        assetUrl={assetUrl}
        openFileDialog={openFileDialog}
      />
    ) : (
      <PageFrame title={TABS.find((t) => t.id === tab)?.label ?? ""} />
    );

  return (
    <Tooltip.Provider delayDuration={300}>
      <div className={CONSOLE_CLASS}>
        <Header
          tab={tab}
          onTab={setTab}
          health={<HealthBadge listening={listening} health={listen.health} now={now} />}
          level={level}
          projectorOpen={projectorOpen}
          listening={listening}
          onListen={() => void listen.toggleListening()}
        />
        <StatusBar status={status} tab={tab} />
        <main className="min-h-0 flex-1 overflow-hidden">
          {/* Keyed by the tab: a fault in one tab does not follow the operator into the next. */}
          <PanelBoundary key={tab} name={`The ${TABS.find((t) => t.id === tab)?.label ?? ""} tab`}>
            {content}
          </PanelBoundary>
        </main>
        {/* Audio is started only from the later tabs, so the bar never waits for them. */}
        {later && <later.AudioPlayerBar player={audioPlayer} audio={audioElement.current} />}
        <ContinueDialog control={listen} />
        <StillListeningDialog control={listen} now={now} />
        {later && (
          <later.SetupWizard
            open={wizardOpen}
            onClose={() => {
              setWizardOpen(false);
              markSetupDone();
            }}
            nemotron={hasStreamingEngine(engines)}
            whisperModel={defaultWhisperModel(navigator.userAgent)}
            onModel={setModel}
            onAddSongs={onAddSongs}
            call={call}
            listen={(event, handler) => listenEvent(event, (record) => handler(record.payload))}
            report={reportToLog}
          />
        )}
        <ConsoleToaster />
      </div>
    </Tooltip.Provider>
  );
}
