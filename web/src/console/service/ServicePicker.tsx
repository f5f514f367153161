// The service select with its "New service" and "Duplicate" buttons, and the
// export and import menu.
import { DropdownMenu } from "radix-ui";
import { CopyPlus, FileDown, Plus } from "lucide-react";
import type { Agenda } from "./library";
import { cn } from "../cn";

export const iconButton =
  "inline-flex size-8 shrink-0 items-center justify-center rounded-md border bg-secondary text-secondary-foreground hover:bg-accent hover:text-accent-foreground disabled:opacity-40 focus-visible:outline-2";

export const menuItem =
  "flex cursor-default select-none items-center gap-3 rounded-sm px-2 py-1.5 text-sm outline-none " +
  "data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground";

export const selectClass =
  "h-8 min-w-0 rounded-md border bg-background px-2 text-sm text-foreground focus-visible:outline-2";

export function ServiceSelect({
  agendas,
  openId,
  onOpen,
  className,
}: {
  agendas: readonly Agenda[];
  openId: string | null;
  onOpen: (id: string) => void;
  className?: string;
}) {
  const value = openId !== null && agendas.some((a) => a.id === openId) ? openId : "";
  return (
    <select
      aria-label="Open a service…"
      className={cn(selectClass, className)}
      value={value}
      onChange={(e) => {
        if (e.target.value !== "") onOpen(e.target.value);
      }}
    >
      <option value="" disabled>
        Open a service…
      </option>
      {agendas.map((a) => (
        <option key={a.id} value={a.id}>
          {a.name}
        </option>
      ))}
    </select>
  );
}

export interface ServicePickerProps {
  agendas: readonly Agenda[];
  openId: string | null;
  onOpen: (id: string) => void;
  onNew: () => void;
  onDuplicate: () => void;
}

export function ServicePicker({ agendas, openId, onOpen, onNew, onDuplicate }: ServicePickerProps) {
  return (
    <div className="flex items-center gap-1.5">
      <ServiceSelect agendas={agendas} openId={openId} onOpen={onOpen} className="flex-1" />
      <button type="button" className={iconButton} title="New service" aria-label="New service" onClick={onNew}>
        <Plus className="size-4" aria-hidden />
      </button>
      <button
        type="button"
        className={iconButton}
        title="Duplicate for next week"
        aria-label="Duplicate for next week"
        onClick={onDuplicate}
      >
        <CopyPlus className="size-4" aria-hidden />
      </button>
    </div>
  );
}

export function ExportMenu({ onExport, onImport }: { onExport: (bundle: boolean) => void; onImport: () => void }) {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button
          type="button"
          className={iconButton}
          title="Export or import a service"
          aria-label="Export or import a service"
        >
          <FileDown className="size-4" aria-hidden />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="start"
          sideOffset={6}
          className="z-50 min-w-64 rounded-md border bg-popover p-1 text-popover-foreground shadow-lg"
        >
          <DropdownMenu.Item className={menuItem} onSelect={() => onExport(false)}>
            Export for this computer
          </DropdownMenu.Item>
          <DropdownMenu.Item className={menuItem} onSelect={() => onExport(true)}>
            Export bundle for another computer
          </DropdownMenu.Item>
          <DropdownMenu.Separator className="my-1 h-px bg-border" />
          <DropdownMenu.Item className={menuItem} onSelect={onImport}>
            Import a service…
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
