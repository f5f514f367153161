import { describe, expect, it, vi } from "vitest";
import type { TranslationInfo } from "../../shared/types";
import type { CallFn } from "../seams";
import { badgeText, decodeBibleBytes, detectEncoding, importBibleFile, noticeText, rowTitle, savedToast } from "./bibles";

const latin1 = (s: string) => Uint8Array.from([...s].map((c) => c.charCodeAt(0)));
const utf16le = (s: string, bom: boolean) => {
  const out: number[] = bom ? [0xff, 0xfe] : [];
  for (const c of s) out.push(c.charCodeAt(0) & 0xff, c.charCodeAt(0) >> 8);
  return Uint8Array.from(out);
};
const utf16be = (s: string, bom: boolean) => {
  const out: number[] = bom ? [0xfe, 0xff] : [];
  for (const c of s) out.push(c.charCodeAt(0) >> 8, c.charCodeAt(0) & 0xff);
  return Uint8Array.from(out);
};
const utf8 = (s: string) => new TextEncoder().encode(s);

const BOOK = 'bname="1. Mose" · Génesis · Éxodo · “Dieu” – Ça';
const decl = (enc: string) => `<?xml version="1.0" encoding="${enc}"?>\n<XMLBIBLE><BIBLEBOOK ${BOOK}/></XMLBIBLE>`;
const bare = `<XMLBIBLE><BIBLEBOOK bname="Génesis"/></XMLBIBLE>`;

describe("reading a Bible file in its own encoding", () => {
  it.each<[string, Uint8Array, string]>([
    ["UTF-8 with a byte-order mark", Uint8Array.from([0xef, 0xbb, 0xbf, ...utf8(decl("UTF-8"))]), decl("UTF-8")],
    ["UTF-8 declared", utf8(decl("utf-8")), decl("utf-8")],
    ["UTF-8 undeclared", utf8(bare), bare],
    ["UTF-16LE with a byte-order mark", utf16le(decl("UTF-16"), true), decl("UTF-16")],
    ["UTF-16BE with a byte-order mark", utf16be(decl("UTF-16"), true), decl("UTF-16")],
    ["UTF-16LE without a byte-order mark", utf16le(decl("UTF-16"), false), decl("UTF-16")],
    ["UTF-16BE without a byte-order mark", utf16be(decl("UTF-16"), false), decl("UTF-16")],
    ["ISO-8859-1 declared", latin1(decl("ISO-8859-1").replace(/[“”–]/g, "'")), decl("ISO-8859-1").replace(/[“”–]/g, "'")],
    // Node decodes windows-1252's own quotation marks as Latin-1 controls;
    // the page ring checks them in the browser.
    ["windows-1252 declared", latin1(decl("windows-1252").replace(/[“”–]/g, "'")), decl("windows-1252").replace(/[“”–]/g, "'")],
    ["single quotes in the declaration", latin1("<?xml version='1.0' encoding='iso-8859-1'?><b n='Éxodo'/>"), "<?xml version='1.0' encoding='iso-8859-1'?><b n='Éxodo'/>"],
    ["undeclared bytes that are not UTF-8", latin1(bare), bare],
    // Some writers declare UTF-16 on files they saved as UTF-8.
    ["UTF-8 that declares UTF-16", utf8(decl("UTF-16")), decl("UTF-16")],
  ])("%s", (_name, bytes, text) => {
    expect(decodeBibleBytes(bytes)).toBe(text);
  });

  it("an encoding it does not know falls back to UTF-8", () => {
    const text = `<?xml version="1.0" encoding="x-unknown-9"?><b n="Génesis"/>`;
    expect(detectEncoding(utf8(text))).toBe("x-unknown-9");
    expect(decodeBibleBytes(utf8(text))).toBe(text);
  });
});

function file(name: string, bytes: Uint8Array | Error) {
  return {
    name,
    arrayBuffer: () => (bytes instanceof Error ? Promise.reject(bytes) : Promise.resolve(bytes.slice().buffer)),
  };
}

function deps(call: (name: string, args: unknown) => Promise<unknown>) {
  return {
    call: vi.fn(call) as unknown as CallFn,
    refreshTranslations: vi.fn(() => Promise.resolve()),
    setCurrentTranslation: vi.fn(),
    setStatus: vi.fn(),
  };
}

describe("importBibleFile", () => {
  it("sends the decoded text and the file name, refreshes, selects the new one", async () => {
    const d = deps(() => Promise.resolve({ id: "lut1545", name: "Lutherbibel 1545" }));
    await importBibleFile(file("luther.xml", latin1(decl("ISO-8859-1").replace(/[“”–]/g, "'"))), d);
    expect(vi.mocked(d.call).mock.calls[0]).toEqual([
      "import_translation",
      { content: decl("ISO-8859-1").replace(/[“”–]/g, "'"), filename: "luther.xml" },
    ]);
    expect(d.refreshTranslations).toHaveBeenCalledOnce();
    expect(d.setCurrentTranslation).toHaveBeenCalledWith("lut1545");
    expect(d.setStatus).toHaveBeenCalledWith("Translation loaded: Lutherbibel 1545");
  });

  it.each<[string, Uint8Array | Error, (n: string) => Promise<unknown>, string]>([
    ["a refused file", utf8("<x/>"), () => Promise.reject("Error: not a Bible file"), "Import failed: not a Bible file"],
    ["an unreadable file", new Error("NotReadableError: gone"), () => Promise.resolve({ id: "x", name: "x" }), "Import failed: NotReadableError: gone"],
  ])("%s changes only the status line", async (_n, bytes, answer, status) => {
    const d = deps(answer);
    await importBibleFile(file("b.xml", bytes), d);
    expect(d.setStatus).toHaveBeenCalledWith(status);
    expect(d.refreshTranslations).not.toHaveBeenCalled();
    expect(d.setCurrentTranslation).not.toHaveBeenCalled();
  });
});

describe("translation rows", () => {
  const t = (over: Partial<TranslationInfo>): TranslationInfo => ({
    id: "lut",
    name: "Lutherbibel",
    abbrev: "",
    edition: "",
    copyright: "",
    bundled: false,
    ...over,
  });

  it("badge, title, notice and the saved toast", () => {
    expect(badgeText(t({}))).toBe("LUT");
    expect(badgeText(t({ abbrev: "LU" }))).toBe("LU");
    expect(rowTitle(t({ edition: "1545" }))).toBe("Lutherbibel · 1545");
    expect(rowTitle(t({}))).toBe("Lutherbibel");
    expect(noticeText(t({}))).toBe("No copyright notice yet. Add the publisher's notice with Edit.");
    expect(noticeText(t({ bundled: true }))).toBe("");
    expect(noticeText(t({ copyright: "Public domain" }))).toBe("Public domain");
    expect(savedToast(t({ abbrev: "LU" }))).toBe("Saved LU");
    expect(savedToast(t({}))).toBe("Saved Lutherbibel");
  });
});
