// The Service tab: the order of service is built on the left, the selected
// item's fields and slides are in the middle, and the screen, the "Next"
// box and the songs are on the right. The rules are in service.ts; this
// holds the page's state and runs the steps.
import { Dialog } from "radix-ui";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { effectiveLook, type Theme } from "../../shared/look";
import { SlideView } from "../../shared/SlideView";
import type { MediaItem, TranslationInfo } from "../../shared/types";
import type { ServiceNav } from "../keys";
import { KEY_LIVE_POSITION, readLivePosition, writeJson } from "../storage";
import { saveSongEdit, songToText } from "../songs/songs";
import { PanelBoundary } from "../PanelBoundary";
import { SongsPanel, type SongEdit } from "../songs/SongsPanel";
import { AddButtons, ItemList } from "./ItemList";
import { ItemEditor } from "./ItemEditor";
import {
  duplicateAgenda,
  newAgenda,
  newId,
  openAgenda,
  type Agenda,
  type ItemKind,
  type LibraryDocument,
  type ServiceItem,
  type Song,
} from "./library";
import {
  backgroundTitle,
  captureBackground,
  computeSlides,
  insertAfter,
  makeItem,
  mergeFields,
  moveItemBy,
  moveItemTo,
  nextSlidePreview,
  restoreLivePosition,
  serviceName,
  stepTarget,
  withItems,
  type ItemSlide,
  type LivePosition,
  type SlideSources,
  type SlidesMap,
} from "./service";
import { ExportMenu, ServicePicker, ServiceSelect } from "./ServicePicker";

// The Look page's background picker, placed in the item's background dialog.
export type BackgroundPickerSlot = (props: {
  look: Theme;
  setLook: (look: Theme) => void;
  setStatus: (text: string) => void;
}) => ReactNode;

export interface ServicePageProps {
  library: LibraryDocument;
  setLibrary: (change: (doc: LibraryDocument) => LibraryDocument) => void;
  live: ReactNode;
  liveControls: ReactNode;
  theme: Theme;
  showSlide: (slide: ItemSlide) => void;
  scriptureSlides: SlideSources["scriptureSlides"];
  onEnterItem: (item: ServiceItem) => void;
  onItemAudio: (item: ServiceItem) => void;
  translations: readonly TranslationInfo[];
  translation: string;
  perSlide: string;
  media: readonly MediaItem[];
  assetUrl: (path: string) => string;
  registerNav: (nav: ServiceNav | null) => void;
  setStatus: (text: string) => void;
  exportService: (bundle: boolean) => void;
  // Runs the import; `onImported` is called when a service was merged in.
  importService: (onImported: () => void) => void;
  importSongFiles: (files: File[]) => void;
  backgroundPicker?: BackgroundPickerSlot;
  // The song being written, held by the console so that it outlives a
  // change of tab.
  songEdit: SongEdit | null;
  setSongEdit: (edit: SongEdit | null) => void;
}

function storeLive(pos: LivePosition | null, agendaId: string | null) {
  writeJson(KEY_LIVE_POSITION, pos === null ? null : { itemId: pos.itemId, idx: pos.idx, agendaId, at: Date.now() });
}

const EMPTY: SlidesMap = new Map();

export function ServicePage(props: ServicePageProps) {
  const { library, setLibrary } = props;
  const agenda = openAgenda(library);
  const items = agenda?.items;

  const [selected, setSelectedState] = useState<string | null>(null);
  const [live, setLiveState] = useState<LivePosition | null>(() =>
    restoreLivePosition(readLivePosition(), library.currentAgendaId, Date.now()),
  );
  const [slides, setSlides] = useState<SlidesMap>(EMPTY);
  const { songEdit, setSongEdit } = props;
  const [bgItem, setBgItem] = useState<string | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  // Steps run from what the previous step set, not from the last draw.
  const state = useRef({ selected, live, slides, pending: null as string | null, capture: null as ReturnType<typeof captureBackground> });
  const latest = useRef({ props, agenda });
  useLayoutEffect(() => {
    latest.current = { props, agenda };
  });

  const setSelected = (id: string | null) => {
    state.current.selected = id;
    setSelectedState(id);
  };
  const setLive = (pos: LivePosition | null) => {
    state.current.live = pos;
    setLiveState(pos);
    storeLive(pos, latest.current.agenda?.id ?? null);
  };

  const enterItem = (itemId: string, idx: number) => {
    const open = latest.current.agenda;
    const item = open?.items.find((i) => i.id === itemId);
    if (!item) return;
    const entering = state.current.live?.itemId !== itemId;
    setLive({ itemId, idx });
    setSelected(itemId);
    if (entering) latest.current.props.onEnterItem(item);
    const slide = state.current.slides.get(itemId)?.[idx];
    if (slide) latest.current.props.showSlide(slide);
  };

  const stepService = (step: 1 | -1) => {
    const open = latest.current.agenda;
    if (!open) return;
    const target = stepTarget(open.items, state.current.slides, state.current.live, state.current.selected, step);
    if (target) enterItem(target.itemId, target.idx);
  };
  const stepRef = useRef(stepService);
  stepRef.current = stepService;

  const { registerNav } = props;
  useEffect(() => {
    registerNav({ next: () => stepRef.current(1), prev: () => stepRef.current(-1) });
    return () => registerNav(null);
  }, [registerNav]);

  // The slides of every item, again whenever what they are made of changes.
  const generation = useRef(0);
  const { songs } = library;
  const { media, translation, perSlide, scriptureSlides, assetUrl } = props;
  useEffect(() => {
    const gen = ++generation.current;
    const stale = () => generation.current !== gen;
    void computeSlides(items ?? [], { songs, media, assetUrl, scriptureSlides }, stale).then((map) => {
      if (!map) return;
      state.current.slides = map;
      setSlides(map);
      const pending = state.current.pending;
      if (pending !== null && map.has(pending)) {
        state.current.pending = null;
        enterItem(pending, 0);
      }
    });
    const counter = generation;
    return () => {
      counter.current++;
    };
    // enterItem reads everything it needs through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items, songs, media, translation, perSlide, scriptureSlides, assetUrl]);

  const updateAgenda = (change: (a: Agenda) => Agenda) => {
    setLibrary((doc) => ({
      ...doc,
      agendas: doc.agendas.map((a) => (a.id === doc.currentAgendaId ? change(a) : a)),
    }));
  };

  const addItem = (kind: ItemKind, fields: Partial<ServiceItem> = {}): string | null => {
    if (!latest.current.agenda) return null;
    const item = makeItem(kind, fields, newId());
    const after = state.current.selected;
    updateAgenda((a) => withItems(a, insertAfter(a.items, after, item)));
    setSelected(item.id);
    return item.id;
  };

  const updateItem = (id: string, fields: Partial<ServiceItem>) => {
    const old = latest.current.agenda?.items.find((i) => i.id === id);
    if (!old) return;
    const changed = mergeFields(old, fields);
    updateAgenda((a) => withItems(a, a.items.map((i) => (i.id === id ? mergeFields(i, fields) : i))));
    if (state.current.live?.itemId === id && ("bgAudioId" in fields || "mediaId" in fields)) {
      latest.current.props.onItemAudio(changed);
    }
  };

  const removeItem = (id: string) => {
    updateAgenda((a) => withItems(a, a.items.filter((i) => i.id !== id)));
    if (state.current.selected === id) setSelected(null);
  };

  const newService = (copy?: Agenda) => {
    const name = serviceName(Date.now);
    const made = copy ? duplicateAgenda(copy, name) : newAgenda(name);
    setLibrary((doc) => ({ ...doc, agendas: [made, ...doc.agendas], currentAgendaId: made.id }));
    setSelected(null);
    setLive(null);
  };

  const openService = (id: string) => setLibrary((doc) => ({ ...doc, currentAgendaId: id }));

  const importService = () =>
    props.importService(() => {
      setSelected(null);
      setLive(null);
    });

  const addSong = (song: Song, goLive: boolean) => {
    const fields: Partial<ServiceItem> = { title: song.title, songId: song.id };
    const track = typeof song.trackUrl === "string" && song.trackUrl !== "" ? song.trackUrl : null;
    const entry = track === null ? undefined : props.media.find((m) => m.source_url === track);
    if (entry) Object.assign(fields, { bgAudioId: entry.id, bgLoop: false });
    const id = addItem("song", fields);
    if (id !== null && goLive) state.current.pending = id;
  };

  const saveSong = (edit: SongEdit) => {
    const result = saveSongEdit(library.songs, edit);
    if (!result.ok) {
      props.setStatus(result.message);
      return;
    }
    setLibrary((doc) => ({ ...doc, songs: result.songs }));
    setSongEdit(null);
  };
  const editSong = (song: Song) => setSongEdit({ id: song.id, text: songToText(song) });

  const onAdd = (kind: ItemKind) => {
    if (kind === "song") searchRef.current?.focus();
    else addItem(kind);
  };

  const preview = useMemo(
    () => (items ? nextSlidePreview(items, slides, live, selected) : null),
    [items, slides, live, selected],
  );

  // Stable for the slide grid, whose thumbnails redraw only when these change.
  const enterRef = useRef(enterItem);
  enterRef.current = enterItem;
  const goLiveSelected = useCallback((idx: number) => {
    const id = state.current.selected;
    if (id !== null) enterRef.current(id, idx);
  }, []);
  const selectedBg = items?.find((i) => i.id === selected)?.bg;
  const selectedLook = useMemo(() => effectiveLook(props.theme, selectedBg), [props.theme, selectedBg]);

  const songsPanel = (
    <PanelBoundary name="The Songs panel">
    <SongsPanel
      songs={library.songs}
      edit={songEdit}
      setEdit={setSongEdit}
      onSave={saveSong}
      onAdd={addSong}
      onImport={props.importSongFiles}
      searchRef={searchRef}
      onEditSong={editSong}
    />
    </PanelBoundary>
  );

  if (!agenda || !items) {
    const first = library.agendas[0];
    return (
      <div className="flex h-full items-start justify-center overflow-auto p-10">
        <section className="flex max-w-md flex-col items-center gap-4 text-center" aria-label="No service open">
          <h2 className="text-xl font-semibold">No service open</h2>
          <p className="text-sm text-muted-foreground">Start a new order of service, or copy a previous one.</p>
          <div className="flex flex-wrap justify-center gap-2">
            <button type="button" className={bigButton} onClick={() => newService()}>
              New service
            </button>
            {first && (
              <button type="button" className={bigButton} onClick={() => newService(first)}>
                Copy {"\u201c"}
                {first.name}
                {"\u201d"}
              </button>
            )}
            <button type="button" className={bigButton} onClick={importService}>
              Import a service…
            </button>
          </div>
          {library.agendas.length > 0 && (
            <ServiceSelect agendas={library.agendas} openId={null} onOpen={openService} className="w-72" />
          )}
        </section>
      </div>
    );
  }

  const selectedItem = items.find((i) => i.id === selected) ?? null;
  const liveId = live && items.some((i) => i.id === live.itemId) ? live.itemId : null;
  const bgTarget = bgItem === null ? null : (items.find((i) => i.id === bgItem) ?? null);
  const Picker = props.backgroundPicker;

  return (
    <div
      className="grid h-full min-h-0 gap-4 overflow-hidden p-4"
      // The centre keeps room for the scripture picker's book grid; the side
      // columns give way first in a small window.
      style={{ gridTemplateColumns: "minmax(240px, 300px) minmax(320px, 1fr) minmax(280px, 380px)", gridTemplateRows: "minmax(0, 1fr)" }}
    >
      <div className="flex min-h-0 flex-col gap-2">
        <input
          aria-label="Service name"
          className="h-9 rounded-md border bg-background px-2 text-base font-semibold focus-visible:outline-2"
          value={agenda.name}
          onChange={(e) => {
            const name = e.target.value;
            updateAgenda((a) => ({ ...a, name }));
          }}
        />
        <div className="flex items-center gap-1.5">
          <div className="min-w-0 flex-1">
            <ServicePicker
              agendas={library.agendas}
              openId={agenda.id}
              onOpen={openService}
              onNew={() => newService()}
              onDuplicate={() => newService(agenda)}
            />
          </div>
          <ExportMenu onExport={props.exportService} onImport={importService} />
        </div>
        <div className="-mx-1 min-h-0 flex-1 overflow-y-auto px-1">
          <PanelBoundary name="The item list">
          <ItemList
            items={items}
            selected={selected}
            liveId={liveId}
            onSelect={setSelected}
            onGoLive={(id) => enterItem(id, 0)}
            onMoveBy={(id, step) => updateAgenda((a) => withItems(a, moveItemBy(a.items, id, step)))}
            onMoveTo={(from, to) => updateAgenda((a) => withItems(a, moveItemTo(a.items, from, to)))}
            onRemove={removeItem}
          />
          </PanelBoundary>
        </div>
        <AddButtons onAdd={onAdd} />
      </div>

      {/* The scroll bar's room is kept, so content does not move sideways when it appears. */}
      <div className="flex min-h-0 flex-col overflow-y-auto [scrollbar-gutter:stable]">
        {selectedItem ? (
          <PanelBoundary key={selectedItem.id} name="The item editor">
          <ItemEditor
            item={selectedItem}
            songs={library.songs}
            media={props.media}
            look={selectedLook}
            translations={props.translations}
            translation={props.translation}
            perSlide={props.perSlide}
            slides={slides.get(selectedItem.id)}
            liveIdx={liveId === selectedItem.id && live ? live.idx : null}
            onUpdate={(fields) => updateItem(selectedItem.id, fields)}
            onGoLive={goLiveSelected}
            onEditLyrics={editSong}
            onChooseBackground={Picker ? () => setBgItem(selectedItem.id) : null}
          />
          </PanelBoundary>
        ) : (
          <div className="flex flex-1 flex-col items-center justify-center gap-1 text-center text-sm text-muted-foreground">
            <p>Select an item to see its slides.</p>
            <p>Double-click an item, or press → or Page Down, to go live.</p>
          </div>
        )}
      </div>

      <div className="-m-1 flex min-h-0 flex-col gap-3 overflow-y-auto p-1">
        <div className="shrink-0">{props.live}</div>
        <div className="shrink-0">{props.liveControls}</div>
        <section aria-label="Next" className="flex shrink-0 items-center gap-3 rounded-md border p-2">
          <div className="relative aspect-video w-28 shrink-0 overflow-hidden rounded bg-black">
            <SlideView slide={preview} theme={props.theme} idle="End of service" still />
          </div>
          <div className="min-w-0">
            <h3 className="text-xs font-semibold text-muted-foreground">Next · → or Page Down</h3>
            <p className="truncate text-sm" data-next-label>
              {preview ? preview.label : "End of service"}
            </p>
          </div>
        </section>
        {songsPanel}
      </div>

      {Picker && (
        <Dialog.Root
          open={bgTarget !== null}
          onOpenChange={(open) => {
            if (!open) {
              setBgItem(null);
              state.current.capture = null;
            }
          }}
        >
          <Dialog.Portal>
            <Dialog.Overlay className="fixed inset-0 z-40 bg-black/50" />
            <Dialog.Content className="fixed top-1/2 left-1/2 z-50 flex w-[min(900px,92vw)] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-lg border bg-background p-4 shadow-xl">
              <Dialog.Title className="text-lg font-semibold">Background for this item</Dialog.Title>
              <Dialog.Description className="text-sm text-muted-foreground">
                Shown behind this item&apos;s slides while it is live. Other items keep the Look page&apos;s background.
              </Dialog.Description>
              <div className="overflow-y-auto" style={{ maxHeight: "65vh" }}>
                {bgTarget && (
                  <Picker
                    look={effectiveLook(props.theme, bgTarget.bg)}
                    setLook={(look) => {
                      const captured = captureBackground(look);
                      if (captured) state.current.capture = captured;
                    }}
                    setStatus={(text) => {
                      const title = backgroundTitle(text);
                      const captured = state.current.capture;
                      if (title !== null && captured) {
                        updateItem(bgTarget.id, { bg: { ...captured, title } });
                        state.current.capture = null;
                      } else {
                        props.setStatus(text);
                      }
                    }}
                  />
                )}
              </div>
            </Dialog.Content>
          </Dialog.Portal>
        </Dialog.Root>
      )}
    </div>
  );
}

const bigButton =
  "inline-flex h-9 items-center rounded-md border bg-secondary px-4 text-sm font-medium text-secondary-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2";
