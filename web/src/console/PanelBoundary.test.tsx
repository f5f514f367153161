import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Song } from "./service/library";
import { PanelBoundary } from "./PanelBoundary";
import { SongsPanel } from "./songs/SongsPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("PanelBoundary", () => {
  it("a song without sections breaks only the Songs panel: the fault shows in its place, goes to the log, and the rest draws", async () => {
    // React reports a caught fault on the console as well; that is not this test's concern.
    vi.spyOn(console, "error").mockImplementation(() => {});
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    const reports: string[] = [];
    const songs = [{ id: "s", title: "From a service" } as unknown as Song];
    const panel = (search: string) => (
      <div>
        <p>Live preview</p>
        <PanelBoundary name="The Songs panel" report={(m) => reports.push(m)}>
          <SongsPanel
            songs={songs}
            edit={null}
            setEdit={() => {}}
            onSave={() => {}}
            onAdd={() => {}}
            onImport={() => {}}
            searchRef={{ current: null }}
            onEditSong={() => {}}
          />
        </PanelBoundary>
        <p key={search}>Transcript</p>
      </div>
    );
    await act(async () => root.render(panel("")));
    const search = host.querySelector<HTMLInputElement>('input[type="search"]');
    expect(search).not.toBeNull();
    // A search that does not match the title looks into the missing sections.
    await act(async () => {
      Reflect.set(HTMLInputElement.prototype, "value", "grace", search);
      search?.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const alert = host.querySelector('[role="alert"]');
    expect(alert?.textContent).toMatch(/^The Songs panel could not be drawn: /);
    expect(host.textContent).toContain("Live preview");
    expect(host.textContent).toContain("Transcript");
    expect(reports).toHaveLength(1);
    expect(reports[0]).toMatch(/^draw: The Songs panel could not be drawn: /);
    await act(async () => root.unmount());
  });
});
