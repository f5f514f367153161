// The events the pages send one another (relayed by the native side to every
// page, the sender's included), with their payloads. Events that the native
// side raises are typed where they are heard.
import { emitEvent, listenEvent, type UnlistenFn } from "./bridge";
import type { Theme } from "./look";
import type { Slide } from "./slide";
import type { VideoSync } from "./slidelogic";

// Heard by the pages but raised only by the native side: a page that wants a
// slide shown calls `show_slide`, so the native side knows what is on screen.
export interface NativeEvents {
  // Broadcast by the native side whenever a slide is shown.
  slide: Slide;
}

export interface PageEvents {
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
type HeardEvents = PageEvents & NativeEvents;

export function listenPageEvent<E extends keyof HeardEvents>(
  event: E,
  handler: (payload: HeardEvents[E]) => void,
): Promise<UnlistenFn> {
  return listenEvent<HeardEvents[E]>(event, (record) => handler(record.payload));
}

export function emitPageEvent<E extends PageEventName>(
  event: E,
  ...payload: PageEvents[E] extends null ? [] : [PageEvents[E]]
): Promise<void> {
  return emitEvent(event, payload[0] ?? null);
}
