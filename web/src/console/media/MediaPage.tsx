// The Media tab: the media library by folder, adding files from this
// computer, each entry's play, show, preview, add-to-service, rename and
// delete, and the sources column (YouTube search and downloads, the
// music-service catalogue and the songbook).
import { Eye, FileAudio, FileVideo, Loader2, Music, Pencil, Plus, Trash2 } from "lucide-react";
import { Dialog } from "radix-ui";
import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import { toast } from "sonner";
import type { MediaFolder, MediaItem, YoutubeResult } from "../../shared/types";
import { chosenPaths, type OpenDialogOptions } from "../host";
import type { CallFn } from "../seams";
import type { Song } from "../service/library";
import { errorText } from "../settings/settings";
import { KEY_MEDIA_SOURCE, readMediaSource, writeText, type MediaSource } from "../storage";
import { buttonPrimary, buttonSecondary, fieldClass } from "../ui";
import { CatalogBrowser } from "../music/CatalogBrowser";
import { ALL, cardSub, folderName, importFolder, listedMedia, MEDIA_EXTENSIONS } from "./media";
import { PreviewDialog, type PreviewTarget } from "./PreviewDialog";
import { downloadTarget, resultSub, withoutProgress, withProgress, youtubeThumbnail, type ProgressMap } from "./sources";
import { YoutubeSearch } from "./YoutubeSearch";
import { StillVideo } from "../../shared/media";

export interface MediaPageProps {
  call: CallFn;
  media: MediaItem[];
  setMedia: (list: MediaItem[]) => void;
  folders: MediaFolder[];
  assetUrl: (path: string) => string;
  openFileDialog: (options: OpenDialogOptions) => Promise<string | string[] | null>;
  confirm: (message: string) => Promise<boolean>;
  onPlayAudio: (item: MediaItem) => void;
  // Absent while this build cannot put a library video on the projector.
  onShowVideo?: (item: MediaItem) => void;
  onAddToService: (item: MediaItem) => void;
  // Running downloads, shared with the console's download events and the
  // catalogue browser.
  progress: ProgressMap;
  setProgress: Dispatch<SetStateAction<ProgressMap>>;
  // The song library's songs, and adding songs to it (catalogue browser;
  // the number that joined).
  songs: readonly Song[];
  onAddSongs: (songs: readonly Song[]) => number;
  // The web view's identification text (which preview stream it plays).
  userAgent: string;
}

const SOURCES: { id: MediaSource; label: string }[] = [
  { id: "youtube", label: "YouTube" },
  { id: "tervin", label: "TervinMusic" },
  { id: "songbook", label: "Songbook" },
];

// What the preview shows, and the result or entry it came from (its actions).
type Preview = { target: PreviewTarget; result: YoutubeResult } | { target: PreviewTarget; item: MediaItem };

const iconButton = "inline-flex size-7 items-center justify-center rounded-md hover:bg-accent";

function RenameDialog({ item, onDone }: { item: MediaItem | null; onDone: (title: string | null) => void }) {
  const [text, setText] = useState("");
  useEffect(() => setText(item?.title ?? ""), [item]);
  return (
    <Dialog.Root open={item !== null} onOpenChange={(open) => !open && onDone(null)}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/50" />
        <Dialog.Content className="fixed left-1/2 top-1/2 z-50 w-[min(420px,92vw)] -translate-x-1/2 -translate-y-1/2 rounded-lg border bg-background p-4 shadow-xl">
          <form
            className="flex flex-col gap-3"
            onSubmit={(e) => {
              e.preventDefault();
              onDone(text.trim() === "" ? null : text);
            }}
          >
            <Dialog.Title className="text-sm font-semibold">Name</Dialog.Title>
            <Dialog.Description className="sr-only">The name shown for this file.</Dialog.Description>
            <input autoFocus aria-label="Name" className={fieldClass} value={text} onChange={(e) => setText(e.target.value)} />
            <div className="flex justify-end gap-2">
              <button type="button" className={buttonSecondary} onClick={() => onDone(null)}>
                Cancel
              </button>
              <button type="submit" className={buttonPrimary}>
                OK
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function MediaPage(props: MediaPageProps) {
  const { call, media, folders, setMedia } = props;
  const [filter, setFilter] = useState(ALL);
  const [renaming, setRenaming] = useState<MediaItem | null>(null);
  const [source, setSourceState] = useState<MediaSource>(() => readMediaSource());
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<YoutubeResult[]>([]);
  const [searching, setSearching] = useState(false);
  const [chosen, setChosen] = useState<Record<string, string>>({});
  const [preview, setPreview] = useState<Preview | null>(null);
  const [ffmpeg, setFfmpeg] = useState(true);
  const { progress, setProgress } = props;

  // Each opening reads the library and the tools again; a failure keeps
  // what is there (and counts ffmpeg as there).
  useEffect(() => {
    call("list_media").then(setMedia, () => {});
    call("media_tools").then(
      (tools) => setFfmpeg(tools.ffmpeg !== false),
      () => {},
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const listed = listedMedia(media, filter);
  const use = (item: MediaItem) => {
    if (item.kind === "audio") props.onPlayAudio(item);
    else props.onShowVideo?.(item);
  };

  const add = async () => {
    const folder = importFolder(folders, filter);
    if (!folder) return;
    const paths = chosenPaths(
      await props.openFileDialog({
        title: `Add audio or video to ${folder.name}`,
        multiple: true,
        filters: [{ name: "Audio and video", extensions: MEDIA_EXTENSIONS }],
      }),
    );
    if (paths.length === 0) return;
    try {
      setMedia(await call("import_media", { paths, folder: folder.id }));
      toast.success(`Added to ${folder.name}.`);
    } catch (e) {
      toast.error(errorText(e));
    }
  };

  // Failures of rename and delete reach the log through the page's error
  // reporting; the list stays as it was.
  const rename = async (item: MediaItem, title: string) => setMedia(await call("rename_media", { id: item.id, title }));
  const remove = async (item: MediaItem) => {
    if (!(await props.confirm(`Delete \u201c${item.title}\u201d from this computer?`))) return;
    setMedia(await call("delete_media", { id: item.id }));
  };

  const setSource = (next: MediaSource) => {
    setSourceState(next);
    writeText(KEY_MEDIA_SOURCE, next);
  };

  const search = async () => {
    if (query.trim() === "") return;
    setSearching(true);
    try {
      setResults(await call("youtube_search", { query }));
    } catch (e) {
      toast.error(`YouTube search failed: ${errorText(e)}`);
    } finally {
      setSearching(false);
    }
  };

  const targetOf = (id: string) => downloadTarget(chosen, id, filter);
  // The row shows 0% at once; the native side reports the rest as events.
  const get = async (r: YoutubeResult) => {
    setProgress((p) => withProgress(p, r.id, 0));
    try {
      await call("youtube_download", { videoId: r.id, folder: targetOf(r.id), title: r.title, channel: r.channel });
    } catch (e) {
      toast.error(errorText(e));
      setProgress((p) => withoutProgress(p, r.id));
    }
  };

  const previewResult = (r: YoutubeResult) =>
    setPreview({ target: { kind: "youtube", id: r.id, title: r.title, sub: resultSub(r) }, result: r });
  const previewItem = (m: MediaItem) =>
    setPreview({
      target: { kind: "file", path: m.path, audio: m.kind === "audio", title: m.title, sub: cardSub(folders, m) },
      item: m,
    });
  const previewActions = (p: Preview) => {
    if ("result" in p) {
      const pct = progress[p.result.id];
      return pct !== undefined ? (
        <span className="inline-flex items-center gap-1.5 text-sm tabular-nums">
          <Loader2 className="size-4 animate-spin" aria-hidden /> Downloading {Math.round(pct)}%
        </span>
      ) : (
        <button type="button" className={buttonPrimary} onClick={() => void get(p.result)}>
          Get into {folderName(folders, targetOf(p.result.id))}
        </button>
      );
    }
    const item = p.item;
    return (
      <>
        <button type="button" className={buttonSecondary} onClick={() => props.onAddToService(item)}>
          Add to service
        </button>
        {(item.kind === "audio" || props.onShowVideo) && (
          <button
            type="button"
            className={buttonPrimary}
            onClick={() => {
              setPreview(null);
              use(item);
            }}
          >
            {item.kind === "audio" ? "Play in the room" : "Show on projector"}
          </button>
        )}
      </>
    );
  };

  const folderButton = (id: string, label: string, count: number, icon: React.ReactNode) => (
    <button
      key={id}
      type="button"
      data-folder={id}
      aria-pressed={filter === id}
      className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm ${filter === id ? "bg-accent font-medium" : "hover:bg-accent/60"}`}
      onClick={() => setFilter(id)}
    >
      {icon}
      <span className="flex-1 truncate">{label}</span>
      <span className="text-xs tabular-nums text-muted-foreground">{count}</span>
    </button>
  );

  return (
    <div className="media-page flex h-full min-h-0 gap-4 p-4">
      <nav className="w-[220px] shrink-0 overflow-y-auto" aria-label="Folders">
        {folderButton(ALL, "All media", media.length, <Music className="size-4" aria-hidden />)}
        {folders.map((f) =>
          folderButton(
            f.id,
            f.name,
            media.filter((m) => m.folder === f.id).length,
            f.kind === "audio" ? <FileAudio className="size-4" aria-hidden /> : <FileVideo className="size-4" aria-hidden />,
          ),
        )}
      </nav>
      <section className="flex min-w-0 flex-1 flex-col gap-3">
        <header className="flex items-center gap-2">
          <h2 className="flex-1 text-base font-semibold">{filter === ALL ? "All media" : folderName(folders, filter)}</h2>
          <button type="button" className={buttonPrimary} onClick={() => void add()}>
            <Plus className="size-4" aria-hidden /> Add from this computer
          </button>
        </header>
        {listed.length === 0 ? (
          <p className="text-sm text-muted-foreground">Nothing here yet. Search YouTube or TervinMusic on the right, or add files from this computer.</p>
        ) : (
          <div className="grid min-h-0 grid-cols-[repeat(auto-fill,minmax(220px,1fr))] content-start gap-3 overflow-y-auto">
            {listed.map((m) => (
              <article key={m.id} data-media={m.id} className="flex flex-col overflow-hidden rounded-lg border" title="Double-click to play" onDoubleClick={() => use(m)}>
                <div className="relative aspect-video bg-black">
                  {m.kind === "video" ? (
                    <StillVideo src={`${props.assetUrl(m.path)}#t=2`} className="size-full object-cover" />
                  ) : m.youtube_id ? (
                    <img src={youtubeThumbnail(m.youtube_id)} alt="" loading="lazy" className="size-full object-cover opacity-70" />
                  ) : (
                    <Music className="absolute left-1/2 top-1/2 size-8 -translate-x-1/2 -translate-y-1/2 text-white/50" aria-hidden />
                  )}
                  <span className="absolute left-1.5 top-1.5 rounded bg-black/70 px-1.5 py-0.5 text-[10px] font-semibold text-white">
                    {m.kind === "audio" ? "Audio" : "Video"}
                  </span>
                </div>
                <div className="flex flex-1 flex-col gap-1 p-2">
                  <span className="line-clamp-2 text-sm font-medium" title={m.title}>
                    {m.title}
                  </span>
                  <span className="truncate text-xs text-muted-foreground">{cardSub(folders, m)}</span>
                  <div className="mt-auto flex items-center gap-1">
                    {(m.kind === "audio" || props.onShowVideo) && (
                      <button type="button" className={buttonSecondary} onClick={() => use(m)}>
                        {m.kind === "audio" ? "Play" : "Show"}
                      </button>
                    )}
                    <button type="button" className={buttonSecondary} title="Add to the open service" onClick={() => props.onAddToService(m)}>
                      Service
                    </button>
                    <span className="flex-1" />
                    <button
                      type="button"
                      className={iconButton}
                      title="Preview here (not on the projector)"
                      aria-label="Preview here (not on the projector)"
                      onClick={() => previewItem(m)}
                    >
                      <Eye className="size-3.5" aria-hidden />
                    </button>
                    <button type="button" className={iconButton} title="Rename" aria-label="Rename" onClick={() => setRenaming(m)}>
                      <Pencil className="size-3.5" aria-hidden />
                    </button>
                    <button type="button" className={iconButton} title="Delete from this computer" aria-label="Delete from this computer" onClick={() => void remove(m)}>
                      <Trash2 className="size-3.5" aria-hidden />
                    </button>
                  </div>
                </div>
              </article>
            ))}
          </div>
        )}
      </section>
      <aside className="flex w-[30%] min-w-[340px] max-w-[440px] shrink-0 flex-col gap-3" aria-label="Sources">
        <div role="tablist" aria-label="Sources" className="flex gap-1">
          {SOURCES.map((s) => (
            <button
              key={s.id}
              type="button"
              role="tab"
              aria-selected={s.id === source}
              data-source={s.id}
              className={`rounded-md px-3 py-1 text-sm ${s.id === source ? "bg-primary text-primary-foreground" : "bg-secondary hover:bg-accent"}`}
              onClick={() => setSource(s.id)}
            >
              {s.label}
            </button>
          ))}
        </div>
        {source === "youtube" ? (
          <YoutubeSearch
            query={query}
            setQuery={setQuery}
            searching={searching}
            onSearch={() => void search()}
            results={results}
            folders={folders}
            targetOf={targetOf}
            setTarget={(id, folder) => setChosen((c) => ({ ...c, [id]: folder }))}
            progress={progress}
            onGet={(r) => void get(r)}
            onPreview={previewResult}
            ffmpeg={ffmpeg}
          />
        ) : (
          // A new browser for each tab: nothing of one source's list stays in the other's.
          <CatalogBrowser
            key={source}
            source={source}
            media={media}
            songs={props.songs}
            folders={folders}
            onAddSongs={props.onAddSongs}
            progress={progress}
            setProgress={setProgress}
            call={call}
            openFileDialog={props.openFileDialog}
            confirm={props.confirm}
          />
        )}
      </aside>
      <PreviewDialog
        target={preview?.target ?? null}
        onClose={() => setPreview(null)}
        actions={preview ? previewActions(preview) : undefined}
        call={call}
        assetUrl={props.assetUrl}
        userAgent={props.userAgent}
      />
      <RenameDialog
        item={renaming}
        onDone={(title) => {
          const item = renaming;
          setRenaming(null);
          if (item && title !== null) void rename(item, title);
        }}
      />
    </div>
  );
}
