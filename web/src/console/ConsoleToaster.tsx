// The console's toasts. They are drawn in the console's own colours (mode
// and UI theme), never as a white card flashing in a dark hall, and they sit
// at the right of the status line under the header, where no control is:
// one at a time, at most two lines, so that it never reaches the buttons of
// the columns or the audio bar at the foot.
import { useSyncExternalStore, type CSSProperties } from "react";
import { Toaster } from "sonner";

function subscribeToMode(onChange: () => void): () => void {
  const watch = new MutationObserver(onChange);
  watch.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => watch.disconnect();
}

const isDark = () => document.documentElement.classList.contains("dark");

// A tint of the token `tone` over the popover colour, for the kind of message.
const tinted = (tone: string) => ({
  bg: `color-mix(in oklab, var(${tone}) 16%, var(--popover))`,
  border: `color-mix(in oklab, var(${tone}) 60%, var(--border))`,
});

const kinds = { success: tinted("--live"), error: tinted("--destructive"), warning: tinted("--warning"), info: tinted("--primary") };

const COLOURS = {
  "--normal-bg": "var(--popover)",
  "--normal-border": "var(--border)",
  "--normal-text": "var(--popover-foreground)",
  ...Object.fromEntries(
    Object.entries(kinds).flatMap(([kind, c]) => [
      [`--${kind}-bg`, c.bg],
      [`--${kind}-border`, c.border],
      [`--${kind}-text`, "var(--popover-foreground)"],
    ]),
  ),
  "--width": "420px",
} as CSSProperties;

// The header's height plus a small gap: the toast's top edge is on the status line.
export const TOAST_TOP = 58;

export function ConsoleToaster() {
  const dark = useSyncExternalStore(subscribeToMode, isDark);
  return (
    <Toaster
      theme={dark ? "dark" : "light"}
      position="top-right"
      offset={{ top: TOAST_TOP, right: 16 }}
      visibleToasts={1}
      richColors
      closeButton
      style={COLOURS}
      // At most two lines (46 px with the padding): the band between the
      // header and the top of the columns. The log keeps every message whole.
      toastOptions={{ style: { padding: "5px 12px", fontSize: "13px", lineHeight: "16px" }, classNames: { title: "line-clamp-2" } }}
    />
  );
}
