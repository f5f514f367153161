import { readStoredLook, type Theme } from "../shared/look";
import { KEY_OUTPUT_THEME, readJson } from "./storage";

// The stored base look laid over the default look.
export function readOutputTheme(): Theme {
  return readStoredLook(readJson(KEY_OUTPUT_THEME));
}
