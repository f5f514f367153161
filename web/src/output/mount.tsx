import { StrictMode } from "react";
import { createRoot, hydrateRoot, type Root, type RootOptions } from "react-dom/client";
import { identifyParams, OutputPage } from "./ProjectorPage";

// Puts the projector page in `root`. The page's HTML already holds the idle
// screen, exactly what the page draws first (firstFrame.test.tsx), so React
// takes that over as it stands: drawing it again would paint the whole
// projector once more while the program starts. An identification screen
// draws something else and replaces it.
export function mountOutputPage(root: HTMLElement, search: string, options?: RootOptions): Root {
  const page = (
    <StrictMode>
      <OutputPage search={search} />
    </StrictMode>
  );
  if (identifyParams(search) === null) return hydrateRoot(root, page, options);
  const fresh = createRoot(root, options);
  fresh.render(page);
  return fresh;
}
