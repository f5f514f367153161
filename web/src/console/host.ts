// The console page's own links to the native side: file dialogs, reports to
// the program's log, and command failures shown as toasts. The projector page
// installs none of this.
import { toast } from "sonner";
import { invokeCommand } from "../shared/bridge";
import { call, type ArgsParam, type CommandName } from "../shared/commands";

export type LogLevel = "error" | "warn" | "info";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title: string;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

// null when cancelled; a list only when `multiple` was asked for.
export function openFileDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invokeCommand<string | string[] | null>("plugin:dialog|open", { options });
}

export function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  return invokeCommand<string | null>("plugin:dialog|save", { options });
}

// What an open dialog answered, as a list: a single path is a list of one,
// a cancelled dialog an empty list.
export function chosenPaths(answer: string | string[] | null): string[] {
  if (answer === null) return [];
  return Array.isArray(answer) ? answer : [answer];
}

// The native side replaces the page's confirm with its own dialog, which
// answers later; this waits for the answer whichever kind is installed.
export async function confirmAction(message: string): Promise<boolean> {
  const answer = (window.confirm as (m: string) => boolean | Promise<boolean>)(message);
  return (await answer) === true;
}

// The native question box itself: true only when the user accepted.
export async function confirmDialog(message: string): Promise<boolean> {
  return (await invokeCommand<unknown>("plugin:dialog|confirm", { message })) === true;
}

// The native message box; answers when the native side has shown it.
export async function messageDialog(message: string): Promise<void> {
  await invokeCommand("plugin:dialog|message", { message });
}

// Never raises and never reports its own failure, so reporting cannot loop.
export function reportToLog(level: LogLevel, message: string): void {
  call("log_event", { level, message }).catch(() => {});
}

export function describeError(value: unknown): string {
  if (value instanceof Error) {
    return value.stack ? `${value.message}\n${value.stack}` : value.message;
  }
  if (typeof value === "string") return value;
  try {
    return String(JSON.stringify(value));
  } catch {
    return String(value);
  }
}

// Calls a command without waiting; a failure shows the native message in an
// error toast (and so in the log).
export function runCommandOrToast<N extends CommandName>(name: N, ...args: ArgsParam<N>): void {
  call(name, ...args).catch((e: unknown) => {
    toast.error(String(e));
  });
}

type ToastFn = (message: unknown, data?: unknown) => string | number;
interface ToastApi {
  error: ToastFn;
  warning: ToastFn;
}

let installed: (() => void) | null = null;

// Run once before the console is first drawn: uncaught errors, unhandled
// rejections and error and warning toasts all reach the program's log.
// Returns the function that takes it all back (for tests).
export function installErrorReporting(target: ToastApi = toast as unknown as ToastApi): () => void {
  if (installed) return installed;

  const onError = (ev: ErrorEvent) => {
    const what = describeError(ev.error ?? ev.message);
    reportToLog("error", `${what} (${ev.filename}:${ev.lineno})`);
  };
  const onRejection = (ev: PromiseRejectionEvent) => {
    reportToLog("error", `unhandled: ${describeError(ev.reason)}`);
  };
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);

  const { error, warning } = target;
  target.error = (message, data) => {
    reportToLog("error", String(message));
    return error(message, data);
  };
  target.warning = (message, data) => {
    reportToLog("warn", String(message));
    return warning(message, data);
  };

  installed = () => {
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
    target.error = error;
    target.warning = warning;
    installed = null;
  };
  return installed;
}
