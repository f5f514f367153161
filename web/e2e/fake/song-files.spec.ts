// Song files of the forms real collections hold, imported through the Songs
// panel's chooser in the browser: its XML parser, its text decoders, and the
// warning that names a song too large to be real.
import type { Page } from "@playwright/test";
import { answerConsoleStart, expect, test } from "./fixtures";

const SIZE = { width: 1280, height: 820 };
const toastWith = (page: Page, text: string) => page.locator("[data-sonner-toast]", { hasText: text });

const utf16le = (text: string) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, "utf16le")]);
const CP1250: Record<string, number> = { ó: 0xf3, ź: 0x9f, ł: 0xb3, ś: 0x9c, ą: 0xb9 };
const cp1250 = (text: string) => Buffer.from([...text].map((c) => CP1250[c] ?? c.charCodeAt(0)));

// The oldest OpenLyrics namespace, each line its own element, saved as UTF-16.
const OPENLINES = `<?xml version="1.0" encoding="UTF-16"?>
<song xmlns="http://openlines.info/namespace/2009/song" version="0.8">
  <properties><titles><title>Silent night</title></titles></properties>
  <lyrics>
    <verse name="v1"><lines><line>Silent night</line><line>holy night</line></lines></verse>
    <verse name="v2">
      <lines>
        Shepherds quake<br/>
        at the sight
      </lines>
    </verse>
  </lyrics>
</song>`;

// OpenSong without an extension, in windows-1250, with repeat marks.
const OPENSONG = `<?xml version="1.0" encoding="windows-1250"?>
<song><title>Pójdźmy wszyscy</title><lyrics>[V1]
 Pójdźmy wszyscy do stajenki
 [: Gwiazda świeci, łąka :]
[C]
 Chwała
</lyrics></song>`;

// The Songs panel shows with a service open.
const LIBRARY = {
  version: 1,
  songs: [],
  agendas: [{ id: "svc", name: "Sunday service 2026-12-20", date: "2026-12-20", items: [] }],
  currentAgendaId: "svc",
};

test("real song files: old OpenLyrics in UTF-16, OpenSong in windows-1250, a control character, a song too large", async ({ hub }) => {
  let saved = "";
  answerConsoleStart(hub)
    .answer("load_library", { value: JSON.stringify(LIBRARY) })
    .answer("save_library", {
      handler: (args) => {
        saved = String(args.json);
        return null;
      },
    });
  const page = await hub.open("console", "index.html", SIZE);
  await page.getByRole("tab", { name: "Service" }).click();
  await expect(page.getByRole("heading", { name: "Songs · 0" })).toBeVisible();
  const litany = `Litany\n${Array.from({ length: 201 }, (_, i) => `line ${i}`).join("\n\n")}`;
  await page.locator("[data-song-import]").setInputFiles([
    { name: "silent-night.xml", mimeType: "application/xml", buffer: utf16le(OPENLINES) },
    { name: "Pojdzmy", mimeType: "application/octet-stream", buffer: cp1250(OPENSONG) },
    { name: "book.json", mimeType: "application/json", buffer: Buffer.from('{Songs:[{Text:"Psalm\v23",Verses:[{Text:"The Lord\vis my shepherd"}]}]}') },
    { name: "two.txt", mimeType: "text/plain", buffer: Buffer.from(`Grace\n[C]\nsing\n---\n${litany}`) },
  ]);
  await expect(page.getByRole("status")).toHaveText("Imported 4 songs.");
  await expect(toastWith(page, `"Litany" (two.txt) was not imported: it has over 200 sections.`)).toBeVisible();
  // The save that carries the imported songs (an earlier one may carry the library as it loaded).
  await expect.poll(() => (saved ? (JSON.parse(saved) as { songs: unknown[] }).songs.length : 0)).toBe(4);
  const songs = (JSON.parse(saved) as { songs: { title: string; sections: { tag: string; text: string }[] }[] }).songs;
  expect(songs.map((s) => [s.title, s.sections])).toEqual([
    ["Silent night", [{ tag: "V1", text: "Silent night\nholy night" }, { tag: "V2", text: "Shepherds quake\nat the sight" }]],
    ["Pójdźmy wszyscy", [{ tag: "V1", text: "Pójdźmy wszyscy do stajenki\n[: Gwiazda świeci, łąka :]" }, { tag: "C", text: "Chwała" }]],
    ["Psalm 23", [{ tag: "V1", text: "The Lord is my shepherd" }]],
    ["Grace", [{ tag: "C", text: "sing" }]],
  ]);
});
