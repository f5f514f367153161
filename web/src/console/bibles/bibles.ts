// The Bibles page's rules, free of React: reading a chosen Bible file in
// its own encoding, importing it, and the texts of the translation list.
import type { TranslationInfo } from "../../shared/types";
import type { CallFn } from "../seams";
import { errorText, messageOf } from "../settings/settings";

// The encoding a Bible file names for itself: its byte-order mark, the
// 16-bit shape of "<?", or the XML declaration's encoding. Files that name
// nothing are UTF-8 when they read as UTF-8, else windows-1252 (older
// Zefania and OpenSong files were often saved that way without saying so).
export function detectEncoding(bytes: Uint8Array): string | null {
  const [a, b, c, d] = bytes;
  if (a === 0xef && b === 0xbb && c === 0xbf) return "utf-8";
  if (a === 0xff && b === 0xfe) return "utf-16le";
  if (a === 0xfe && b === 0xff) return "utf-16be";
  if (a === 0x3c && b === 0x00 && c === 0x3f && d === 0x00) return "utf-16le";
  if (a === 0x00 && b === 0x3c && c === 0x00 && d === 0x3f) return "utf-16be";
  // The declaration is ASCII in every encoding it may name here.
  const head = String.fromCharCode(...bytes.subarray(0, Math.min(bytes.length, 512)));
  const decl = /^\s*<\?xml\b[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._:-]+)["']/.exec(head);
  return decl ? decl[1].toLowerCase() : null;
}

function decoderFor(label: string): TextDecoder | null {
  try {
    return new TextDecoder(label);
  } catch {
    return null;
  }
}

// The file's text, decoded by the encoding it names. A byte-order mark is
// not part of the text.
export function decodeBibleBytes(bytes: Uint8Array): string {
  const named = detectEncoding(bytes);
  const decoder = named === null ? null : decoderFor(named);
  if (decoder) return decoder.decode(bytes);
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}

export const READ_MEASURE = "bible-read-decode";

// What the import needs of a chosen file; a File has both.
export interface ChosenFile {
  name: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface ImportDeps {
  call: CallFn;
  refreshTranslations: () => Promise<void>;
  setCurrentTranslation: (id: string) => void;
  setStatus: (text: string) => void;
}

// Reads, decodes and imports one Bible file; the status line tells how it
// went. Nothing else changes when it fails.
export async function importBibleFile(file: ChosenFile, deps: ImportDeps): Promise<void> {
  let result;
  try {
    const start = performance.now();
    const content = decodeBibleBytes(new Uint8Array(await file.arrayBuffer()));
    // The page's own share of an import, so it can be measured in the real page.
    performance.measure(READ_MEASURE, { start });
    result = await deps.call("import_translation", { content, filename: file.name });
  } catch (e) {
    deps.setStatus(`Import failed: ${errorText(e)}`);
    return;
  }
  await deps.refreshTranslations();
  deps.setCurrentTranslation(result.id);
  deps.setStatus(`Translation loaded: ${result.name}`);
}

// `list_translations` into the list; a failure only reaches the developer.
export async function refreshTranslations(call: CallFn, set: (list: TranslationInfo[]) => void): Promise<void> {
  try {
    set(await call("list_translations"));
  } catch (e) {
    console.error("list_translations:", messageOf(e));
  }
}

export function badgeText(t: TranslationInfo): string {
  return t.abbrev !== "" ? t.abbrev : t.id.toUpperCase();
}

export function rowTitle(t: TranslationInfo): string {
  return t.edition !== "" ? `${t.name} · ${t.edition}` : t.name;
}

// The line under the name: the notice, or for an imported translation
// without one, the invitation to add it.
export function noticeText(t: TranslationInfo): string {
  if (t.copyright !== "") return t.copyright;
  return t.bundled ? "" : "No copyright notice yet. Add the publisher's notice with Edit.";
}

// The name the "Saved" toast uses: the short name, else the full name.
export function savedToast(t: TranslationInfo): string {
  return `Saved ${t.abbrev !== "" ? t.abbrev : t.name}`;
}
