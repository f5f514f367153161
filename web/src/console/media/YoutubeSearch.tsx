// The YouTube tab of the Media page's sources column: the search form, the
// note on the right to download, and one row per result with its target
// folder and either its download's progress or "Get".
import { Loader2, Play, Search } from "lucide-react";
import type { MediaFolder, YoutubeResult } from "../../shared/types";
import { buttonPrimary, buttonSecondary, fieldClass, Select } from "../ui";
import { resultSub, type ProgressMap } from "./sources";

export const RIGHTS_NOTE =
  "Download only what your church has the right to use: your own uploads, Creative Commons videos, or music covered by your licences (for example CCLI streaming or video licences). YouTube's terms limit downloading.";
export const NO_FFMPEG_NOTE = " Without ffmpeg installed, videos download at standard quality.";

export interface YoutubeSearchProps {
  query: string;
  setQuery: (text: string) => void;
  searching: boolean;
  onSearch: () => void;
  results: readonly YoutubeResult[];
  folders: readonly MediaFolder[];
  targetOf: (id: string) => string;
  setTarget: (id: string, folder: string) => void;
  progress: ProgressMap;
  onGet: (r: YoutubeResult) => void;
  onPreview: (r: YoutubeResult) => void;
  ffmpeg: boolean;
}

export function YoutubeSearch(props: YoutubeSearchProps) {
  const { results, progress } = props;
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <form
        className="flex gap-2"
        role="search"
        onSubmit={(e) => {
          e.preventDefault();
          props.onSearch();
        }}
      >
        <input
          aria-label="Search YouTube"
          className={fieldClass}
          placeholder="Search, e.g. soaking piano instrumental"
          value={props.query}
          onChange={(e) => props.setQuery(e.target.value)}
        />
        <button type="submit" className={buttonPrimary} disabled={props.searching}>
          {props.searching ? <Loader2 className="size-4 animate-spin" aria-hidden /> : <Search className="size-4" aria-hidden />}
          Search
        </button>
      </form>
      <p className="text-xs text-muted-foreground">
        {RIGHTS_NOTE}
        {props.ffmpeg ? "" : NO_FFMPEG_NOTE}
      </p>
      {results.length === 0 && !props.searching ? (
        <p className="text-sm text-muted-foreground">Results appear here.</p>
      ) : (
        <ul className="flex min-h-0 flex-col gap-2 overflow-y-auto" aria-label="YouTube results">
          {results.map((r) => {
            const pct = progress[r.id];
            return (
              <li key={r.id} data-result={r.id} className="flex gap-2 rounded-md border p-1.5">
                <button
                  type="button"
                  title="Preview"
                  aria-label={`Preview ${r.title}`}
                  className="relative h-[81px] w-[144px] shrink-0 overflow-hidden rounded bg-black"
                  onClick={() => props.onPreview(r)}
                >
                  <img src={r.thumbnail} alt="" loading="lazy" className="size-full object-cover" />
                  <Play className="absolute left-1/2 top-1/2 size-6 -translate-x-1/2 -translate-y-1/2 text-white drop-shadow" aria-hidden />
                </button>
                <div className="flex min-w-0 flex-1 flex-col gap-1">
                  <span className="line-clamp-2 text-sm font-medium" title={r.title}>
                    {r.title}
                  </span>
                  <span className="truncate text-xs text-muted-foreground">{resultSub(r)}</span>
                  <div className="mt-auto flex items-center gap-1.5">
                    <Select
                      aria-label="Download to"
                      className="flex-1"
                      value={props.targetOf(r.id)}
                      onChange={(e) => props.setTarget(r.id, e.target.value)}
                    >
                      {props.folders.map((f) => (
                        <option key={f.id} value={f.id}>
                          {f.name}
                        </option>
                      ))}
                    </Select>
                    {pct !== undefined ? (
                      <span className="inline-flex items-center gap-1 text-xs tabular-nums" data-progress>
                        <Loader2 className="size-3.5 animate-spin" aria-hidden />
                        {Math.round(pct)}%
                      </span>
                    ) : (
                      <button type="button" className={buttonSecondary} onClick={() => props.onGet(r)}>
                        Get
                      </button>
                    )}
                  </div>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
