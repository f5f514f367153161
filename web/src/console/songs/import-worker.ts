// The song-import worker of the console page (a module worker): unpacks and
// reads chosen song files away from the page's thread, one request at a time.
import { answerMessages, readFiles, type ImportMessage, type ImportRequest } from "./importJob";

declare const self: {
  postMessage(message: ImportMessage): void;
  onmessage: ((event: MessageEvent) => void) | null;
};

const canParseXml = typeof DOMParser !== "undefined";

self.onmessage = (event: MessageEvent) => {
  const { id, files } = event.data as ImportRequest;
  void readFiles(
    files.map((f) => ({ name: f.name, bytes: async () => new Uint8Array(await f.blob.arrayBuffer()) })),
    canParseXml,
  ).then((outcomes) => {
    for (const message of answerMessages(id, outcomes)) self.postMessage(message);
  });
};
