// Subscriptions and page events with their payloads, as the events table
// (native/events.json, generated into src/generated/events.ts) types them:
// the native side's events and the ones the pages send one another (relayed
// by the native side to every page, the sender's included).
import { emitEvent, listenEvent, type EventName, type EventPayloads, type PageEventName, type UnlistenFn } from "./bridge";

export function listenPageEvent<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): Promise<UnlistenFn> {
  return listenEvent(event, (record) => handler(record.payload));
}

export function emitPageEvent<E extends PageEventName>(
  event: E,
  ...payload: EventPayloads[E] extends null ? [] : [EventPayloads[E]]
): Promise<void> {
  return emitEvent(event, payload[0]);
}
