// The header's projector menu: find the projector window, reload it, close
// it, or put it on a display. Every entry reports a failure as a toast.
import { ChevronDown, Monitor } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import { useState } from "react";
import { call } from "../shared/commands";
import type { DisplayInfo } from "../shared/types";
import { cn } from "./cn";
import { runCommandOrToast } from "./host";
import { bringBackTarget, displayEntryText, displaysFrom, projectorButton } from "./projectorMenu";

const itemClass =
  "flex cursor-default select-none items-center gap-3 rounded-sm px-2 py-1.5 text-sm outline-none " +
  "data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground";

function Hint({ children }: { children: string }) {
  return <span className="ml-auto pl-4 text-xs text-muted-foreground">{children}</span>;
}

export function ProjectorMenu({ open }: { open: boolean }) {
  // The last answer stays shown until the next one arrives.
  const [displays, setDisplays] = useState<DisplayInfo[]>([]);
  // While the menu is open the button has no tooltip: the pointer still
  // rests on it, and its tooltip would open over the menu's entries.
  const [menuOpen, setMenuOpen] = useState(false);
  const button = projectorButton(open);

  const onOpenChange = (isOpen: boolean) => {
    setMenuOpen(isOpen);
    if (!isOpen) return;
    call("list_displays").then(
      (list) => setDisplays(displaysFrom(list)),
      () => setDisplays([]),
    );
  };

  const bringBack = () => {
    const target = bringBackTarget(displays);
    if (!target) return;
    runCommandOrToast("projector_to_display", { index: target.index, name: target.name, fill: false });
  };

  return (
    <DropdownMenu.Root onOpenChange={onOpenChange}>
      <DropdownMenu.Trigger asChild>
        <button
          type="button"
          title={menuOpen ? undefined : button.title}
          data-projector-open={open ? "true" : "false"}
          className={cn(
            "inline-flex h-9 items-center gap-2 rounded-md border px-3 text-sm font-medium",
            "bg-secondary text-secondary-foreground hover:bg-accent hover:text-accent-foreground",
            !open && "animate-pulse border-destructive bg-destructive text-white hover:bg-destructive hover:text-white",
          )}
        >
          <Monitor className="size-4" aria-hidden />
          {button.label}
          <ChevronDown className="size-3.5 opacity-70" aria-hidden />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="end"
          sideOffset={6}
          className="z-50 min-w-72 rounded-md border bg-popover p-1 text-popover-foreground shadow-lg"
        >
          <DropdownMenu.Item className={itemClass} onSelect={() => runCommandOrToast("projector_show")}>
            {open ? "Bring to front" : "Open the projector"}
            <Hint>P</Hint>
          </DropdownMenu.Item>
          <DropdownMenu.Item className={itemClass} onSelect={() => runCommandOrToast("projector_reopen")}>
            Reload (if it looks stuck)
          </DropdownMenu.Item>
          {open && (
            <DropdownMenu.Item className={itemClass} onSelect={() => runCommandOrToast("projector_close")}>
              Close
            </DropdownMenu.Item>
          )}
          <DropdownMenu.Separator className="my-1 h-px bg-border" />
          <DropdownMenu.Label className="px-2 py-1 text-xs font-semibold uppercase tracking-wide text-muted-foreground">
            Fill a display
          </DropdownMenu.Label>
          {displays.map((d) => (
            <DropdownMenu.Item
              key={`${d.index}:${d.name}`}
              className={itemClass}
              onSelect={() => runCommandOrToast("projector_to_display", { index: d.index, name: d.name, fill: true })}
            >
              {displayEntryText(d)}
              {d.projector && <Hint>projector here</Hint>}
            </DropdownMenu.Item>
          ))}
          <DropdownMenu.Item className={itemClass} onSelect={() => runCommandOrToast("identify_displays")}>
            Which display is which? (numbers for 4 s, never over a filled projector)
          </DropdownMenu.Item>
          <DropdownMenu.Separator className="my-1 h-px bg-border" />
          <DropdownMenu.Item className={itemClass} onSelect={bringBack}>
            Bring back as a window on the main screen
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
