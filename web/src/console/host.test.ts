import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { KvrIpc } from "../shared/bridge";
import {
  chosenPaths,
  confirmAction,
  describeError,
  installErrorReporting,
  openFileDialog,
  reportToLog,
  runCommandOrToast,
  saveFileDialog,
} from "./host";

type Answer = (args: Record<string, unknown>) => unknown;

// A native side that answers commands from a table and records every call.
function installFake(answers: Record<string, Answer> = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const fake: KvrIpc = {
    label: "console",
    transformCallback: () => 1,
    unregisterCallback: () => {},
    runCallback: () => {},
    convertFileSrc: (p) => p,
    invoke(cmd, args) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      const answer = answers[cmd];
      if (!answer) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(answer(a));
      } catch (e) {
        return Promise.reject(e);
      }
    },
  };
  window.__KVR_IPC__ = fake;
  return calls;
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const logLines = (calls: ReturnType<typeof installFake>) =>
  calls.filter((c) => c.cmd === "log_event").map((c) => c.args);

describe("describeError", () => {
  const withStack = new Error("boom");
  withStack.stack = "Error: boom\n    at f (main.js:1:2)";
  const noStack = new Error("quiet");
  noStack.stack = undefined;
  it.each<[string, unknown, string]>([
    ["an error with a stack", withStack, "boom\nError: boom\n    at f (main.js:1:2)"],
    ["an error without one", noStack, "quiet"],
    ["a string", "Verse not found", "Verse not found"],
    ["a plain object", { code: 7, why: "no" }, '{"code":7,"why":"no"}'],
    ["null", null, "null"],
    ["undefined", undefined, "undefined"],
  ])("%s", (_name, value, want) => {
    expect(describeError(value)).toBe(want);
  });

  it("survives a value that JSON cannot write", () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(describeError(loop)).toBe("[object Object]");
  });
});

describe("dialogs", () => {
  it("sends the options to the dialog facility and passes the answer back", async () => {
    const calls = installFake({
      "plugin:dialog|open": () => ["/a.mp4", "/b.mp4"],
      "plugin:dialog|save": () => null,
    });
    const filters = [{ name: "Video", extensions: ["mp4", "webm"] }];
    await expect(openFileDialog({ title: "Add media", multiple: true, filters })).resolves.toEqual(["/a.mp4", "/b.mp4"]);
    await expect(saveFileDialog({ title: "Export", defaultPath: "service.kvs", filters })).resolves.toBeNull();
    expect(calls).toEqual([
      { cmd: "plugin:dialog|open", args: { options: { title: "Add media", multiple: true, filters } } },
      { cmd: "plugin:dialog|save", args: { options: { title: "Export", defaultPath: "service.kvs", filters } } },
    ]);
  });

  it.each<[string | string[] | null, string[]]>([
    [null, []],
    ["/one.jpg", ["/one.jpg"]],
    [["/a", "/b"], ["/a", "/b"]],
  ])("chosenPaths(%j)", (answer, want) => {
    expect(chosenPaths(answer)).toEqual(want);
  });

  it.each([
    ["a native confirm that answers later", () => Promise.resolve(true), true],
    ["a native confirm declined", () => Promise.resolve(false), false],
    ["the web view's own confirm", () => true, true],
  ])("confirmAction waits for %s", async (_name, impl, want) => {
    const spy = vi.spyOn(window, "confirm").mockImplementation(impl as () => boolean);
    await expect(confirmAction("Delete it?")).resolves.toBe(want);
    expect(spy).toHaveBeenCalledWith("Delete it?");
    spy.mockRestore();
  });
});

describe("reporting", () => {
  let calls: ReturnType<typeof installFake>;
  let uninstall: () => void;
  let shown: unknown[];
  let fakeToast: { error: (m: unknown) => number; warning: (m: unknown) => number };

  beforeEach(() => {
    calls = installFake({ log_event: () => null, show_slide: () => ({}) });
    shown = [];
    fakeToast = {
      error: (m) => shown.push(["error", m]),
      warning: (m) => shown.push(["warning", m]),
    };
    uninstall = installErrorReporting(fakeToast);
  });
  afterEach(() => uninstall());

  it("swallows a failure of the log call itself", async () => {
    installFake({ log_event: () => Promise.reject("log is gone") });
    const seen: unknown[] = [];
    const onRejection = (e: PromiseRejectionEvent) => seen.push(e.reason);
    window.addEventListener("unhandledrejection", onRejection);
    reportToLog("info", "hello");
    await settle();
    window.removeEventListener("unhandledrejection", onRejection);
    expect(seen).toEqual([]);
  });

  it("logs error and warning toasts before showing them, not other kinds", async () => {
    fakeToast.error("Could not save");
    fakeToast.warning(42);
    await settle();
    expect(logLines(calls)).toEqual([
      { level: "error", message: "Could not save" },
      { level: "warn", message: "42" },
    ]);
    expect(shown).toEqual([
      ["error", "Could not save"],
      ["warning", 42],
    ]);
  });

  it("logs an uncaught error with its file and line", async () => {
    const error = new Error("bad");
    error.stack = undefined;
    window.dispatchEvent(new ErrorEvent("error", { error, message: "Uncaught Error: bad", filename: "/assets/main.js", lineno: 12 }));
    window.dispatchEvent(new ErrorEvent("error", { message: "Script error.", filename: "", lineno: 0 }));
    await settle();
    expect(logLines(calls)).toEqual([
      { level: "error", message: "bad (/assets/main.js:12)" },
      { level: "error", message: "Script error. (:0)" },
    ]);
  });

  it("logs an unhandled rejection of a plain object as its JSON", async () => {
    const ev = new Event("unhandledrejection") as PromiseRejectionEvent;
    Object.defineProperty(ev, "reason", { value: { code: 3 } });
    window.dispatchEvent(ev);
    await settle();
    expect(logLines(calls)).toEqual([{ level: "error", message: 'unhandled: {"code":3}' }]);
  });

  it("installs only once", async () => {
    expect(installErrorReporting(fakeToast)).toBe(uninstall);
    fakeToast.error("once");
    await settle();
    expect(logLines(calls)).toHaveLength(1);
  });
});

describe("runCommandOrToast", () => {
  it("shows the native message in one error toast and logs it exactly once", async () => {
    const calls = installFake({ log_event: () => null });
    const shown = vi.fn();
    const original = toast.error;
    toast.error = shown;
    const uninstall = installErrorReporting();
    try {
      runCommandOrToast("import_service", { path: "/x.kvrservice" });
      await settle();
      await settle();
      expect(shown).toHaveBeenCalledTimes(1);
      expect(shown.mock.calls[0][0]).toBe("Command import_service not found");
      expect(calls[0]).toEqual({ cmd: "import_service", args: { path: "/x.kvrservice" } });
      expect(logLines(calls)).toEqual([{ level: "error", message: "Command import_service not found" }]);
    } finally {
      uninstall();
      toast.error = original;
    }
  });

  it("shows nothing when the command succeeds", async () => {
    installFake({ reset_live: () => null });
    const shown = vi.spyOn(toast, "error");
    runCommandOrToast("reset_live");
    await settle();
    expect(shown).not.toHaveBeenCalled();
    shown.mockRestore();
  });
});
