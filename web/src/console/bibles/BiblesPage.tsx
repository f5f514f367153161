// The Bibles tab: what is bundled, importing a Bible file, the list of
// translations with their details, and where lyrics licences come from.
import { Pencil, Upload } from "lucide-react";
import { useRef, useState } from "react";
import type { TranslationInfo } from "../../shared/types";
import type { CallFn } from "../seams";
import { buttonPrimary, buttonSecondary, Card, Hint, LinkCard } from "../ui";
import { badgeText, importBibleFile, noticeText, rowTitle, type ImportDeps } from "./bibles";
import { TranslationDetailsDialog } from "./TranslationDetailsDialog";

export const LINKS = {
  zefania: "https://sourceforge.net/projects/zefania-sharp/files/Bibles/",
  opensong: "https://opensong.org/downloads/",
  formats: "https://freeshow.app/docs/scripture",
  songselect: "https://songselect.ccli.com",
  openlyrics: "https://openlyrics.org/",
} as const;

export interface BiblesPageProps {
  call: CallFn;
  translations: TranslationInfo[];
  currentTranslation: string;
  setCurrentTranslation: (id: string) => void;
  refreshTranslations: () => Promise<void>;
  setStatus: (text: string) => void;
}

export function BiblesPage(props: BiblesPageProps) {
  const { call, translations } = props;
  const chooser = useRef<HTMLInputElement>(null);
  const [editing, setEditing] = useState<TranslationInfo | null>(null);
  // Opening an address does not wait for the browser; a refusal is left to
  // the unhandled-rejection report.
  const open = (url: string) => void call("open_url", { url });
  const deps: ImportDeps = {
    call,
    refreshTranslations: props.refreshTranslations,
    setCurrentTranslation: props.setCurrentTranslation,
    setStatus: props.setStatus,
  };

  return (
    <div className="h-full overflow-y-auto">
      <div className="mx-auto flex max-w-3xl flex-col gap-4 p-4">
        <Card title="Bible translations">
          <Hint>
            Bundled, free to use: KJV, ASV, WEB, BBE and the Berean Standard Bible (public domain), plus the Literal Standard
            Version and Free Bible Version (CC BY-SA 4.0). Import any other translation as Zefania, OpenSong or OSIS XML, or our
            JSON.
          </Hint>
          <p role="note" className="rounded-md border border-warning/60 bg-warning/10 p-3 text-sm">
            <strong>Copyrighted translations need a licence.</strong> NLT, NIV, ESV, NASB, NKJV, AMP, The Message and most
            modern translations are owned by their publishers. Import one only after your church has a licence from the owner
            that covers projection (for example through the publisher or CCLI). Kelvara does not ship or download them.
          </p>
          <div className="grid gap-2 sm:grid-cols-3">
            <LinkCard
              title="Zefania XML Bibles"
              subtitle="Public-domain and open translations in Zefania XML."
              onOpen={() => open(LINKS.zefania)}
            />
            <LinkCard title="OpenSong Bibles" subtitle="Translations in OpenSong format." onOpen={() => open(LINKS.opensong)} />
            <LinkCard
              title="Scripture formats guide"
              subtitle="Explains the file formats and where to find them."
              onOpen={() => open(LINKS.formats)}
            />
          </div>
          <div className="flex items-center gap-3">
            <button type="button" className={buttonPrimary} onClick={() => chooser.current?.click()}>
              <Upload className="size-4" aria-hidden />
              Import translation (.xml / .json)
            </button>
            <input
              ref={chooser}
              type="file"
              accept=".xml,.json"
              hidden
              data-testid="bible-file"
              onChange={(e) => {
                const file = e.target.files?.[0];
                // Emptied at once, so the same file can be chosen again.
                e.target.value = "";
                if (file) void importBibleFile(file, deps);
              }}
            />
            <span className="text-sm text-muted-foreground">{translations.length} translations loaded.</span>
          </div>
        </Card>

        <Card title="Your translations">
          <ul className="flex flex-col divide-y">
            {translations.map((t) => (
              <li key={t.id} className="flex items-start gap-3 py-2" data-translation={t.id}>
                <span className="mt-0.5 min-w-12 rounded-sm border px-1.5 py-px text-center text-xs font-semibold">{badgeText(t)}</span>
                <div className="min-w-0 flex-1">
                  <p className="text-sm font-medium">{rowTitle(t)}</p>
                  {noticeText(t) !== "" && <p className="line-clamp-2 text-xs text-muted-foreground">{noticeText(t)}</p>}
                </div>
                {t.bundled ? (
                  <span className="rounded-sm bg-muted px-1.5 py-px text-xs text-muted-foreground">Bundled</span>
                ) : (
                  <button type="button" className={buttonSecondary} aria-label={`Edit ${badgeText(t)}`} onClick={() => setEditing({ ...t })}>
                    <Pencil className="size-3.5" aria-hidden />
                    Edit
                  </button>
                )}
              </li>
            ))}
          </ul>
          <Hint className="text-xs">
            Slides show the short name after the reference (JOHN 3:16 · NLT), as most publishers ask. Switch to full names on the
            Look page.
          </Hint>
        </Card>

        <Card title="Songs and lyrics">
          <Hint>
            Import songs on the Service page (VideoPsalm, OpenLyrics, OpenSong or plain text). Showing song lyrics in church
            usually needs a CCLI licence.
          </Hint>
          <div className="grid gap-2 sm:grid-cols-2">
            <LinkCard title="CCLI SongSelect" subtitle="Licensed lyrics for churches (subscription)." onOpen={() => open(LINKS.songselect)} />
            <LinkCard title="OpenLyrics" subtitle="Open song format and community files." onOpen={() => open(LINKS.openlyrics)} />
          </div>
        </Card>
      </div>
      <TranslationDetailsDialog
        call={call}
        entry={editing}
        onEdit={setEditing}
        onClose={() => setEditing(null)}
        currentTranslation={props.currentTranslation}
        setCurrentTranslation={props.setCurrentTranslation}
        refreshTranslations={props.refreshTranslations}
      />
    </div>
  );
}
