// The centre column: the selected item's fields and its slides.
import { Radio } from "lucide-react";
import { memo } from "react";
import type { Theme } from "../../shared/look";
import { SlideView } from "../../shared/SlideView";
import type { MediaItem, TranslationInfo } from "../../shared/types";
import { cn } from "../cn";
import type { ServiceItem, Song } from "./library";
import { ScripturePicker } from "./ScripturePicker";
import { selectClass } from "./ServicePicker";
import { backgroundButtonText, mediaFields, referenceFields, type ItemSlide } from "./service";

export interface ItemEditorProps {
  item: ServiceItem;
  songs: readonly Song[];
  media: readonly MediaItem[];
  // The item's effective look: the Look page's with its background over it.
  look: Theme;
  translations: readonly TranslationInfo[];
  translation: string;
  perSlide: string;
  // Undefined while not yet computed.
  slides: readonly ItemSlide[] | undefined;
  liveIdx: number | null;
  onUpdate: (fields: Partial<ServiceItem>) => void;
  onGoLive: (idx: number) => void;
  onEditLyrics: (song: Song) => void;
  // Null while the Look page's background picker is not in this build.
  onChooseBackground: (() => void) | null;
}

const field = "h-8 rounded-md border bg-background px-2 text-sm focus-visible:outline-2";
const button =
  "inline-flex h-8 items-center justify-center gap-1.5 rounded-md border bg-secondary px-3 text-sm text-secondary-foreground hover:bg-accent hover:text-accent-foreground disabled:opacity-50 focus-visible:outline-2";

export function translationEntryText(t: TranslationInfo): string {
  return t.abbrev !== "" && t.abbrev !== t.name ? `${t.abbrev} · ${t.name}` : t.name;
}

export function ItemEditor(props: ItemEditorProps) {
  const { item, songs, media, look, slides, liveIdx, onUpdate } = props;
  const song = item.kind === "song" ? songs.find((s) => s.id === item.songId) : undefined;
  const track = song && typeof song.trackUrl === "string" && song.trackUrl !== "" ? song.trackUrl : null;
  const trackEntry = track === null ? undefined : media.find((m) => m.source_url === track);
  const audioEntries = media.filter((m) => m.kind === "audio");
  const current = props.translations.find((t) => t.id === props.translation);
  const loopShown = item.kind === "audio" || (typeof item.bgAudioId === "string" && item.bgAudioId !== "__stop");
  const looping = item.kind === "audio" ? item.bgLoop === true : item.bgLoop !== false;
  const reference = typeof item.reference === "string" ? item.reference : "";

  return (
    // Never squeezed to the column's height: the column scrolls instead, so
    // the text box keeps its rows.
    <div className="flex shrink-0 flex-col gap-3">
      <div className="flex items-center gap-2">
        <input
          aria-label="Title"
          className={cn(field, "min-w-0 flex-1 text-base font-semibold")}
          value={item.title}
          onChange={(e) => onUpdate({ title: e.target.value })}
        />
        <button type="button" className={cn(button, "border-live text-live")} onClick={() => props.onGoLive(0)}>
          <Radio className="size-4" aria-hidden />
          Go live
        </button>
      </div>

      {item.kind === "scripture" && (
        <div className="flex flex-col gap-2">
          <ScripturePicker
            value={reference}
            translation={item.translation ?? null}
            onChange={(value) => onUpdate(referenceFields(item, value))}
          />
          <div className="flex flex-wrap gap-2">
            <select
              className={selectClass}
              title="Verses per slide for this reading"
              aria-label="Verses per slide for this reading"
              value={item.perSlide ?? ""}
              onChange={(e) => onUpdate({ perSlide: e.target.value === "" ? undefined : e.target.value })}
            >
              <option value="">Per slide: default ({props.perSlide})</option>
              <option value="fit">As many as fit</option>
              <option value="1">1 verse per slide</option>
              <option value="2">2 verses per slide</option>
              <option value="3">3 verses per slide</option>
            </select>
            <select
              className={selectClass}
              title="Translation for this reading"
              aria-label="Translation for this reading"
              value={item.translation ?? ""}
              onChange={(e) => onUpdate({ translation: e.target.value === "" ? undefined : e.target.value })}
            >
              <option value="">Same as Live ({current ? current.name : props.translation})</option>
              {props.translations.map((t) => (
                <option key={t.id} value={t.id}>
                  {translationEntryText(t)}
                </option>
              ))}
            </select>
          </div>
        </div>
      )}

      {item.kind === "text" && (
        <textarea
          aria-label="Text of the slides"
          rows={5}
          className="rounded-md border bg-background p-2 text-sm focus-visible:outline-2"
          placeholder="One slide per paragraph. Leave a blank line between slides."
          value={typeof item.body === "string" ? item.body : ""}
          onChange={(e) => onUpdate({ body: e.target.value })}
        />
      )}

      {item.kind === "song" && song && (
        <div className="flex flex-wrap items-center gap-2">
          <button type="button" className={button} onClick={() => props.onEditLyrics(song)}>
            Edit lyrics
          </button>
          {trackEntry && trackEntry.id !== item.bgAudioId && (
            <button
              type="button"
              className={button}
              title="Play the song's backing track when it goes live"
              onClick={() => onUpdate({ bgAudioId: trackEntry.id, bgLoop: false })}
            >
              Play its backing track
            </button>
          )}
          {track !== null && !trackEntry && (
            <p className="text-sm text-muted-foreground">Its backing track is not downloaded yet (Media page).</p>
          )}
        </div>
      )}

      {(item.kind === "video" || item.kind === "audio") && (
        <select
          className={selectClass}
          aria-label="Media"
          value={media.some((m) => m.id === item.mediaId) ? item.mediaId : ""}
          onChange={(e) => {
            const entry = media.find((m) => m.id === e.target.value);
            if (entry) onUpdate(mediaFields(item, entry));
          }}
        >
          <option value="" disabled>
            Choose {item.kind === "video" ? "a video" : "audio"} from the Media page library
          </option>
          {media
            .filter((m) => m.kind === item.kind)
            .map((m) => (
              <option key={m.id} value={m.id}>
                {m.title}
              </option>
            ))}
        </select>
      )}

      <div className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          className={button}
          disabled={props.onChooseBackground === null}
          onClick={() => props.onChooseBackground?.()}
        >
          {backgroundButtonText(item.bg)}
        </button>
        {item.bg && (
          <button type="button" className={button} onClick={() => onUpdate({ bg: undefined })}>
            Use default
          </button>
        )}
        <select
          className={selectClass}
          aria-label="Background audio"
          disabled={item.kind === "audio"}
          value={item.kind === "audio" ? "" : (item.bgAudioId ?? "")}
          onChange={(e) => onUpdate({ bgAudioId: e.target.value === "" ? undefined : e.target.value })}
        >
          {item.kind === "audio" ? (
            <option value="">Plays the audio chosen above</option>
          ) : (
            <>
              <option value="">Background audio: keep whatever is playing</option>
              <option value="__stop">Background audio: fade out and stop</option>
              {audioEntries.map((m) => (
                <option key={m.id} value={m.id}>
                  Background audio: {m.title}
                </option>
              ))}
            </>
          )}
        </select>
        {loopShown && (
          <label className="inline-flex items-center gap-1.5 text-sm">
            <input type="checkbox" checked={looping} onChange={(e) => onUpdate({ bgLoop: e.target.checked })} />
            Loop
          </label>
        )}
      </div>

      {item.kind === "sermon" && (
        <p className="rounded-md border border-live/50 bg-live/10 p-2 text-sm">
          Going live here releases Hold and starts listening, so verses the preacher names go on screen. Every other
          item keeps the AI off the screen.
        </p>
      )}

      {item.kind === "scripture" && reference.trim() !== "" && slides !== undefined && slides.length === 0 && (
        <p className="text-sm text-muted-foreground">No verses found for {"\u201c"}{reference}{"\u201d"}.</p>
      )}

      {/* The padding holds the live slide's ring inside the scrolling column. */}
      <section
        className="grid gap-3 p-1 pb-2"
        style={{ gridTemplateColumns: "repeat(auto-fill, minmax(220px, 1fr))" }}
        aria-label="Slides"
      >
        {(slides ?? []).map((slide, i) => (
          <SlideThumb key={i} slide={slide} index={i} look={look} live={liveIdx === i} onGoLive={props.onGoLive} />
        ))}
      </section>
    </div>
  );
}

// The label under a thumbnail, which already shows the slide's number: a
// text slide's label starts with that same number, drawn once.
export function gridLabel(label: string, index: number): string {
  const own = `${index + 1}. `;
  return label.startsWith(own) ? label.slice(own.length) : label;
}

// One thumbnail of the slide grid. A step redraws only the two thumbnails
// whose live mark changes, not a reading's hundred slides.
const SlideThumb = memo(function SlideThumb({
  slide,
  index,
  look,
  live,
  onGoLive,
}: {
  slide: ItemSlide;
  index: number;
  look: Theme;
  live: boolean;
  onGoLive: (idx: number) => void;
}) {
  return (
    <button
      type="button"
      data-slide-index={index}
      data-live={live ? "true" : undefined}
      onClick={() => onGoLive(index)}
      className="flex flex-col gap-1 text-left focus-visible:outline-2"
    >
      <div className={cn("relative aspect-video w-full overflow-hidden rounded-md bg-black ring-1 ring-border", live && "ring-4 ring-live")}>
        <SlideView slide={slide} theme={look} idle="End of service" still />
        {live && (
          <span className="absolute left-1.5 top-1.5 z-10 rounded-sm bg-live px-1 text-[10px] font-bold tracking-widest text-live-foreground">
            LIVE
          </span>
        )}
      </div>
      <span className="flex gap-1.5 text-xs text-muted-foreground">
        <span className="tabular-nums">{index + 1}</span>
        <span className="truncate">{gridLabel(slide.label, index)}</span>
      </span>
    </button>
  );
});
