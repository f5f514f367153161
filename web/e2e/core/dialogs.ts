// The test host's file dialogs cancel; a road that needs a chosen file
// answers the dialog commands in the console page itself.
import type { BrowserContext, Page } from "@playwright/test";
import { pageIpcScript } from "../shared/page-ipc";
import { socketUrl, type CoreHost } from "./fixtures";

// Runs before the bridge script: the page's socket answers the dialog
// commands named in window.__dialogs itself and keeps each manifest sent
// for export in window.__exported.
function answerDialogsInPage(): void {
  const w = window as unknown as { __dialogs?: Record<string, unknown>; __exported?: string[]; WebSocket: typeof WebSocket };
  const Real = w.WebSocket;
  w.WebSocket = class extends Real {
    send(frame: string | ArrayBufferLike | Blob | ArrayBufferView): void {
      if (typeof frame === "string") {
        const colon = frame.indexOf(":");
        const id = Number(frame.slice(0, colon));
        const msg = JSON.parse(frame.slice(colon + 1)) as { cmd: string; args: Record<string, unknown> };
        const answers = w.__dialogs ?? {};
        if (msg.cmd in answers) {
          const data = JSON.stringify({ reply: id, envelope: { ok: true, value: answers[msg.cmd] } });
          setTimeout(() => {
            this.onmessage?.(new MessageEvent("message", { data }));
          });
          return;
        }
        if (msg.cmd === "export_service") (w.__exported ??= []).push(String(msg.args.manifest));
      }
      super.send(frame);
    }
  };
}

// The console window, 1280×820, with its dialogs answered from window.__dialogs.
export async function openConsole(context: BrowserContext, origin: string, core: CoreHost, errors: string[]): Promise<Page> {
  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push(e.message));
  await page.addInitScript(answerDialogsInPage);
  // A first start with an empty library opens the setup wizard over the tabs.
  await page.addInitScript(() => localStorage.setItem("kvr-setup-done", "1"));
  await page.addInitScript({
    content: pageIpcScript({
      label: "console",
      pagesOrigin: origin,
      assetBase: core.assets,
      transport: { kind: "socket", url: socketUrl(core, "console") },
    }),
  });
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.goto(`${origin}/index.html`);
  return page;
}
