// The Songs panel at the foot of the Service page: the song list with its
// search, the mark-up editor, and importing song files.
import { Music, Pencil, Plus, Upload } from "lucide-react";
import { useMemo, useRef, useState, type RefObject } from "react";
import type { Song } from "../service/library";
import { cn } from "../cn";
import { NEW_SONG_TEXT, songList } from "./songs";

export interface SongEdit {
  id: string | null;
  text: string;
}

export interface SongsPanelProps {
  songs: readonly Song[];
  edit: SongEdit | null;
  setEdit: (edit: SongEdit | null) => void;
  onSave: (edit: SongEdit) => void;
  // Adds the song to the open service, and makes it live when asked.
  onAdd: (song: Song, goLive: boolean) => void;
  onImport: (files: File[]) => void;
  searchRef: RefObject<HTMLInputElement | null>;
  onEditSong: (song: Song) => void;
}

const small =
  "inline-flex h-7 items-center gap-1 rounded-md border bg-secondary px-2 text-xs text-secondary-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2";

const compare = new Intl.Collator(undefined).compare;

export const IMPORT_TYPES = ".txt,.xml,.sng,.json,.vpagd,.zip,text/plain,application/xml,application/json";

export function SongsPanel({ songs, edit, setEdit, onSave, onAdd, onImport, searchRef, onEditSong }: SongsPanelProps) {
  const [search, setSearch] = useState("");
  const fileInput = useRef<HTMLInputElement>(null);
  const rows = useMemo(() => songList(songs, search, compare), [songs, search]);

  if (edit) {
    // Not shrinkable below its content: a short column scrolls to the
    // editor's buttons instead of cutting them off.
    return (
      <section aria-label="Songs" className="flex flex-1 flex-col gap-2">
        <textarea
          aria-label="Song text"
          className="min-h-48 flex-1 rounded-md border bg-background p-2 font-mono text-xs leading-5 focus-visible:outline-2"
          value={edit.text}
          onChange={(e) => setEdit({ ...edit, text: e.target.value })}
          spellCheck={false}
        />
        <p className="text-xs text-muted-foreground">
          First line is the title. Start sections with [Verse 1], [Chorus], [Bridge].
        </p>
        <div className="flex gap-2">
          <button type="button" className={cn(small, "border-primary bg-primary text-primary-foreground")} onClick={() => onSave(edit)}>
            Save song
          </button>
          <button type="button" className={small} onClick={() => setEdit(null)}>
            Cancel
          </button>
        </div>
      </section>
    );
  }

  return (
    <section aria-label="Songs" className="flex min-h-0 flex-1 flex-col gap-2">
      <header className="flex items-center gap-1.5">
        <h2 className="flex-1 text-sm font-semibold text-muted-foreground">Songs · {songs.length}</h2>
        <button type="button" className={small} onClick={() => setEdit({ id: null, text: NEW_SONG_TEXT })}>
          <Plus className="size-3.5" aria-hidden />
          New
        </button>
        <button type="button" className={small} onClick={() => fileInput.current?.click()}>
          <Upload className="size-3.5" aria-hidden />
          Import
        </button>
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          data-song-import
          accept={IMPORT_TYPES}
          onChange={(e) => {
            const files = Array.from(e.target.files ?? []);
            // Cleared, so that choosing the same file again reports a change.
            e.target.value = "";
            if (files.length > 0) onImport(files);
          }}
        />
      </header>
      <input
        ref={searchRef}
        type="search"
        className="h-8 rounded-md border bg-background px-2 text-sm focus-visible:outline-2"
        placeholder="Search title or lyrics"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      {songs.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          Import songs (VideoPsalm, OpenLyrics, OpenSong or plain text) or create one.
        </p>
      ) : (
        <ul className="-mx-1 min-h-0 flex-1 overflow-y-auto" aria-label="Song list">
          {rows.map((song) => (
            <li
              key={song.id}
              title="Double-click to add to the service and go live"
              onDoubleClick={() => onAdd(song, true)}
              className="group flex cursor-default items-center gap-2 rounded-md px-1 py-1 text-sm hover:bg-accent/60"
            >
              <Music className="size-3.5 shrink-0 text-muted-foreground" aria-hidden />
              <span className="min-w-0 flex-1 truncate">{song.title}</span>
              <button
                type="button"
                title="Edit lyrics"
                aria-label="Edit lyrics"
                className="inline-flex size-6 items-center justify-center rounded opacity-0 group-hover:opacity-100 hover:bg-secondary focus-visible:opacity-100"
                onClick={() => onEditSong(song)}
              >
                <Pencil className="size-3.5" aria-hidden />
              </button>
              <button type="button" className={small} onClick={() => onAdd(song, false)}>
                Add
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
