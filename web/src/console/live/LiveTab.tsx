// The Live tab: transcript on the left; the screen, its controls and the
// detected verses in the middle; finding, translations, recent verses and
// notes on the right.
import type { ReactNode } from "react";

export interface LiveTabProps {
  transcript: ReactNode;
  preview: ReactNode;
  controls: ReactNode;
  detected: ReactNode;
  side: ReactNode;
}

export function LiveTab({ transcript, preview, controls, detected, side }: LiveTabProps) {
  // One row as tall as the tab: a long queue or list scrolls inside its own
  // column, and the screen's preview and controls never scroll away. The
  // scrolling columns keep a few pixels of room so that rings and focus
  // outlines at their edges are not clipped.
  return (
    <div
      className="grid h-full min-h-0 gap-4 overflow-auto p-4"
      style={{
        gridTemplateColumns: "minmax(260px, 1fr) minmax(420px, 2fr) minmax(260px, 1fr)",
        gridTemplateRows: "minmax(0, 1fr)",
      }}
    >
      <div className="flex min-h-0 flex-col gap-3">
        {transcript}
      </div>
      <div className="-m-1 flex min-h-0 flex-col gap-3 overflow-y-auto p-1">
        <div className="shrink-0">{preview}</div>
        <div className="shrink-0">{controls}</div>
        {detected}
      </div>
      <div className="-m-1 flex min-h-0 flex-col gap-3 overflow-y-auto p-1">
        {side}
      </div>
    </div>
  );
}
