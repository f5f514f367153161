import type { ReactNode } from "react";
import { Dialog } from "radix-ui";

export const primaryButton =
  "w-full rounded-md bg-primary px-3.5 py-2 font-medium text-primary-foreground hover:opacity-90 focus-visible:outline-2";
export const secondaryButton =
  "w-full rounded-md border bg-secondary px-3.5 py-2 text-secondary-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2";

// A modal question of the listening control: a title, a sentence, the
// answers. Closing it any other way is the caller's onDismiss.
export function ChoiceDialog(props: {
  open: boolean;
  onDismiss: () => void;
  title: string;
  text: string;
  children: ReactNode;
}) {
  return (
    <Dialog.Root open={props.open} onOpenChange={(open) => !open && props.onDismiss()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content className="fixed left-1/2 top-1/2 z-50 flex w-[min(28rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg">
          <Dialog.Title className="text-lg font-semibold">{props.title}</Dialog.Title>
          <Dialog.Description className="text-sm text-muted-foreground">{props.text}</Dialog.Description>
          {props.children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
