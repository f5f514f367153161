// The music service, the songbook and the track downloads as the native side
// answers them: a catalogue, a stored songbook, imports of picked files, and
// a download queue that the test advances one track at a time (progress
// events, then "media-done", then the track in the media list), as the one
// native download worker would.
import type { FakeNative } from "./hub";

export const MEDIA_FOLDERS = [
  { id: "general-video", name: "General video", kind: "video" },
  { id: "song-video", name: "Song video (no lyrics)", kind: "video" },
  { id: "song-audio", name: "Song audio", kind: "audio" },
  { id: "instrumental-audio", name: "Instrumental audio", kind: "audio" },
  { id: "instrumental-lyrics", name: "Instrumental with lyrics", kind: "video" },
];

export interface CatalogueItem {
  id: number | string;
  title: string;
  url: string;
  duration_s: number | null;
  lyrics_html: string;
  link: string;
}

export function catalogueItem(n: number, more: Partial<CatalogueItem> = {}): CatalogueItem {
  return {
    id: n,
    title: `Hymn n${n}`,
    url: `https://tracks.test/${n}.mp3`,
    duration_s: 185 + n,
    lyrics_html: `<p>Verse 1<br>Line one of hymn ${n}<br>Line two</p>\n<p>Chorus<br>Sing it out ${n}</p>`,
    link: `https://service.test/station/${n}`,
    ...more,
  };
}

export interface QueuedTrack {
  key: string;
  url: string;
  folder: string;
  title: string;
}

export class FakeMusicSide {
  readonly queue: QueuedTrack[] = [];
  private media: Record<string, unknown>[] = [];
  private songbook = "";
  private nextId = 1;

  constructor(
    private readonly hub: FakeNative,
    opts: { catalogue?: CatalogueItem[]; songbook?: string; imports?: Record<string, string> } = {},
  ) {
    this.songbook = opts.songbook ?? "";
    const imports = opts.imports ?? {};
    hub
      .answer("media_folders", { value: MEDIA_FOLDERS })
      .answer("list_media", { handler: () => this.media })
      .answer("tervin_catalog", { value: opts.catalogue ?? [] })
      .answer("load_songbook", { handler: () => this.songbook })
      .answer("import_songbook", {
        handler: (args) => {
          const text = imports[String(args.path)];
          if (text === undefined) throw "No such file or directory";
          // The native side's checks, as far as the page can tell them apart.
          let book: unknown;
          try {
            book = JSON.parse(text);
          } catch {
            throw "This is not a songbook file.";
          }
          const b = book as { format?: unknown; songs?: unknown } | null;
          if (typeof b !== "object" || b === null || b.format !== "kelvara-songbook" || !Array.isArray(b.songs)) {
            throw "This is not a songbook file.";
          }
          this.songbook = text;
          return text;
        },
      })
      .answer("fetch_audio", {
        handler: (args) => {
          const url = String(args.url);
          if (!/^https?:\/\//.test(url)) throw "not a web address";
          this.queue.push({ key: String(args.key), url, folder: String(args.folder), title: String(args.title) });
          return null;
        },
      });
  }

  // The worker takes the oldest queued track: progress at each percentage
  // given, then the track is filed and "media-done" goes out.
  async finishNext(percents: number[] = [30, 100]): Promise<QueuedTrack> {
    const t = this.queue.shift();
    if (!t) throw new Error("no track queued");
    for (const percent of percents) await this.hub.emit("media-progress", { id: t.key, percent });
    const id = (this.nextId++).toString(16);
    this.media.push({ id, folder: t.folder, kind: "audio", title: t.title, file: `${id}.mp3`, source_url: t.url, added: 100 + this.nextId, path: `/media/${t.folder}/${id}.mp3` });
    await this.hub.emit("media-done", { error: null, id: t.key, ok: true });
    return t;
  }

  async failNext(error: string): Promise<QueuedTrack> {
    const t = this.queue.shift();
    if (!t) throw new Error("no track queued");
    await this.hub.emit("media-done", { error, id: t.key, ok: false });
    return t;
  }
}
