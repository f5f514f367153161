import { ChoiceDialog, primaryButton, secondaryButton } from "./ChoiceDialog";
import { formatCountdown, type ListenControl } from "./session";

// "Still listening?": open while the Deepgram idle prompt counts down. The
// countdown moves with the console's once-a-second redraw.
export function StillListeningDialog({
  control,
  now,
}: {
  control: Pick<ListenControl, "idleDeadline" | "keepListening" | "stopListening">;
  now: number;
}) {
  const deadline = control.idleDeadline;
  const text =
    "Deepgram charges for every minute it listens. Listening stops in" +
    " " +
    formatCountdown((deadline ?? now) - now) +
    " unless you keep it going. The recording so far is saved either way.";
  return (
    <ChoiceDialog open={deadline !== null} onDismiss={() => control.keepListening()} title="Still listening?" text={text}>
      <div className="flex flex-col gap-2">
        <button type="button" className={primaryButton} onClick={() => control.keepListening()}>
          Keep listening
        </button>
        <button type="button" className={secondaryButton} onClick={() => void control.stopListening()}>
          Stop now
        </button>
      </div>
    </ChoiceDialog>
  );
}
