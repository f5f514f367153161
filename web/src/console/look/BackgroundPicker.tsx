// Stock photos and motion backgrounds from the embedded catalogue, and the
// operator's own pictures and videos. Used on the Look page and in the
// order of service's per-item background dialog.
import { Check, Loader2, Plus, Video, X } from "lucide-react";
import { Dialog } from "radix-ui";
import { useEffect, useState } from "react";
import type { Theme } from "../../shared/look";
import type { UserBackground } from "../../shared/types";
import { chosenPaths, type OpenDialogOptions } from "../host";
import type { CallFn } from "../seams";
import { StillVideo } from "../../shared/media";
import { errorText } from "../settings/settings";
import {
  addedStatus,
  firstPickerTab,
  isCurrentOwn,
  isCurrentStock,
  MANIFEST_URL,
  newBackgrounds,
  parseManifest,
  pickOwn,
  pickStock,
  stockFailStatus,
  stockStatus,
  thumbnailUrl,
  type PickerTab,
  type StockBackground,
} from "./look";

export interface PickerDeps {
  call: CallFn;
  assetUrl: (path: string) => string;
  openFileDialog: (options: OpenDialogOptions) => Promise<string | string[] | null>;
  loadManifest?: () => Promise<unknown>;
}

export interface BackgroundPickerProps extends PickerDeps {
  look: Theme;
  setLook: (look: Theme) => void;
  setStatus: (text: string) => void;
}

async function fetchManifest(): Promise<unknown> {
  const res = await fetch(MANIFEST_URL);
  if (!res.ok) return [];
  return (await res.json()) as unknown;
}

const TAB_LABELS: Record<PickerTab, string> = {
  image: "Photos · ",
  video: "Motion · ",
  "my-image": "My photos · ",
  "my-video": "My motion · ",
};

const tile = "relative aspect-video overflow-hidden rounded-md bg-zinc-900 ring-offset-1 ring-offset-background";

function Tick() {
  return (
    <span className="absolute right-1 top-1 rounded-full bg-primary p-0.5 text-primary-foreground" data-ticked>
      <Check className="size-3" aria-hidden />
    </span>
  );
}

export function StockCredit({ entry, open }: { entry: StockBackground; open: (url: string) => void }) {
  const link = (url: string, text: string) => (
    <a
      href={url}
      className="underline"
      onClick={(e) => {
        e.preventDefault();
        open(url);
      }}
    >
      {text}
    </a>
  );
  return (
    <span data-credit>
      {entry.kind === "video" ? "Video" : "Photo"}: {"\u201c"}
      {entry.title}
      {"\u201d"} by {link(entry.creatorUrl, entry.creator)} on {link(entry.sourceUrl, "Pexels")} · {link(entry.licenseUrl, entry.license)}
    </span>
  );
}

export function BackgroundPicker(props: BackgroundPickerProps) {
  const { call, look, setLook, setStatus } = props;
  const [tab, setTab] = useState<PickerTab>(() => firstPickerTab(look));
  const [stock, setStock] = useState<StockBackground[]>([]);
  const [own, setOwn] = useState<UserBackground[]>([]);
  const [downloading, setDownloading] = useState<string | null>(null);
  const [creditsOpen, setCreditsOpen] = useState(false);
  // Thumbnails that did not load (no internet at the console): their tiles
  // show the title instead of a broken picture.
  const [unloaded, setUnloaded] = useState<ReadonlySet<string>>(() => new Set());
  const loadManifest = props.loadManifest ?? fetchManifest;
  const open = (url: string) => void call("open_url", { url });

  useEffect(() => {
    let alive = true;
    loadManifest()
      .then((v) => alive && setStock(parseManifest(v)))
      .catch(() => alive && setStock([]));
    call("list_user_backgrounds")
      .then((list) => alive && setOwn(Array.isArray(list) ? list : []))
      .catch(() => alive && setOwn([]));
    return () => {
      alive = false;
    };
    // Loaded each time the picker is shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The newest look, for downloads that finish after other changes.
  const [latest] = useState(() => ({ look }));
  latest.look = look;

  const pickStockEntry = async (entry: StockBackground) => {
    setDownloading(entry.id);
    try {
      const path = await call("fetch_background", { id: entry.id, url: entry.downloadUrl, video: entry.kind === "video" });
      setLook(pickStock(latest.look, entry, props.assetUrl(path)));
      setStatus(stockStatus(entry));
    } catch (e) {
      setStatus(stockFailStatus(errorText(e)));
    } finally {
      setDownloading((d) => (d === entry.id ? null : d));
    }
  };

  const pickOwnEntry = (bg: UserBackground) => {
    setLook(pickOwn(latest.look, bg, props.assetUrl(bg.path ?? "")));
    setStatus(`Background: ${bg.title}`);
  };

  const remove = async (bg: UserBackground) => {
    try {
      setOwn(await call("delete_user_background", { id: bg.id }));
    } catch (e) {
      setStatus(`Could not remove it: ${errorText(e)}`);
    }
  };

  const add = async () => {
    const paths = chosenPaths(
      await props.openFileDialog({
        title: "Add your own pictures or videos",
        multiple: true,
        filters: [{ name: "Pictures and videos", extensions: ["jpg", "jpeg", "png", "webp", "gif", "mp4", "m4v", "mov", "webm"] }],
      }),
    );
    if (paths.length === 0) return;
    try {
      const list = await call("import_user_backgrounds", { paths });
      const added = newBackgrounds(own, list);
      setOwn(list);
      const last = added.at(-1);
      if (last) {
        setTab(last.kind === "video" ? "my-video" : "my-image");
        pickOwnEntry(last);
      }
      setStatus(addedStatus(added.length));
    } catch (e) {
      setStatus(`Could not add those files: ${errorText(e)}`);
    }
  };

  const counts: Record<PickerTab, number> = {
    image: stock.filter((s) => s.kind === "image").length,
    video: stock.filter((s) => s.kind === "video").length,
    "my-image": own.filter((b) => b.kind === "image").length,
    "my-video": own.filter((b) => b.kind === "video").length,
  };
  const current = stock.find((s) => isCurrentStock(look, s));
  const ownTab = tab === "my-image" || tab === "my-video";
  const kind = tab === "video" || tab === "my-video" ? "video" : "image";

  return (
    <div className="background-picker flex flex-col gap-2 text-sm">
      <div role="tablist" className="flex flex-wrap gap-1">
        {(Object.keys(TAB_LABELS) as PickerTab[]).map((t) => (
          <button
            key={t}
            role="tab"
            type="button"
            aria-selected={t === tab}
            data-tab={t}
            className={`rounded-md px-2 py-1 text-xs ${t === tab ? "bg-primary text-primary-foreground" : "bg-secondary"}`}
            onClick={() => setTab(t)}
          >
            {TAB_LABELS[t]}
            {counts[t]}
          </button>
        ))}
      </div>
      {!ownTab ? (
        <>
          <div className="grid grid-cols-3 gap-1.5">
            {stock
              .filter((s) => s.kind === kind)
              .map((s) => {
                const thumb = unloaded.has(s.id) ? "" : thumbnailUrl(s);
                const busy = downloading === s.id;
                const chosen = !busy && current?.id === s.id;
                return (
                  <button
                    key={s.id}
                    type="button"
                    data-stock={s.id}
                    title={`${s.title} · ${s.creator}`}
                    className={`${tile} ${chosen ? "ring-2 ring-primary" : ""}`}
                    onClick={() => void pickStockEntry(s)}
                  >
                    {thumb ? (
                      <img
                        src={thumb}
                        alt=""
                        loading="lazy"
                        className="absolute inset-0 size-full object-cover"
                        onError={() => setUnloaded((u) => new Set(u).add(s.id))}
                      />
                    ) : (
                      <span className="absolute inset-x-1 bottom-1 truncate text-left text-[10px] text-white/80">{s.title}</span>
                    )}
                    {s.kind === "video" && <Video className="absolute bottom-1 left-1 size-3.5 text-white drop-shadow" aria-hidden />}
                    {busy && (
                      <span className="absolute inset-0 flex items-center justify-center bg-black/55" data-downloading>
                        <Loader2 className="size-5 animate-spin text-white" aria-hidden />
                      </span>
                    )}
                    {chosen && <Tick />}
                  </button>
                );
              })}
          </div>
          <p className="text-xs text-muted-foreground">
            {current ? <StockCredit entry={current} open={open} /> : "Free to use from Pexels. Downloaded the first time you pick one, then kept on this computer."}{" "}
            <button type="button" className="underline" onClick={() => setCreditsOpen(true)}>
              Credits
            </button>
          </p>
        </>
      ) : (
        <>
          <div className="grid grid-cols-3 gap-1.5">
            {own
              .filter((b) => b.kind === kind)
              .map((b) => {
                const chosen = isCurrentOwn(look, b);
                const url = props.assetUrl(b.path ?? "");
                return (
                  <div key={b.id} className={`group ${tile} ${chosen ? "ring-2 ring-primary" : ""}`} title={b.title} data-own={b.id}>
                    <button type="button" className="absolute inset-0" aria-label={b.title} onClick={() => pickOwnEntry(b)}>
                      {b.kind === "video" ? (
                        <StillVideo src={`${url}#t=1`} className="size-full object-cover" />
                      ) : (
                        <img src={url} alt="" loading="lazy" className="size-full object-cover" />
                      )}
                      {b.kind === "video" && <Video className="absolute bottom-1 left-1 size-3.5 text-white drop-shadow" aria-hidden />}
                    </button>
                    <button
                      type="button"
                      title="Remove from this computer"
                      aria-label="Remove from this computer"
                      className="absolute left-1 top-1 hidden rounded-full bg-black/70 p-0.5 text-white group-hover:block"
                      onClick={() => void remove(b)}
                    >
                      <X className="size-3" aria-hidden />
                    </button>
                    {chosen && <Tick />}
                  </div>
                );
              })}
            <button type="button" className={`${tile} flex items-center justify-center gap-1 border border-dashed bg-transparent text-xs`} onClick={() => void add()}>
              <Plus className="size-3.5" aria-hidden /> Add {kind === "video" ? "videos" : "pictures"}
            </button>
          </div>
          <p className="text-xs text-muted-foreground">
            Your own {kind === "video" ? "videos (MP4, MOV, WebM)" : "pictures (JPG, PNG, WebP)"} are copied into the app and kept on this computer. Hover a tile
            to remove it.
          </p>
        </>
      )}
      <Dialog.Root open={creditsOpen} onOpenChange={setCreditsOpen}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-40 bg-black/50" />
          <Dialog.Content className="fixed left-1/2 top-1/2 z-50 w-[min(560px,92vw)] -translate-x-1/2 -translate-y-1/2 rounded-lg border bg-background p-4 text-sm shadow-xl">
            <Dialog.Title className="mb-1 font-semibold">Background credits</Dialog.Title>
            <Dialog.Description className="mb-2 text-muted-foreground">
              These photos and videos are free to use under the Pexels License. Thank you to the creators.
            </Dialog.Description>
            <ul className="flex max-h-[60vh] flex-col gap-1 overflow-y-auto text-xs">
              {stock.map((s) => (
                <li key={s.id}>
                  <StockCredit entry={s} open={open} />
                </li>
              ))}
            </ul>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );
}
