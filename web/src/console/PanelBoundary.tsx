// A fence around one tab or panel: a fault while drawing it shows in its
// place and goes to the log, and the rest of the console keeps working.
// Without it one bad record (a song from outside, say) blanks the whole
// console page, again after every restart.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { reportToLog } from "./host";

export interface PanelBoundaryProps {
  // What the operator calls this place, as in "The Songs panel could not be drawn".
  name: string;
  children?: ReactNode;
  // Where the fault goes; the page's log unless a test says otherwise.
  report?: (message: string) => void;
}

interface State {
  error: string | null;
}

const describe = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function drawFaultText(name: string, error: string): string {
  return `${name} could not be drawn: ${error}`;
}

export class PanelBoundary extends Component<PanelBoundaryProps, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: describe(error) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const where = (info.componentStack ?? "").trim().split("\n")[0]?.trim() ?? "";
    const message = `draw: ${drawFaultText(this.props.name, describe(error))}${where ? ` (${where})` : ""}`;
    (this.props.report ?? ((m: string) => reportToLog("error", m)))(message);
  }

  render() {
    const { error } = this.state;
    if (error === null) return this.props.children;
    return (
      <div role="alert" data-draw-fault={this.props.name} className="flex flex-col items-start gap-2 rounded-md border border-destructive/60 p-3 text-sm">
        <p className="text-destructive">{drawFaultText(this.props.name, error)}</p>
        <p className="text-xs text-muted-foreground">The rest of the console keeps working. The fault is in the log.</p>
        <button
          type="button"
          className="inline-flex h-7 items-center rounded-md border bg-secondary px-2 text-xs text-secondary-foreground hover:bg-accent focus-visible:outline-2"
          onClick={() => this.setState({ error: null })}
        >
          Try again
        </button>
      </div>
    );
  }
}
