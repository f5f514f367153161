// The AI request against the real command layer: the page's llm_complete
// goes through the bridge to the native client, which sends it to a fake AI
// service on this computer; the reply, or the service's refusal, comes back
// to the page as text.
import type { Page } from "@playwright/test";
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { WithIpc } from "../shared/page-ipc";
import { expect, test } from "./fixtures";

function invokeIn(page: Page, cmd: string, args: Record<string, unknown> = {}) {
  return page.evaluate(
    async ([c, a]) => {
      try {
        return { value: await (window as unknown as WithIpc).__KVR_IPC__.invoke(c, a) };
      } catch (e) {
        return { error: e };
      }
    },
    [cmd, args] as const,
  );
}

interface Seen {
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
}

async function fakeService(answer: (seen: Seen) => { status: number; body: string }) {
  const seen: Seen[] = [];
  const server: Server = createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (c: string) => (body += c));
    req.on("end", () => {
      const s = { url: req.url ?? "", headers: req.headers, body };
      seen.push(s);
      const a = answer(s);
      res.writeHead(a.status, { "content-type": "application/json" }).end(a.body);
    });
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address() as AddressInfo;
  return { seen, base: `http://127.0.0.1:${port}/v1`, close: () => new Promise((ok) => server.close(ok)) };
}

const KEY = "sk-e2e-0123456789";

test("llm_complete reaches a local AI service and answers its reply as text", async ({ openWindow }) => {
  const svc = await fakeService((s) =>
    s.headers.authorization === `Bearer ${KEY}`
      ? { status: 200, body: JSON.stringify({ choices: [{ message: { content: ' {"title": "T", "points": []} ' } }] }) }
      : { status: 401, body: JSON.stringify({ error: { message: `wrong key ${String(s.headers.authorization)}` } }) },
  );
  const page = await openWindow("console");
  try {
    const off = await invokeIn(page, "set_llm_settings", { enabled: false, protocol: "openai", baseUrl: "", model: "" });
    expect(off).toEqual({ value: null });
    expect(await invokeIn(page, "llm_complete", { system: "s", user: "u" })).toEqual({
      error: "AI summary is off. Turn it on in Settings.",
    });

    const on = { enabled: true, protocol: "openai", baseUrl: svc.base, model: "llama3.2", apiKey: KEY };
    expect(await invokeIn(page, "set_llm_settings", on)).toEqual({ value: null });
    const r = await invokeIn(page, "llm_complete", { system: "S", user: "U", maxTokens: 4000, json: true });
    expect(r).toEqual({ value: ' {"title": "T", "points": []} ' });
    expect(svc.seen).toHaveLength(1);
    expect(svc.seen[0].url).toBe("/v1/chat/completions");
    expect(svc.seen[0].headers["content-type"]).toBe("application/json");
    expect(svc.seen[0].body).toBe(
      '{"max_tokens":4000,"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],"model":"llama3.2"}',
    );

    // A wrong key: refused at once, and the key the service echoes is not shown.
    expect(await invokeIn(page, "set_llm_settings", { ...on, apiKey: "sk-other-key" })).toEqual({ value: null });
    expect(await invokeIn(page, "llm_complete", { system: "S", user: "U" })).toEqual({
      error: "The service rejected the API key (401): wrong key Bearer [redacted]",
    });
    expect(svc.seen).toHaveLength(2);
  } finally {
    await invokeIn(page, "set_llm_settings", { enabled: false, protocol: "openai", baseUrl: "", model: "", apiKey: "" });
    await svc.close();
  }
});
