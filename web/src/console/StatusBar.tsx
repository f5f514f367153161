// The one line under the header: the last message set, or a hint.
import { statusLine, type TabId } from "./tabs";

export function StatusBar({ status, tab }: { status: string; tab: TabId }) {
  return (
    <div
      role="status"
      data-hint={status === "" ? "true" : "false"}
      className="h-8 shrink-0 truncate border-b bg-background px-4 text-[13px] leading-8 data-[hint=true]:text-muted-foreground"
    >
      {statusLine(status, tab)}
    </div>
  );
}
