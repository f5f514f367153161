// The events the pages send one another (relayed by the native side to every
// page, the sender's included), with their payloads. Events that the native
// side raises are typed where they are heard.
import { emitEvent, listenEvent, type UnlistenFn } from "./bridge";
import type { Theme } from "./look";
import type { Slide } from "./slide";
import type { VideoSync } from "./slidelogic";

export interface PageEvents {
  // Broadcast by the native side whenever a slide is shown.
  slide: Slide;
  // The effective projector look, from the console.
  "output-theme": Theme;
  // The projector page, once it hears "slide" and "output-theme".
  "output-ready": null;
  // A key pressed in the projector window, by its DOM key name.
  "projector-key": string;
  // The console's video position while a video slide is on screen.
  "video-sync": VideoSync;
}

export type PageEventName = keyof PageEvents;

export function listenPageEvent<E extends PageEventName>(
  event: E,
  handler: (payload: PageEvents[E]) => void,
): Promise<UnlistenFn> {
  return listenEvent<PageEvents[E]>(event, (record) => handler(record.payload));
}

export function emitPageEvent<E extends PageEventName>(
  event: E,
  ...payload: PageEvents[E] extends null ? [] : [PageEvents[E]]
): Promise<void> {
  return emitEvent(event, payload[0] ?? null);
}
