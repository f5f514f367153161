import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shared/slides.css";
import "./console.css";
import { ConsoleApp } from "./ConsoleApp";
import { installErrorReporting } from "./host";
import { readUiMode } from "./storage";

// Before the first draw, so that nothing the console does goes unreported.
installErrorReporting();
// The stored console mode, before anything is drawn in the wrong one.
document.documentElement.classList.toggle("dark", readUiMode() === "dark");

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ConsoleApp />
  </StrictMode>,
);
