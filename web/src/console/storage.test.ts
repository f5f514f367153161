import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { defaultLook } from "../shared/look";
import {
  STORAGE_KEYS,
  markSetupDone,
  readAudioVolume,
  readLastSlide,
  readLivePosition,
  readMediaSource,
  readModel,
  readSetupDone,
  readTranslationLabel,
  readUiMode,
  readUiThemes,
  readVersesPerSlide,
  setKeyStore,
  writeLastSlide,
  writeText,
  type KeyStore,
} from "./storage";
import { readOutputTheme } from "./outputLook";

function memoryStore(seed: Record<string, string> = {}): KeyStore & { data: Map<string, string> } {
  const data = new Map(Object.entries(seed));
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

const broken: KeyStore = {
  getItem: () => {
    throw new Error("storage is switched off");
  },
  setItem: () => {
    throw new Error("quota exceeded");
  },
  removeItem: () => {
    throw new Error("storage is switched off");
  },
};

afterEach(() => setKeyStore(null));

describe("the key names", () => {
  it("are the thirteen the pages share", () => {
    expect([...STORAGE_KEYS].sort()).toEqual(
      [
        "kvr-audio-volume",
        "kvr-ui-mode",
        "kvr-ui-theme",
        "kvr-ui-themes",
        "kvr-model",
        "kvr-verses-per-slide",
        "kvr-translation-label",
        "kvr-last-slide",
        "kvr-live-position",
        "kvr-setup-done",
        "tolvi-output-theme",
        "tolvi-theme",
        "media-source",
      ].sort(),
    );
  });
});

const SLIDE = { kind: "verse", title: "John 11:35", body: "Jesus wept.", sub: "KJV" };
const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15";

// [what, stored values, reader, expected]
const READS: [string, Record<string, string>, () => unknown, unknown][] = [
  ["volume absent", {}, readAudioVolume, 0.8],
  ["volume stored", { "kvr-audio-volume": "0.35" }, readAudioVolume, 0.35],
  ["volume not a number", { "kvr-audio-volume": "loud" }, readAudioVolume, 0.8],
  ["volume empty", { "kvr-audio-volume": "" }, readAudioVolume, 0.8],
  ["mode stored", { "kvr-ui-mode": "light" }, readUiMode, "light"],
  ["mode from the older key", { "tolvi-theme": "light" }, readUiMode, "light"],
  ["mode wins over the older key", { "kvr-ui-mode": "dark", "tolvi-theme": "light" }, readUiMode, "dark"],
  ["mode unknown everywhere", { "kvr-ui-mode": "sepia", "tolvi-theme": "blue" }, readUiMode, "dark"],
  ["themes not a list", { "kvr-ui-themes": '{"name":"x"}' }, readUiThemes, []],
  ["themes not JSON", { "kvr-ui-themes": "[oops" }, readUiThemes, []],
  ["model stored", { "kvr-model": "nemotron-160" }, () => readModel(LINUX), "nemotron-160"],
  ["model absent on Linux", {}, () => readModel(LINUX), "base.en"],
  ["model absent on a Mac", {}, () => readModel(MAC), "small.en"],
  ["model absent, lower-case mac", {}, () => readModel("webkit mac build"), "small.en"],
  ["verses per slide 4", { "kvr-verses-per-slide": "4" }, readVersesPerSlide, "4"],
  ["verses per slide other text", { "kvr-verses-per-slide": "5" }, readVersesPerSlide, "fit"],
  ["translation label name", { "kvr-translation-label": "name" }, readTranslationLabel, "name"],
  ["translation label other", { "kvr-translation-label": "Name" }, readTranslationLabel, "abbrev"],
  ["last slide", { "kvr-last-slide": JSON.stringify({ slide: SLIDE, at: 5 }) }, readLastSlide, { slide: SLIDE, at: 5 }],
  ["last slide without time", { "kvr-last-slide": JSON.stringify({ slide: SLIDE }) }, readLastSlide, null],
  ["last slide missing a field", { "kvr-last-slide": JSON.stringify({ slide: { kind: "verse" }, at: 5 }) }, readLastSlide, null],
  ["last slide not JSON", { "kvr-last-slide": "{slide" }, readLastSlide, null],
  [
    "live position",
    { "kvr-live-position": JSON.stringify({ itemId: "i", idx: 2, agendaId: "a", at: 9 }) },
    readLivePosition,
    { itemId: "i", idx: 2, agendaId: "a", at: 9 },
  ],
  ["live position with a bad index", { "kvr-live-position": JSON.stringify({ itemId: "i", idx: -1, agendaId: "a", at: 9 }) }, readLivePosition, null],
  ["setup done", { "kvr-setup-done": "1" }, readSetupDone, true],
  ["setup not done", {}, readSetupDone, false],
  ["look absent", {}, readOutputTheme, defaultLook()],
  ["look with one field", { "tolvi-output-theme": '{"font":"sans"}' }, readOutputTheme, { ...defaultLook(), font: "sans" }],
  ["look not JSON", { "tolvi-output-theme": "sans" }, readOutputTheme, defaultLook()],
  ["media source", { "media-source": "songbook" }, readMediaSource, "songbook"],
  ["media source unknown", { "media-source": "radio" }, readMediaSource, "youtube"],
];

describe("typed readers", () => {
  it.each(READS)("%s", (_what, seed, read, want) => {
    setKeyStore(memoryStore(seed));
    expect(read()).toEqual(want);
  });
});

describe("a failing store", () => {
  beforeEach(() => setKeyStore(broken));
  it.each<[string, () => unknown, unknown]>([
    ["volume", readAudioVolume, 0.8],
    ["mode", readUiMode, "dark"],
    ["model", () => readModel(LINUX), "base.en"],
    ["last slide", readLastSlide, null],
    ["look", readOutputTheme, defaultLook()],
  ])("reads %s as absent", (_what, read, want) => {
    expect(read()).toEqual(want);
  });
  it("drops writes without raising", () => {
    expect(writeText("kvr-model", "tiny.en")).toBe(false);
    expect(() => markSetupDone()).not.toThrow();
    expect(writeLastSlide(SLIDE, 1)).toBe(false);
  });
});

describe("writes", () => {
  it("store the last slide with only its four fields, and never the older mode key", () => {
    const store = memoryStore();
    setKeyStore(store);
    writeLastSlide({ ...SLIDE, extra: "x" } as typeof SLIDE, 42);
    expect(JSON.parse(store.data.get("kvr-last-slide")!)).toEqual({ slide: SLIDE, at: 42 });
    expect(writeText("tolvi-theme", "light")).toBe(false);
    expect(store.data.has("tolvi-theme")).toBe(false);
    markSetupDone();
    expect(store.data.get("kvr-setup-done")).toBe("1");
  });
});
