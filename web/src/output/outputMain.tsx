import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { OutputPage } from "./ProjectorPage";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <OutputPage search={window.location.search} />
  </StrictMode>,
);
