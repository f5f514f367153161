// The Media page's rules: which entries a folder shows and in what order,
// folder names, where added files go, and the lines under a card's title.
import type { MediaFolder, MediaItem } from "../../shared/types";

export const ALL = "all";
export const DEFAULT_TARGET = "general-video";
export const MEDIA_EXTENSIONS = ["mp3", "m4a", "aac", "wav", "ogg", "opus", "flac", "mp4", "m4v", "mov", "webm"];

// Newest first; "all" shows everything.
export function listedMedia(media: readonly MediaItem[], filter: string): MediaItem[] {
  return media.filter((m) => filter === ALL || m.folder === filter).sort((a, b) => b.added - a.added);
}

// An id the folder list does not know is shown as the id itself.
export function folderName(folders: readonly MediaFolder[], id: string): string {
  return folders.find((f) => f.id === id)?.name ?? id;
}

// Files from this computer go to the folder on show, or the first folder.
export function importFolder(folders: readonly MediaFolder[], filter: string): MediaFolder | null {
  if (filter !== ALL) return folders.find((f) => f.id === filter) ?? { id: filter, name: filter, kind: "video" };
  return folders[0] ?? null;
}

// The folder name, and " · " and the channel when there is one.
export function cardSub(folders: readonly MediaFolder[], item: Pick<MediaItem, "folder" | "channel">): string {
  const name = folderName(folders, item.folder);
  return item.channel ? `${name} · ${item.channel}` : name;
}
