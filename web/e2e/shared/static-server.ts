// A small loopback file server for page tests: the built pages on one port,
// media fixtures on another. Media answers byte ranges (206), as the app's
// own asset server does, because video elements seek with them.
import { createReadStream } from "node:fs";
import { pipeline } from "node:stream";
import { realpath, stat } from "node:fs/promises";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, sep } from "node:path";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".webp": "image/webp",
  ".webm": "video/webm",
  ".mp4": "video/mp4",
  ".wav": "audio/wav",
  ".mp3": "audio/mpeg",
  ".woff2": "font/woff2",
  ".wasm": "application/wasm",
};

export interface Request {
  path: string;
  range: string | null;
  status: number;
}

export interface StaticServer {
  readonly origin: string;
  // Every request answered so far, in order.
  readonly requests: Request[];
  close(): Promise<void>;
}

export interface StaticServerOptions {
  // Maps the request path to a file, or null for 404. Must not leave the
  // folders it serves: the result is checked against `roots` after links
  // are resolved.
  resolve(urlPath: string): string | null;
  roots: string[];
  headers?: Record<string, string>;
  // Headers of a file answer, by its content type.
  headersFor?(type: string): Record<string, string>;
}

// The byte range a Range header asks for, or "bad" when it cannot be met.
export function parseRange(header: string, size: number): { start: number; end: number } | "bad" {
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m || (m[1] === "" && m[2] === "")) return "bad";
  let start: number;
  let end: number;
  if (m[1] === "") {
    const suffix = Number(m[2]);
    if (suffix === 0) return "bad";
    start = Math.max(0, size - suffix);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === "" ? size - 1 : Math.min(Number(m[2]), size - 1);
  }
  if (start >= size || start > end) return "bad";
  return { start, end };
}

async function inside(file: string, roots: string[]): Promise<string | null> {
  try {
    const real = await realpath(file);
    for (const root of roots) {
      const r = await realpath(root);
      if (real === r || real.startsWith(r + sep)) return real;
    }
  } catch {
    // missing file
  }
  return null;
}

async function answer(opts: StaticServerOptions, req: IncomingMessage, res: ServerResponse): Promise<number> {
  for (const [k, v] of Object.entries(opts.headers ?? {})) res.setHeader(k, v);
  if (req.method !== "GET" && req.method !== "HEAD") {
    res.writeHead(405).end();
    return 405;
  }
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  const candidate = opts.resolve(url.pathname);
  const file = candidate === null ? null : await inside(candidate, opts.roots);
  const info = file === null ? null : await stat(file).catch(() => null);
  if (file === null || info === null || !info.isFile()) {
    res.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
    return 404;
  }
  const type = TYPES[extname(file).toLowerCase()] ?? "application/octet-stream";
  for (const [k, v] of Object.entries(opts.headersFor?.(type) ?? {})) res.setHeader(k, v);
  const size = info.size;
  res.setHeader("Accept-Ranges", "bytes");
  res.setHeader("Content-Type", type);
  res.setHeader("Cache-Control", "no-store");
  const header = req.headers.range;
  if (header) {
    const range = parseRange(header, size);
    if (range === "bad") {
      res.writeHead(416, { "Content-Range": `bytes */${size}` }).end();
      return 416;
    }
    res.writeHead(206, {
      "Content-Range": `bytes ${range.start}-${range.end}/${size}`,
      "Content-Length": String(range.end - range.start + 1),
    });
    if (req.method === "HEAD") res.end();
    else pipeline(createReadStream(file, { start: range.start, end: range.end }), res, () => {});
    return 206;
  }
  res.writeHead(200, { "Content-Length": String(size) });
  if (req.method === "HEAD") res.end();
  else pipeline(createReadStream(file), res, () => {});
  return 200;
}

export async function startStaticServer(opts: StaticServerOptions): Promise<StaticServer> {
  const requests: Request[] = [];
  const server: Server = createServer((req, res) => {
    answer(opts, req, res).then(
      (status) => requests.push({ path: req.url ?? "", range: req.headers.range ?? null, status }),
      () => {
        if (!res.headersSent) res.writeHead(500);
        res.end();
      },
    );
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve());
  });
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// The built pages: "/x" is dist/x, "/" is nothing (each page is named). The
// pages get the policy the app serves them with, so an inline script that
// would be refused there is refused here too.
export function startPagesServer(dist: string): Promise<StaticServer> {
  return startStaticServer({
    roots: [dist],
    resolve: (p) => {
      let decoded: string;
      try {
        decoded = decodeURIComponent(p);
      } catch {
        return null;
      }
      if (decoded.includes("\0") || decoded.split("/").includes("..")) return null;
      return join(dist, decoded);
    },
    // Pages get the page policy; scripts the worker policy, which binds a
    // script only when it runs as a worker (the embedding worker).
    headersFor: (type): Record<string, string> => {
      if (type.startsWith("text/html")) return { "Content-Security-Policy": PAGE_POLICY };
      if (type.startsWith("text/javascript")) return { "Content-Security-Policy": WORKER_POLICY };
      return {};
    },
  });
}

export const PAGE_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob: http://127.0.0.1:* https://images.pexels.com https://i.ytimg.com; " +
  "media-src 'self' blob: http://127.0.0.1:* https://*.googlevideo.com https://tervinmusic.com https://*.tervinmusic.com; " +
  "font-src 'self' data:; connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:* https://tweakcn.com; worker-src 'self' blob:; " +
  "frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

// The app's worker policy, with loopback servers standing in for the model host.
export const WORKER_POLICY =
  "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; " +
  "connect-src 'self' https://huggingface.co https://*.huggingface.co https://*.hf.co http://127.0.0.1:*";

// The stand-in for the app's asset server: "/<secret>/<encoded absolute
// path>", served only for files under `roots`.
export function startMediaServer(roots: string[], secret: string): Promise<StaticServer> {
  return startStaticServer({
    roots,
    resolve: (p) => {
      const m = /^\/([^/]+)\/(.+)$/.exec(p);
      if (!m || m[1] !== secret) return null;
      let decoded: string;
      try {
        decoded = decodeURIComponent(m[2]);
      } catch {
        return null;
      }
      return decoded.startsWith("/") && !decoded.includes("\0") ? decoded : null;
    },
  });
}
