// The Bibles page's rules, free of React: reading a chosen Bible file in
// its own encoding, importing it, and the texts of the translation list.
import type { TranslationInfo } from "../../shared/types";
import type { CallFn } from "../seams";
import { decodeFileBytes } from "../fileText";
import { errorText, messageOf } from "../settings/settings";

// Bible files are decoded as every outside text file is.
export { decodeFileBytes as decodeBibleBytes, detectEncoding } from "../fileText";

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
    const content = decodeFileBytes(new Uint8Array(await file.arrayBuffer()));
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
