import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shared/slides.css";
import "./output.css";
import { OutputPage } from "./ProjectorPage";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <OutputPage search={window.location.search} />
  </StrictMode>,
);
