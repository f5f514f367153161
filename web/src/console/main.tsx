// The console page's entry: its styles, the stored mode and colour theme,
// its first frame, and then, once that frame is on screen, the console
// itself. Nothing here may load the shared module (React and the slides):
// that is what the first frame does not wait for.
import "../shared/slides.css";
import "./console.css";
import { afterFirstFrame } from "../boot/firstFrame";
import { CONSOLE_FIRST_FRAME } from "./firstFrame";
import { applyUiMode, applyUiTheme, keepAppliedTheme, loadUiMode, loadUiTheme } from "./settings/uiTheme";

// The stored console mode and colour theme, before anything is drawn in the
// wrong ones. Applying the mode also stores it under its current key.
applyUiMode(loadUiMode());
keepAppliedTheme(applyUiTheme(loadUiTheme()));
// A fixed text of our own: nothing from outside reaches it.
document.getElementById("root")!.innerHTML = CONSOLE_FIRST_FRAME;

afterFirstFrame(() => void import("./consoleMain"));
