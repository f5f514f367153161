// Names and notice of one imported translation, edited on a copy; Save
// sends the texts as typed, Remove takes the translation out.
import { Trash2 } from "lucide-react";
import { Dialog } from "radix-ui";
import { toast } from "sonner";
import type { TranslationInfo } from "../../shared/types";
import type { CallFn } from "../seams";
import { messageOf } from "../settings/settings";
import { cn } from "../cn";
import { buttonDestructive, buttonPrimary, buttonSecondary, fieldClass } from "../ui";
import { savedToast } from "./bibles";

export interface DetailsProps {
  call: CallFn;
  // The copy being edited, or null while closed.
  entry: TranslationInfo | null;
  onEdit: (next: TranslationInfo) => void;
  onClose: () => void;
  currentTranslation: string;
  setCurrentTranslation: (id: string) => void;
  refreshTranslations: () => Promise<void>;
}

type TextKey = "abbrev" | "name" | "edition" | "copyright";

const FIELDS: { key: TextKey; label: string; placeholder: string; lines?: number }[] = [
  { key: "abbrev", label: "Short name", placeholder: "NLT" },
  { key: "name", label: "Full name", placeholder: "New Living Translation" },
  { key: "edition", label: "Edition", placeholder: "2004, second edition 2015" },
  {
    key: "copyright",
    label: "Copyright notice",
    placeholder:
      "Scripture quotations are taken from the Holy Bible, New Living Translation, copyright © 1996, 2004, 2015 by Tyndale House Foundation. Used by permission.",
    lines: 4,
  },
];

// An example in an empty field must not pass for a value that is already
// filled in: dimmer and slanted.
const exampleField = cn(fieldClass, "placeholder:italic placeholder:text-muted-foreground/60");

export function TranslationDetailsDialog(props: DetailsProps) {
  const { call, entry } = props;

  const remove = async (t: TranslationInfo) => {
    try {
      await call("remove_translation", { id: t.id });
    } catch (e) {
      toast.error(messageOf(e));
      return;
    }
    toast.success(`Removed ${t.name}`);
    if (props.currentTranslation === t.id) props.setCurrentTranslation("kjv");
    props.onClose();
    await props.refreshTranslations();
  };
  const save = async (t: TranslationInfo) => {
    try {
      await call("update_translation_info", { id: t.id, name: t.name, abbrev: t.abbrev, edition: t.edition, copyright: t.copyright });
    } catch (e) {
      toast.error(messageOf(e));
      return;
    }
    toast.success(savedToast(t));
    props.onClose();
    await props.refreshTranslations();
  };

  return (
    <Dialog.Root open={entry !== null} onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content className="fixed left-1/2 top-1/2 z-50 flex w-[min(32rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg">
          <Dialog.Title className="text-lg font-semibold">Translation details</Dialog.Title>
          <Dialog.Description className="text-sm text-muted-foreground">
            How this translation is named on slides and in the Bibles list.
          </Dialog.Description>
          {entry && (
            <>
              {FIELDS.map((f) => (
                <label key={f.key} className="flex flex-col gap-1 text-sm">
                  <span className="font-medium">{f.label}</span>
                  {f.lines ? (
                    <textarea
                      rows={f.lines}
                      className={exampleField}
                      placeholder={f.placeholder}
                      value={entry[f.key]}
                      onChange={(e) => props.onEdit({ ...entry, [f.key]: e.target.value })}
                    />
                  ) : (
                    <input
                      className={exampleField}
                      placeholder={f.placeholder}
                      value={entry[f.key]}
                      onChange={(e) => props.onEdit({ ...entry, [f.key]: e.target.value })}
                    />
                  )}
                </label>
              ))}
              <div className="flex justify-between gap-2">
                <button type="button" className={buttonDestructive} onClick={() => void remove(entry)}>
                  <Trash2 className="size-4" aria-hidden />
                  Remove translation
                </button>
                <div className="flex gap-2">
                  <Dialog.Close asChild>
                    <button type="button" className={buttonSecondary}>
                      Cancel
                    </button>
                  </Dialog.Close>
                  <button type="button" className={buttonPrimary} onClick={() => void save(entry)}>
                    Save
                  </button>
                </div>
              </div>
            </>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
