// The left column's list of items and the buttons that add them.
import { DropdownMenu } from "radix-ui";
import {
  BookOpen,
  EyeOff,
  GripVertical,
  Image,
  Megaphone,
  Mic,
  MoreHorizontal,
  Music,
  Type,
  Video,
  Volume2,
  type LucideIcon,
} from "lucide-react";
import { useState } from "react";
import { cn } from "../cn";
import type { ItemKind, ServiceItem } from "./library";
import { menuItem } from "./ServicePicker";

export const KIND_ICONS: Record<ItemKind, LucideIcon> = {
  song: Music,
  scripture: BookOpen,
  text: Type,
  logo: Image,
  blank: EyeOff,
  sermon: Mic,
  video: Video,
  audio: Volume2,
};

export interface ItemListProps {
  items: readonly ServiceItem[];
  selected: string | null;
  liveId: string | null;
  onSelect: (id: string) => void;
  onGoLive: (id: string) => void;
  onMoveBy: (id: string, step: 1 | -1) => void;
  onMoveTo: (dragged: string, target: string) => void;
  onRemove: (id: string) => void;
}

export function ItemList({ items, selected, liveId, onSelect, onGoLive, onMoveBy, onMoveTo, onRemove }: ItemListProps) {
  const [dragged, setDragged] = useState<string | null>(null);
  if (items.length === 0) {
    return <p className="px-1 py-2 text-sm text-muted-foreground">Add songs, readings, announcements and the sermon below.</p>;
  }
  return (
    <ol className="flex flex-col gap-1" aria-label="Items of the service">
      {items.map((item, i) => {
        const Icon = KIND_ICONS[item.kind] ?? Megaphone;
        const live = item.id === liveId;
        return (
          <li
            key={item.id}
            data-item-id={item.id}
            data-live={live ? "true" : undefined}
            aria-selected={item.id === selected}
            draggable
            onDragStart={(e) => {
              setDragged(item.id);
              e.dataTransfer.effectAllowed = "move";
              e.dataTransfer.setData("text/plain", item.id);
            }}
            onDragOver={(e) => {
              if (dragged !== null) e.preventDefault();
            }}
            onDrop={(e) => {
              e.preventDefault();
              if (dragged !== null) onMoveTo(dragged, item.id);
              setDragged(null);
            }}
            onDragEnd={() => setDragged(null)}
            onClick={() => onSelect(item.id)}
            onDoubleClick={() => onGoLive(item.id)}
            className={cn(
              "group flex cursor-pointer items-center gap-2 rounded-md border border-transparent px-1.5 py-1.5 text-sm hover:bg-accent/60",
              item.id === selected && "border-primary bg-accent",
              live && "bg-live/20 ring-1 ring-live",
            )}
          >
            <GripVertical className="size-3.5 shrink-0 cursor-grab opacity-0 group-hover:opacity-60" aria-hidden />
            <span className="w-5 shrink-0 text-right text-xs tabular-nums text-muted-foreground">{i + 1}</span>
            <Icon className="size-4 shrink-0 text-muted-foreground" aria-hidden />
            <span className="line-clamp-2 min-w-0 flex-1 break-words" title={item.title}>
              {item.title}
            </span>
            {live && (
              <span className="rounded-sm bg-live px-1 text-[10px] font-bold tracking-widest text-live-foreground">LIVE</span>
            )}
            <DropdownMenu.Root>
              <DropdownMenu.Trigger asChild>
                <button
                  type="button"
                  aria-label="Item menu"
                  className="inline-flex size-6 shrink-0 items-center justify-center rounded opacity-0 group-hover:opacity-100 hover:bg-secondary focus-visible:opacity-100 data-[state=open]:opacity-100"
                  onClick={(e) => e.stopPropagation()}
                  onDoubleClick={(e) => e.stopPropagation()}
                >
                  <MoreHorizontal className="size-4" aria-hidden />
                </button>
              </DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <DropdownMenu.Content align="end" className="z-50 min-w-40 rounded-md border bg-popover p-1 text-popover-foreground shadow-lg">
                  <DropdownMenu.Item className={menuItem} onSelect={() => onGoLive(item.id)}>
                    Go live
                  </DropdownMenu.Item>
                  <DropdownMenu.Item className={menuItem} onSelect={() => onMoveBy(item.id, -1)}>
                    Move up
                  </DropdownMenu.Item>
                  <DropdownMenu.Item className={menuItem} onSelect={() => onMoveBy(item.id, 1)}>
                    Move down
                  </DropdownMenu.Item>
                  <DropdownMenu.Separator className="my-1 h-px bg-border" />
                  <DropdownMenu.Item className={menuItem} onSelect={() => onRemove(item.id)}>
                    Remove
                  </DropdownMenu.Item>
                </DropdownMenu.Content>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
          </li>
        );
      })}
    </ol>
  );
}

const ADD_BUTTONS: readonly { kind: ItemKind; label: string }[] = [
  { kind: "scripture", label: "Reading" },
  { kind: "text", label: "Text" },
  { kind: "sermon", label: "Sermon" },
  { kind: "logo", label: "Logo" },
  { kind: "blank", label: "Blackout" },
  { kind: "song", label: "Song" },
  { kind: "video", label: "Video" },
  { kind: "audio", label: "Audio" },
];

export function AddButtons({ onAdd }: { onAdd: (kind: ItemKind) => void }) {
  return (
    <section aria-label="Add to the service" className="flex flex-col gap-1.5">
      <h3 className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">Add to the service</h3>
      <div className="grid grid-cols-3 gap-1.5">
        {ADD_BUTTONS.map(({ kind, label }) => {
          const Icon = KIND_ICONS[kind];
          return (
            <button
              key={kind}
              type="button"
              onClick={() => onAdd(kind)}
              className="inline-flex items-center justify-center gap-1.5 rounded-md border bg-secondary px-2 py-1.5 text-sm text-secondary-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2"
            >
              <Icon className="size-3.5" aria-hidden />
              {label}
            </button>
          );
        })}
      </div>
    </section>
  );
}
