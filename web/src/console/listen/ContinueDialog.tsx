import { ChoiceDialog, primaryButton, secondaryButton } from "./ChoiceDialog";
import { continueText, type ListenControl } from "./session";

// "Same service, or a new one?": open while the last recording is offered.
export function ContinueDialog({ control }: { control: Pick<ListenControl, "offer" | "startListening" | "dismissOffer"> }) {
  const offer = control.offer;
  return (
    <ChoiceDialog
      open={offer !== null}
      onDismiss={() => control.dismissOffer()}
      title="Same service, or a new one?"
      text={offer ? continueText(offer) : ""}
    >
      <div className="flex flex-col gap-2">
        <button type="button" className={primaryButton} onClick={() => offer && void control.startListening(offer.dir)}>
          Continue the same service
        </button>
        <button type="button" className={secondaryButton} onClick={() => void control.startListening(null)}>
          Start a new service
        </button>
      </div>
      <p className="text-xs text-muted-foreground">
        Continuing adds to the same recording, transcript and summary. A new service gets its own folder.
      </p>
    </ChoiceDialog>
  );
}
