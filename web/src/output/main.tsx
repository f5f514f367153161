import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shared/slides.css";
import "./output.css";
import { IdentifyScreen, identifyParams, ProjectorPage } from "./ProjectorPage";

const identify = identifyParams(window.location.search);

createRoot(document.getElementById("root")!).render(
  <StrictMode>{identify ? <IdentifyScreen n={identify.n} name={identify.name} /> : <ProjectorPage />}</StrictMode>,
);
