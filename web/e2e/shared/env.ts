// Where page tests find the built pages and keep what they make. The build
// passes both; a run by hand names the pages folder itself.
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export function pagesDir(): string {
  const dist = process.env.KVR_WEB_DIST;
  if (!dist) {
    throw new Error("KVR_WEB_DIST must name the built pages folder (web/dist in a build tree)");
  }
  return resolve(dist);
}

// Screenshots, generated media and Playwright's own results.
export function outDir(name: string): string {
  return resolve(process.env.KVR_E2E_OUT ?? join(tmpdir(), `kelvara-${name}`));
}
