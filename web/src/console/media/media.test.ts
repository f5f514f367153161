import { describe, expect, it } from "vitest";
import type { MediaFolder, MediaItem } from "../../shared/types";
import { ALL, cardSub, importFolder, listedMedia } from "./media";

const folders: MediaFolder[] = [
  { id: "general-video", name: "General video", kind: "video" },
  { id: "worship-audio", name: "Worship audio", kind: "audio" },
];
const entry = (id: string, folder: string, added: number, channel?: string): MediaItem => ({
  id,
  folder,
  kind: "audio",
  title: id,
  file: `${id}.mp3`,
  added,
  path: `/m/${id}`,
  channel,
});

describe("media listing", () => {
  const media = [entry("old", "worship-audio", 1), entry("new", "general-video", 3), entry("mid", "worship-audio", 2)];
  it.each([
    [ALL, ["new", "mid", "old"]],
    ["worship-audio", ["mid", "old"]],
    ["nowhere", []],
  ])("folder %s lists newest first", (filter, ids) => {
    expect(listedMedia(media, filter).map((m) => m.id)).toEqual(ids);
  });

  it("names unknown folders by their id and adds the channel after a middle dot", () => {
    expect(cardSub(folders, entry("a", "worship-audio", 1, "Choir"))).toBe("Worship audio · Choir");
    expect(cardSub(folders, entry("a", "lost-folder", 1))).toBe("lost-folder");
  });

  it("files from this computer go to the folder on show, or the first folder", () => {
    expect(importFolder(folders, ALL)?.id).toBe("general-video");
    expect(importFolder(folders, "worship-audio")?.id).toBe("worship-audio");
    expect(importFolder([], ALL)).toBeNull();
  });
});
