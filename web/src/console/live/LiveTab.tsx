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
  return (
    <div
      className="grid h-full min-h-0 gap-4 overflow-auto p-4"
      style={{ gridTemplateColumns: "minmax(260px, 1fr) minmax(420px, 2fr) minmax(260px, 1fr)" }}
    >
      <div className="flex min-h-0 flex-col gap-3">
        {transcript}
      </div>
      <div className="flex min-h-0 flex-col gap-3">
        {preview}
        {controls}
        {detected}
      </div>
      <div className="flex min-h-0 flex-col gap-3">
        {side}
      </div>
    </div>
  );
}
