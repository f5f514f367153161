import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shared/slides.css";
import "./console.css";
import { ConsoleApp } from "./ConsoleApp";
import { installErrorReporting } from "./host";
import { applyUiMode, applyUiTheme, keepAppliedTheme, loadUiMode, loadUiTheme } from "./settings/uiTheme";

// Before the first draw, so that nothing the console does goes unreported.
installErrorReporting();
// The stored console mode and colour theme, before anything is drawn in the
// wrong ones. Applying the mode also stores it under its current key.
applyUiMode(loadUiMode());
keepAppliedTheme(applyUiTheme(loadUiTheme()));

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ConsoleApp />
  </StrictMode>,
);
