// The music-service catalogue or the songbook, as a searchable list beside
// the media library: preview a backing track, and get songs (their words go
// to the song library, their tracks are downloaded one after another into
// an audio folder). Titles and words are drawn as text only.
import { FileText, FolderOpen, Loader2, Pause, Play, RefreshCw } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import type { MediaFolder, MediaItem } from "../../shared/types";
import { call as realCall } from "../../shared/commands";
import { confirmAction, openFileDialog as realOpenFileDialog, type OpenDialogOptions } from "../host";
import { formatDuration } from "../media/player";
import type { CallFn } from "../seams";
import type { Song } from "../service/library";
import { errorText } from "../settings/settings";
import { buttonPrimary, buttonSecondary, fieldClass, Select } from "../ui";
import {
  canPreview,
  catalogueRows,
  createPreview,
  DEFAULT_TRACK_FOLDER,
  getAll,
  getAllCaption,
  getEntries,
  libraries,
  lyricsInLibrary,
  MAX_ROWS,
  moreRowsText,
  noteText,
  progressText,
  readSongbook,
  SONGBOOK_DIALOG,
  trackInLibrary,
  wantsGet,
  type CatalogSource,
  type GetAllDeps,
  type ProgressMap,
  type SetProgress,
} from "./browser";
import { filterEntries, type CatalogEntry } from "./catalog";

export interface CatalogBrowserProps {
  source: CatalogSource;
  media: readonly MediaItem[];
  songs: readonly Song[];
  folders: readonly MediaFolder[];
  onAddSongs: (songs: Song[]) => void;
  progress: ProgressMap;
  setProgress: SetProgress;
  // The native side; tests hand in their own.
  call?: CallFn;
  openFileDialog?: (options: OpenDialogOptions) => Promise<string | string[] | null>;
  confirm?: (message: string) => Promise<boolean>;
}

const iconButton =
  "inline-flex size-7 shrink-0 items-center justify-center rounded-md hover:bg-accent disabled:pointer-events-none disabled:opacity-40";
const badge = "shrink-0 rounded bg-secondary px-1.5 py-0.5 text-[10px] font-semibold text-secondary-foreground";

export function CatalogBrowser(props: CatalogBrowserProps) {
  const { source, progress, setProgress } = props;
  const call = props.call ?? realCall;
  const [entries, setEntries] = useState<CatalogEntry[] | null>(null);
  const [name, setName] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState("");
  const [folder, setFolder] = useState(DEFAULT_TRACK_FOLDER);
  const [previewing, setPreviewing] = useState<string | null>(null);

  // The latest values, for work that outlives the draw it started in.
  const latest = useRef({ progress });
  latest.current = { progress };

  const preview = useRef<ReturnType<typeof createPreview> | null>(null);
  useEffect(() => {
    const p = createPreview(new Audio(), setPreviewing, (m) => void toast.error(m));
    preview.current = p;
    return () => p.dispose();
  }, []);

  const showSongbook = (text: string) => {
    try {
      const book = readSongbook(text);
      setName(book.name);
      setEntries(book.entries);
    } catch (e) {
      toast.error(errorText(e));
      setEntries((old) => old ?? []);
    }
  };

  const loadCatalogue = async (refresh: boolean) => {
    setLoading(true);
    try {
      setEntries(catalogueRows(await call("tervin_catalog", { refresh })));
    } catch (e) {
      toast.error(errorText(e));
      setEntries((old) => old ?? []);
    } finally {
      setLoading(false);
    }
  };

  const loadSongbook = async () => {
    setLoading(true);
    try {
      showSongbook(await call("load_songbook"));
    } catch (e) {
      toast.error(errorText(e));
      setEntries((old) => old ?? []);
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    if (source === "tervin") void loadCatalogue(false);
    else void loadSongbook();
    // One load per browser: the Media page makes a new one for each tab.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const openSongbook = async () => {
    const chosen = await (props.openFileDialog ?? realOpenFileDialog)(SONGBOOK_DIALOG);
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path !== "string") return;
    try {
      showSongbook(await call("import_songbook", { path }));
    } catch (e) {
      toast.error(errorText(e));
    }
  };

  const libs = useMemo(() => libraries(props.songs, props.media), [props.songs, props.media]);
  const matching = useMemo(() => filterEntries(entries ?? [], search), [entries, search]);
  const rows = matching.slice(0, MAX_ROWS);
  const more = moreRowsText(matching.length);

  const deps = (): GetAllDeps => ({
    call,
    progress: () => latest.current.progress,
    setProgress,
    libs,
    folder,
    onAddSongs: props.onAddSongs,
    toastError: (m) => void toast.error(m),
    confirm: props.confirm ?? confirmAction,
    toast: (m) => void toast(m),
    toastSuccess: (m) => void toast.success(m),
  });

  const audioFolders = props.folders.filter((f) => f.kind === "audio");
  const waiting = entries === null || (loading && entries.length === 0);

  return (
    <div className="catalog-browser flex min-h-0 flex-1 flex-col gap-2" data-catalog={source}>
      <div className="flex items-center gap-2">
        <input
          type="search"
          aria-label="Search title or lyrics"
          placeholder="Search title or lyrics"
          className={fieldClass}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {source === "tervin" ? (
          <button
            type="button"
            className={buttonSecondary}
            title="Check TervinMusic for new songs"
            aria-label="Check TervinMusic for new songs"
            disabled={loading}
            onClick={() => void loadCatalogue(true)}
          >
            <RefreshCw className={`size-4 ${loading ? "animate-spin" : ""}`} aria-hidden />
          </button>
        ) : (
          <button type="button" className={buttonSecondary} title="Open a songbook file (.json)" onClick={() => void openSongbook()}>
            <FolderOpen className="size-4" aria-hidden /> Open
          </button>
        )}
      </div>
      <div className="flex items-center gap-2 text-sm">
        <span className="shrink-0 text-muted-foreground">Tracks go to</span>
        <Select aria-label="Tracks go to" className="flex-1" value={folder} onChange={(e) => setFolder(e.target.value)}>
          {audioFolders.map((f) => (
            <option key={f.id} value={f.id}>
              {f.name}
            </option>
          ))}
        </Select>
        <button
          type="button"
          className={buttonPrimary}
          title="Get every song shown: lyrics and tracks"
          disabled={matching.length === 0}
          onClick={() => void getAll(deps(), entries ?? [], search)}
        >
          {getAllCaption(matching.length)}
        </button>
      </div>
      <p className="text-xs text-muted-foreground" data-catalog-note>
        {noteText(source, name, progress)}
      </p>
      {waiting ? (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Loader2 className="size-4 animate-spin" aria-hidden />
          {source === "tervin" ? "Getting the song list from TervinMusic\u2026" : "Loading\u2026"}
        </p>
      ) : matching.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          {entries.length > 0 ? "No songs match." : source === "songbook" ? "No songbook open yet." : "No songs found."}
        </p>
      ) : (
        <ul className="min-h-0 flex-1 overflow-y-auto" aria-label="Songs to get">
          {rows.map((e, i) => {
            const inSongs = lyricsInLibrary(e, libs);
            const inMedia = trackInLibrary(e, libs);
            const percent = e.audioUrl !== undefined ? progress[e.audioUrl] : undefined;
            const playable = canPreview(e);
            const playing = previewing === e.key;
            return (
              <li key={`${i}:${e.key}`} data-entry={e.key} className="flex items-center gap-2 border-b py-1.5 text-sm last:border-b-0">
                <button
                  type="button"
                  className={iconButton}
                  title={playable ? "Preview" : "Preview after downloading"}
                  aria-label={playable ? "Preview" : "Preview after downloading"}
                  disabled={!playable}
                  onClick={() => preview.current?.toggle(e)}
                >
                  {playing ? <Pause className="size-4" aria-hidden /> : <Play className="size-4" aria-hidden />}
                </button>
                <div className="flex min-w-0 flex-1 flex-col">
                  <span className="truncate font-medium" title={e.title}>
                    {e.title}
                  </span>
                  <span className="flex items-center gap-1 truncate text-xs text-muted-foreground">
                    {e.durationS !== undefined && <span>{formatDuration(e.durationS)}</span>}
                    {e.lyrics !== "" ? (
                      <span className="inline-flex items-center gap-0.5">
                        <FileText className="size-3" aria-hidden /> lyrics
                      </span>
                    ) : (
                      <span>no lyrics</span>
                    )}
                    {e.audioUrl === undefined && <span>· no track</span>}
                  </span>
                </div>
                {inSongs && (
                  <span className={badge} title="Lyrics are in the song library">
                    Song
                  </span>
                )}
                {inMedia && (
                  <span className={badge} title="Track is in the media library">
                    Track
                  </span>
                )}
                {percent !== undefined ? (
                  <span className="inline-flex shrink-0 items-center gap-1 text-xs tabular-nums text-muted-foreground" data-progress>
                    <Loader2 className="size-3.5 animate-spin" aria-hidden />
                    {progressText(percent)}
                  </span>
                ) : (
                  wantsGet(e, libs) && (
                    <button
                      type="button"
                      className={buttonSecondary}
                      title={e.lyrics !== "" ? "Add the lyrics to the song library and download the track" : "Download the track"}
                      onClick={() => void getEntries(deps(), [e])}
                    >
                      Get
                    </button>
                  )
                )}
              </li>
            );
          })}
          {more !== null && <li className="py-2 text-center text-xs text-muted-foreground">{more}</li>}
        </ul>
      )}
    </div>
  );
}
