import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultLook, type Theme } from "../../shared/look";
import type { CallFn } from "../seams";
import {
  applyServiceLook,
  backgroundMediaRef,
  buildServiceManifest,
  bundleSavedMessage,
  createLibrarySaver,
  duplicateAgenda,
  addSongs,
  emptyLibrary,
  exportFileName,
  exportServiceFile,
  importedMessage,
  importServiceFile,
  ITEMS_LEFT_OUT,
  libraryAsideMessage,
  libraryText,
  mergeService,
  newId,
  parseLibrary,
  readServiceManifest,
  safeImportedLook,
  type Agenda,
  type LibraryDocument,
  type ServiceFileDeps,
  type ServiceManifest,
  type Song,
} from "./library";

const T0 = Date.UTC(2026, 11, 13, 9, 30, 0, 123);
const clock = () => T0;

const song = (id: string, title: string, extra: Partial<Song> = {}): Song => ({
  id,
  title,
  sections: [{ tag: "V1", text: `${title} words` }],
  order: [],
  ...extra,
});

const agenda = (id: string, name: string, items: Agenda["items"]): Agenda => ({ id, name, date: "2026-12-06", items });

describe("songs that are not whole, and texts that are not well-formed", () => {
  it("a library holding a song without sections loads with it left aside and a warning, and keeps it in the file", () => {
    const file = JSON.stringify({ version: 1, songs: [song("a", "One"), { id: "b", title: "From a service" }], agendas: [], currentAgendaId: null });
    const doc = parseLibrary(file);
    expect(doc.songs.map((s) => s.id)).toEqual(["a"]);
    expect(libraryAsideMessage(doc)).toBe("1 song in the library is not whole and was left aside: From a service.");
    expect((JSON.parse(libraryText({ ...doc, songs: [...doc.songs, song("c", "Three")] })) as LibraryDocument).songs.map((s) => s.id)).toEqual([
      "a",
      "c",
      "b",
    ]);
    expect(libraryAsideMessage(parseLibrary(libraryText(emptyLibrary())))).toBeNull();
  });

  it("a document holding a lone surrogate is still written as well-formed text", () => {
    const doc: LibraryDocument = { ...emptyLibrary(), songs: [song("a", "Bad \uD800 title")] };
    const text = libraryText(doc);
    expect(text).not.toMatch(/\\ud800/i);
    expect((JSON.parse(text) as LibraryDocument).songs[0].title).toBe("Bad \uFFFD title");
    // A backslash written before "ud800" in a text is no surrogate, and stays as it was.
    const plain: LibraryDocument = { ...emptyLibrary(), songs: [song("a", "C:\\ud800")] };
    expect((JSON.parse(libraryText(plain)) as LibraryDocument).songs[0].title).toBe("C:\\ud800");
  });
});

describe("newId", () => {
  it("is the time in base 36 followed by up to five random base-36 digits", () => {
    const id = newId(clock, () => 0.123456789);
    expect(id).toMatch(/^[0-9a-z]+$/);
    const time = T0.toString(36);
    expect(id.startsWith(time)).toBe(true);
    expect(id.length - time.length).toBeGreaterThan(0);
    expect(id.length - time.length).toBeLessThanOrEqual(5);
    expect(parseInt(time, 36)).toBe(T0);
  });
  it("still names the time when the random fraction is 0", () => {
    expect(newId(clock, () => 0)).toBe(T0.toString(36));
  });
});

describe("parseLibrary and libraryText", () => {
  it.each([
    ["blank text", "  \n\t", emptyLibrary()],
    ["songs and services that are not lists", '{"songs":{},"agendas":"x"}', emptyLibrary()],
    ["no current service", '{"songs":[],"agendas":[]}', emptyLibrary()],
    ["a value that is not an object", "[1,2]", emptyLibrary()],
  ])("%s", (_, text, expected) => {
    expect(parseLibrary(text)).toEqual(expected);
  });

  it("fails on text that is not JSON", () => {
    expect(() => parseLibrary("{songs:")).toThrow();
  });

  it("writes version 1 and the four keys in order, drops other top-level keys, keeps inner ones", () => {
    const text =
      '{"extra":1,"currentAgendaId":"a","agendas":[{"id":"a","name":"S","date":"2026-01-01","items":[{"id":"i","kind":"logo","title":"Logo","x":true}],"note":"n"}],"songs":[{"id":"s","title":"T","sections":[],"order":[],"ccli":"42"}],"version":7}';
    expect(libraryText(parseLibrary(text))).toBe(
      '{"version":1,"songs":[{"id":"s","title":"T","sections":[],"order":[],"ccli":"42"}],"agendas":[{"id":"a","name":"S","date":"2026-01-01","items":[{"id":"i","kind":"logo","title":"Logo","x":true}],"note":"n"}],"currentAgendaId":"a"}',
    );
  });
});

describe("duplicateAgenda and addSongs", () => {
  it("copies the items under new ids and today's UTC date", () => {
    let n = 0;
    vi.spyOn(Math, "random").mockImplementation(() => (++n) / 100);
    const from = agenda("a", "Old", [
      { id: "x", kind: "text", title: "Hi", body: "B" },
      { id: "y", kind: "logo", title: "Logo" },
    ]);
    const copy = duplicateAgenda(from, "New", clock);
    vi.restoreAllMocks();
    expect(copy.name).toBe("New");
    expect(copy.date).toBe("2026-12-13");
    expect(copy.items.map((i) => [i.kind, i.title, i.body])).toEqual([
      ["text", "Hi", "B"],
      ["logo", "Logo", undefined],
    ]);
    const ids = [copy.id, ...copy.items.map((i) => i.id)];
    expect(new Set(ids).size).toBe(3);
    expect(ids).not.toContain("x");
  });

  it("appends songs, leaving out one whose source the library already has", () => {
    const doc = { ...emptyLibrary(), songs: [song("1", "A", { source: "tervin:9" })] };
    const next = addSongs(doc, [song("2", "B", { source: "tervin:9" }), song("3", "C"), song("4", "C"), song("5", "D", { source: "songbook:D" })]);
    expect(next.songs.map((s) => s.id)).toEqual(["1", "3", "4", "5"]);
  });
});

describe("backgroundMediaRef", () => {
  const look = (over: Partial<Theme>): Theme => ({ ...defaultLook(), ...over });
  it.each([
    ["a gradient", look({ bgKind: "gradient", bgFile: "a.jpg" }), null],
    ["a picture by file", look({ bgKind: "image", bgFile: "sunrise-2.jpg", bgId: "x" }), "backgrounds/sunrise-2.jpg"],
    ["a file beginning with a point", look({ bgKind: "image", bgFile: ".hidden.jpg", bgId: "x" }), null],
    ["a file with a slash", look({ bgKind: "video", bgFile: "../a.mp4" }), null],
    ["a name of 121 characters", look({ bgKind: "image", bgFile: "a".repeat(121) }), null],
    ["a motion background by id", look({ bgKind: "video", bgId: "waves" }), "backgrounds/waves.mp4"],
    ["a picture by id", look({ bgKind: "image", bgId: "hills" }), "backgrounds/hills.jpg"],
    ["a picture with neither", look({ bgKind: "image" }), null],
  ])("%s", (_, l, expected) => {
    expect(backgroundMediaRef(l)).toBe(expected);
  });
});

describe("buildServiceManifest", () => {
  const doc: LibraryDocument = {
    ...emptyLibrary(),
    songs: [song("s1", "One"), song("s2", "Two"), song("s3", "Three")],
  };
  const service = agenda("a", "Sunday", [
    { id: "i1", kind: "song", title: "Three", songId: "s3" },
    { id: "i2", kind: "song", title: "One", songId: "s1" },
    { id: "i3", kind: "song", title: "One again", songId: "s1" },
    { id: "i4", kind: "sermon", title: "Sermon" },
  ]);

  it("a bundle carries each song once in library order, and the look's file as a reference", () => {
    const look: Theme = { ...defaultLook(), bgKind: "video", video: "http://127.0.0.1:1/x/v.mp4", bgFile: "v.mp4" };
    const { manifest, media } = buildServiceManifest(service, doc, look, true, clock);
    expect(Object.keys(manifest)).toEqual(["format", "version", "kind", "exportedAt", "agenda", "songs", "theme"]);
    expect(manifest).toMatchObject({ format: "kelvara-service", version: 1, kind: "bundle", exportedAt: "2026-12-13T09:30:00.123Z" });
    expect(manifest.songs.map((s) => s.id)).toEqual(["s1", "s3"]);
    expect(manifest.agenda).toBe(service);
    expect(manifest.theme).toMatchObject({ bgMedia: "backgrounds/v.mp4", video: "", bgKind: "video" });
    expect(media).toEqual(["backgrounds/v.mp4"]);
  });

  it("a service file carries no songs, and a look without a reference travels unchanged", () => {
    const look: Theme = { ...defaultLook(), bgKind: "image", image: "http://127.0.0.1:1/x/p.jpg", bgFile: ".p.jpg" };
    const { manifest, media } = buildServiceManifest(service, doc, look, false, clock);
    expect(manifest.kind).toBe("local");
    expect(manifest.songs).toEqual([]);
    expect(manifest.theme).toEqual(look);
    expect(media).toEqual([]);
  });
});

describe("readServiceManifest", () => {
  it.each([
    ['{"format":"other","agenda":{"items":[]}}'],
    ['{"format":"kelvara-service"}'],
    ['{"format":"kelvara-service","agenda":{"items":{}}}'],
    ["[]"],
  ])("refuses %s", (text) => {
    expect(() => readServiceManifest(text)).toThrow("This is not a Kelvara service file.");
  });
  it("fails with the parser's message on text that is not JSON", () => {
    expect(() => readServiceManifest("{")).toThrow(SyntaxError);
  });
  it("reads songs that are not a list as none, and ignores version and kind", () => {
    const m = readServiceManifest('{"format":"kelvara-service","version":9,"kind":"?","agenda":{"name":"x","items":[]},"songs":5}');
    expect(m.songs).toEqual([]);
    expect(m.agenda.name).toBe("x");
  });
});

describe("mergeService", () => {
  const manifest = (songs: Song[], items: Agenda["items"], name?: string): ServiceManifest => ({
    format: "kelvara-service",
    version: 1,
    kind: "bundle",
    exportedAt: "2026-12-06T10:00:00.000Z",
    agenda: { id: "src", ...(name === undefined ? {} : { name }), date: "2026-12-06", items, extra: "kept" } as Agenda,
    songs,
    theme: null,
  });
  const library: LibraryDocument = {
    version: 1,
    songs: [song("L1", "Amazing Grace"), song("dup", "How Great")],
    agendas: [agenda("old", "Sunday", [])],
    currentAgendaId: "old",
  };

  it("maps songs by title (case and spaces ignored), re-ids a taken id, follows the mapping in items", () => {
    const m = manifest(
      [song("M1", "  amazing GRACE "), song("dup", "Other song"), song("M3", "Other song")],
      [
        { id: "i1", kind: "song", title: "Grace", songId: "M1" },
        { id: "i2", kind: "song", title: "Other", songId: "dup" },
        { id: "i3", kind: "song", title: "Other 2", songId: "M3" },
        { id: "i4", kind: "song", title: "Lost", songId: "nowhere" },
        { id: "i5", kind: "logo", title: "Logo" },
      ],
      "Sunday",
    );
    const { doc, agendaId, missing } = mergeService(library, m, clock);
    expect(doc.songs).toHaveLength(3);
    const added = doc.songs[2];
    expect(added.title).toBe("Other song");
    expect(added.id).not.toBe("dup");
    const fresh = doc.agendas[0];
    expect(fresh.id).toBe(agendaId);
    expect(doc.currentAgendaId).toBe(agendaId);
    expect(fresh.name).toBe("Sunday (imported)");
    expect(fresh.date).toBe("2026-12-06");
    expect(fresh.extra).toBe("kept");
    expect(fresh.items.map((i) => i.songId)).toEqual(["L1", added.id, added.id, "nowhere", undefined]);
    expect(fresh.items.map((i) => i.id)).not.toContain("i1");
    expect(missing).toEqual(["Lost"]);
    expect(doc.agendas.slice(1)).toEqual(library.agendas);
  });

  it("importing twice adds the songs once and names both services the same", () => {
    const m = manifest([song("n1", "New One")], [{ id: "i", kind: "song", title: "New One", songId: "n1" }], "Sunday");
    const first = mergeService(library, m, clock).doc;
    const second = mergeService(first, m, clock).doc;
    const third = mergeService(second, m, clock).doc;
    expect(third.songs.map((s) => s.title)).toEqual(["Amazing Grace", "How Great", "New One"]);
    expect(third.agendas.map((a) => a.name)).toEqual(["Sunday (imported)", "Sunday (imported)", "Sunday (imported)", "Sunday"]);
    const ids = third.agendas.flatMap((a) => [a.id, ...a.items.map((i) => i.id)]);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it("a service without a name is imported as \u201cImported service\u201d", () => {
    const m = manifest([], [], undefined);
    expect(mergeService(library, m, clock).doc.agendas[0].name).toBe("Imported service");
    expect(importedMessage(m)).toBe("Imported  (0 items).");
  });

  it("fails when a song has no title, on either side", () => {
    const bad = { id: "b", sections: [], order: [] } as unknown as Song;
    expect(() => mergeService(library, manifest([bad], []), clock)).toThrow(/no title/);
    expect(() => mergeService({ ...library, songs: [bad] }, manifest([], []), clock)).toThrow(/no title/);
  });
});

describe("file names and messages", () => {
  it.each([
    ['Sunday: 1/2 "best" <a>|b*?\\', "kvrbundle", 'Sunday- 1-2 -best- -a--b---.kvrbundle'],
    ["Plain", "kvrservice", "Plain.kvrservice"],
  ])("%s", (name, ext, expected) => {
    expect(exportFileName(name, ext)).toBe(expected);
  });
  it.each([
    [1, false, "Bundle saved with 1 song."],
    [0, true, "Bundle saved with 0 songs and the background."],
    [3, true, "Bundle saved with 3 songs and the background."],
  ])("%i songs, background %s", (n, bg, text) => {
    expect(bundleSavedMessage(n, bg)).toBe(text);
  });
  it("the import message counts items and songs without singular forms", () => {
    const m = { agenda: { name: "Easter", items: [{}] }, songs: [{}] } as unknown as ServiceManifest;
    expect(importedMessage(m)).toBe("Imported Easter (1 items, 1 songs).");
  });
});

describe("safeImportedLook", () => {
  const current: Theme = { ...defaultLook(), bgKind: "image", image: "http://127.0.0.1:4000/0123456789abcdef0123456789abcdef/bg/a.jpg" };
  it.each([
    ["a CSS gradient", { gradient: "linear-gradient(180deg, #000 0%, rgba(1,2,3,.5) 100%)" }, false],
    ["style text after a gradient", { gradient: "linear-gradient(red, blue); position: fixed" }, true],
    ["a gradient with an address", { gradient: "linear-gradient(url(http://x/y), red)" }, true],
    ["an address on another host", { image: "https://example.org/tracker.png" }, true],
    ["the app's own asset address", { image: "http://127.0.0.1:5000/ffffffffffffffffffffffffffffffff/x.jpg" }, false],
    ["a video from a file address", { video: "file:///etc/passwd" }, true],
    ["a colour that is style text", { textColor: "red; background: url(x)" }, true],
    ["a named colour", { accent: "gold" }, false],
  ])("%s", (_, theme, dropped) => {
    const out = safeImportedLook(theme, current);
    expect(out.dropped).toBe(dropped);
    for (const [k, v] of Object.entries(theme)) {
      expect(out.look[k as keyof Theme]).toEqual(dropped ? current[k as keyof Theme] : v);
    }
  });
});

describe("export and import with dialogs", () => {
  const baseLook: Theme = { ...defaultLook(), bgKind: "image", image: "", bgId: "hills" };
  let look: Theme;
  let doc: LibraryDocument;
  let calls: { name: string; args: unknown }[];
  let answers: Record<string, (args: Record<string, unknown>) => unknown>;
  let toasts: { kind: string; message: string; opts?: unknown }[];
  let deps: ServiceFileDeps;
  let setLook: ReturnType<typeof vi.fn>;
  let saveDialog: ReturnType<typeof vi.fn>;
  let imported: string[];

  beforeEach(() => {
    doc = {
      version: 1,
      songs: [song("s1", "One")],
      agendas: [agenda("a", "Easter: 9/4", [{ id: "i", kind: "song", title: "One", songId: "s1" }])],
      currentAgendaId: "a",
    };
    look = baseLook;
    calls = [];
    answers = {};
    toasts = [];
    imported = [];
    setLook = vi.fn();
    const call = ((name: string, args: Record<string, unknown>) => {
      calls.push({ name, args });
      const answer = answers[name];
      try {
        return Promise.resolve(answer ? answer(args) : null);
      } catch (e) {
        return Promise.reject(e instanceof Error ? e.message : String(e));
      }
    }) as unknown as CallFn;
    deps = {
      call,
      now: clock,
      saveDialog: (saveDialog = vi.fn(() => Promise.resolve("/home/u/out.kvrbundle"))),
      openDialog: vi.fn(() => Promise.resolve("/home/u/in.kvrbundle")),
      toast: {
        success: (message, opts) => toasts.push({ kind: "success", message, opts }),
        warning: (message) => toasts.push({ kind: "warning", message }),
        error: (message) => toasts.push({ kind: "error", message }),
      },
      library: () => doc,
      setLibrary: (d) => {
        doc = d;
      },
      look: () => look,
      setLook,
      assetUrl: (p) => `http://127.0.0.1:4000/0123456789abcdef0123456789abcdef${p}`,
      onImported: (id) => imported.push(id),
    };
  });

  it("exports a bundle: dialog, command and message", async () => {
    await exportServiceFile(deps, true);
    expect(saveDialog).toHaveBeenCalledWith({
      title: "Export a bundle for another computer",
      defaultPath: "Easter- 9-4.kvrbundle",
      filters: [{ name: "Kelvara bundle", extensions: ["kvrbundle"] }],
    });
    expect(calls).toHaveLength(1);
    const args = calls[0].args as { path: string; manifest: string; media: string[]; bundle: boolean };
    expect(args.path).toBe("/home/u/out.kvrbundle");
    expect(args.media).toEqual(["backgrounds/hills.jpg"]);
    expect(args.bundle).toBe(true);
    expect(JSON.parse(args.manifest)).toMatchObject({ kind: "bundle", songs: [{ id: "s1" }], theme: { bgMedia: "backgrounds/hills.jpg" } });
    expect(toasts).toEqual([{ kind: "success", message: "Bundle saved with 1 song and the background.", opts: undefined }]);
  });

  it("a cancelled dialog does nothing; a failed export says why", async () => {
    deps.saveDialog = () => Promise.resolve(null);
    await exportServiceFile(deps, false);
    expect(calls).toEqual([]);
    deps.saveDialog = () => Promise.resolve("/x.kvrservice");
    answers.export_service = () => {
      throw new Error("disk full");
    };
    await exportServiceFile(deps, false);
    expect(toasts).toEqual([{ kind: "error", message: "Export failed: disk full" }]);
  });

  const fileOf = (m: Partial<ServiceManifest>) =>
    JSON.stringify({ format: "kelvara-service", version: 1, kind: "bundle", exportedAt: "x", songs: [], theme: null, ...m });

  it("imports: merged first and opened, with the look offered for 12 seconds", async () => {
    const theme = { ...defaultLook(), bgKind: "image", image: "", bgMedia: "backgrounds/hills.jpg", gradient: "red;x" };
    answers.import_service = () =>
      fileOf({ agenda: agenda("z", "Harvest", [{ id: "q", kind: "song", title: "One", songId: "s1" }]), songs: [song("s1", "One")], theme: theme as ServiceManifest["theme"] });
    answers.media_path = () => "/data/backgrounds/hills.jpg";
    await importServiceFile(deps);
    expect(doc.agendas[0].name).toBe("Harvest");
    expect(doc.currentAgendaId).toBe(doc.agendas[0].id);
    expect(imported).toEqual([doc.agendas[0].id]);
    expect(toasts).toHaveLength(1);
    const t = toasts[0] as { kind: string; message: string; opts: { duration: number; action: { label: string; onClick: () => void } } };
    expect(t).toMatchObject({ kind: "success", message: "Imported Harvest (1 items, 1 songs).", opts: { duration: 12_000, action: { label: "Use its look" } } });
    expect(setLook).not.toHaveBeenCalled();
    t.opts.action.onClick();
    await vi.waitFor(() => expect(setLook).toHaveBeenCalledTimes(1));
    const applied = setLook.mock.calls[0][0] as Theme & { bgMedia?: string };
    expect(applied.image).toBe("http://127.0.0.1:4000/0123456789abcdef0123456789abcdef/data/backgrounds/hills.jpg");
    expect(applied.bgMedia).toBeUndefined();
    // The gradient was style text: the current one stays.
    expect(applied.gradient).toBe(look.gradient);
    expect(toasts.map((x) => x.message).slice(1)).toEqual([
      "Parts of the service's look were not plain style values and were left out.",
      "Applied the service's look.",
    ]);
  });

  it("names the songs that are missing, and leaves the library alone on a failure", async () => {
    answers.import_service = () => fileOf({ agenda: agenda("z", "Away", [{ id: "q", kind: "song", title: "Far song", songId: "zz" }]) });
    await importServiceFile(deps);
    expect(toasts[0]).toEqual({
      kind: "warning",
      message: "Imported Away (1 items). Songs not on this computer: Far song. Use a bundle to bring them.",
    });
    const before = doc;
    answers.import_service = () => '{"format":"x"}';
    await importServiceFile(deps);
    expect(toasts[1]).toEqual({ kind: "error", message: "Import failed: This is not a Kelvara service file." });
    expect(doc).toBe(before);
  });

  it("an imported item's background from outside is left out; whole songs only join", async () => {
    const outside = { bgKind: "image", image: "https://tracker.example/p.png", title: "Sunrise" };
    const own = { bgKind: "video", video: "http://127.0.0.1:4000/0123456789abcdef0123456789abcdef/backgrounds/w.mp4", gradient: "url(https://x.example/)" };
    answers.import_service = () =>
      fileOf({
        agenda: agenda("z", "Visit", [
          { id: "q", kind: "text", title: "Welcome", body: "Hi", bg: outside as never },
          { id: "r", kind: "text", title: "Notices", body: "", bg: own as never },
          { id: "t", kind: "song", title: "Half song", songId: "h" },
        ]),
        songs: [song("w", "Whole"), { id: "h", title: "Half song" } as never],
      });
    await importServiceFile(deps);
    const items = doc.agendas[0].items;
    expect(items[0].bg).toBeUndefined();
    expect(items[1].bg).toEqual({ bgKind: "video", video: own.video });
    expect(doc.songs.map((s) => s.title)).toEqual(["One", "Whole"]);
    expect(toasts.map((t) => t.message)).toEqual([
      "1 song was left out, not whole songs: Half song.",
      ITEMS_LEFT_OUT,
      "Imported Visit (3 items, 2 songs). Songs not on this computer: Half song. Use a bundle to bring them.",
    ]);
  });

  it("its look replaces ours whole: what the file does not hold takes the default", async () => {
    look = {
      ...look,
      churchName: "OUR CHURCH",
      corners: { tl: { kind: "text", text: "Ours" } },
      logoImage: "data:image/png;base64,AAAA",
      textScale: 1.4,
    };
    await applyServiceLook(deps, { bgKind: "gradient", gradient: "linear-gradient(red, blue)", churchName: "THEIR CHURCH" });
    const applied = setLook.mock.calls[0][0] as Theme;
    expect(applied).toEqual({ ...defaultLook(), gradient: "linear-gradient(red, blue)", churchName: "THEIR CHURCH" });
  });

  it("a background file that is not found keeps the current background and applies the rest", async () => {
    answers.media_path = () => {
      throw new Error("no such background");
    };
    await applyServiceLook(deps, { ...defaultLook(), bgKind: "video", video: "", bgMedia: "backgrounds/w.mp4", textColor: "#ffffff" });
    const applied = setLook.mock.calls[0][0] as Theme;
    expect(applied).toMatchObject({ bgKind: "image", image: "", textColor: "#ffffff" });
    expect(toasts.map((t) => t.message)).toEqual(["no such background. Keeping the current background.", "Applied the service's look."]);
  });
});

describe("createLibrarySaver", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const setup = (loaded: boolean, fail = false) => {
    const saved: string[] = [];
    const status: string[] = [];
    const call = ((_name: string, args: { json: string }) => {
      saved.push(args.json);
      return fail ? Promise.reject("read-only") : Promise.resolve(null);
    }) as unknown as CallFn;
    const saver = createLibrarySaver({ call, loaded: () => loaded, setStatus: (t) => status.push(t) });
    return { saver, saved, status };
  };
  const docWith = (n: number): LibraryDocument => ({ ...emptyLibrary(), songs: Array.from({ length: n }, (_, i) => song(String(i), `S${i}`)) });

  it("saves once, 400 ms after the last of a run of changes", () => {
    const { saver, saved } = setup(true);
    saver.changed(docWith(1));
    vi.advanceTimersByTime(300);
    saver.changed(docWith(2));
    vi.advanceTimersByTime(399);
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(saved).toHaveLength(1);
    expect((JSON.parse(saved[0]) as LibraryDocument).songs).toHaveLength(2);
  });

  it("saves nothing unless the load succeeded", () => {
    const { saver, saved } = setup(false);
    saver.changed(docWith(1));
    saver.flush();
    vi.advanceTimersByTime(1000);
    expect(saved).toEqual([]);
  });

  it("writes a waiting change at once when the page goes away, and only once", () => {
    const { saver, saved } = setup(true);
    saver.changed(docWith(3));
    saver.flush();
    expect(saved).toHaveLength(1);
    vi.advanceTimersByTime(1000);
    saver.flush();
    expect(saved).toHaveLength(1);
  });

  it("a failed save is reported on the status line", async () => {
    const { saver, status } = setup(true, true);
    saver.changed(docWith(1));
    await vi.advanceTimersByTimeAsync(400);
    expect(status).toEqual(["Could not save the song library: read-only"]);
  });

  it("a failed save is told to the operator once, tried again after the next change, and told again after a success", async () => {
    let fail = true;
    const saved: string[] = [];
    const alerts: string[] = [];
    const call = ((_name: string, args: { json: string }) => {
      saved.push(args.json);
      return fail ? Promise.reject("not JSON: lone leading surrogate") : Promise.resolve(null);
    }) as unknown as CallFn;
    const saver = createLibrarySaver({ call, loaded: () => true, setStatus: () => {}, alert: (t) => alerts.push(t) });
    saver.changed(docWith(1));
    await vi.advanceTimersByTimeAsync(400);
    saver.changed(docWith(2));
    await vi.advanceTimersByTimeAsync(400);
    expect(saved).toHaveLength(2);
    expect(alerts).toEqual(["Could not save the song library: not JSON: lone leading surrogate"]);
    fail = false;
    saver.changed(docWith(3));
    await vi.advanceTimersByTimeAsync(400);
    fail = true;
    saver.changed(docWith(4));
    await vi.advanceTimersByTimeAsync(400);
    expect(saved).toHaveLength(4);
    expect(alerts).toHaveLength(2);
  });

  // A large library's text is written a slice of songs per task: the
  // console's keys and events are answered between the slices.
  it("writes a library of 1,000 songs over several tasks, in the order of the changes", () => {
    const { saver, saved } = setup(true);
    const doc = { ...docWith(1000), aside: [{ id: "x", title: "Not whole" }] };
    saver.changed(doc);
    vi.advanceTimersByTime(400);
    expect(saved).toEqual([]);
    let between = 0;
    setTimeout(() => (between = 1), 0);
    vi.runAllTimers();
    expect(between).toBe(1);
    expect(saved).toEqual([libraryText(doc)]);
    expect(saved[0]).toBe(JSON.stringify({ version: 1, songs: [...doc.songs, ...doc.aside], agendas: [], currentAgendaId: null }));

    // A change while a text is being written is saved after it; a page
    // going away writes the newest at once.
    saved.length = 0;
    saver.changed(docWith(1000));
    vi.advanceTimersByTime(400);
    saver.changed(docWith(1001));
    vi.runAllTimers();
    expect(saved.map((t) => (JSON.parse(t) as LibraryDocument).songs.length)).toEqual([1000, 1001]);

    saved.length = 0;
    saver.changed(docWith(999));
    vi.advanceTimersByTime(400);
    saver.flush();
    expect(saved.map((t) => (JSON.parse(t) as LibraryDocument).songs.length)).toEqual([999]);
    vi.runAllTimers();
    expect(saved).toHaveLength(1);
  });
});
