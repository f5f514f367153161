// "App look (this console)": dark mode, the built-in and saved colour
// themes, and importing a theme from the editor site. Every change is
// applied and stored at once, so the card reads its state from storage
// whenever it is shown.
import { ExternalLink, X } from "lucide-react";
import { Switch } from "radix-ui";
import { useState } from "react";
import { toast } from "sonner";
import type { CallFn } from "../seams";
import { cn } from "../cn";
import { buttonPrimary, buttonSecondary, Card, fieldClass, Hint } from "../ui";
import {
  addUserUiTheme,
  applyUiMode,
  applyUiTheme,
  BUILT_IN_THEMES,
  importName,
  importUiTheme,
  loadUiMode,
  loadUiTheme,
  loadUserUiThemes,
  removeUserUiTheme,
  swatchColours,
  THEME_EDITOR_URL,
  type FetchFn,
  type UiTheme,
} from "./uiTheme";

export function ThemeSwatch({ theme }: { theme: UiTheme }) {
  const colours = swatchColours(theme);
  if (colours.length === 0) return null;
  return (
    <span className="inline-flex" aria-hidden>
      {colours.map((c, i) => (
        <span key={i} className={cn("size-3 rounded-full border border-black/40", i > 0 && "-ml-1")} style={{ background: c }} />
      ))}
    </span>
  );
}

const chip = (active: boolean) =>
  cn(buttonSecondary, "gap-2 px-2.5 py-1", active && "border-primary ring-2 ring-primary/60");

export function AppLookCard({ call, fetchFn = (url) => fetch(url) }: { call: CallFn; fetchFn?: FetchFn }) {
  const [mode, setMode] = useState(loadUiMode);
  const [applied, setApplied] = useState(loadUiTheme);
  const [saved, setSaved] = useState(loadUserUiThemes);
  const [text, setText] = useState("");
  const [name, setName] = useState("");

  const apply = (theme: UiTheme) => setApplied(applyUiTheme(theme));
  const saveAndApply = async () => {
    try {
      const imported = await importUiTheme(text, fetchFn);
      const { theme, list } = addUserUiTheme({ ...imported, name: importName(name, imported, saved) });
      setSaved(list);
      apply(theme);
      setText("");
      setName("");
      toast.success(`Saved and applied: ${theme.name}`);
    } catch (e) {
      toast.error(e instanceof Error ? e.message : String(e));
    }
  };
  const remove = (themeName: string) => {
    setSaved(removeUserUiTheme(themeName));
    if (applied.name === themeName) apply(BUILT_IN_THEMES[0]);
  };

  return (
    <Card title="App look (this console)">
      <label className="flex items-center gap-3 text-sm">
        <Switch.Root
          aria-label="Dark mode"
          checked={mode === "dark"}
          onCheckedChange={(on) => {
            const next = on ? "dark" : "light";
            applyUiMode(next);
            setMode(next);
          }}
          className="relative h-5 w-9 shrink-0 rounded-full bg-input data-[state=checked]:bg-primary focus-visible:outline-2"
        >
          <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-background shadow transition-transform data-[state=checked]:translate-x-[18px]" />
        </Switch.Root>
        Dark mode
      </label>
      <div className="flex flex-col gap-1.5">
        <span className="text-sm font-medium">Built in</span>
        <div className="flex flex-wrap gap-2">
          {BUILT_IN_THEMES.map((t) => (
            <button key={t.name} type="button" aria-pressed={applied.name === t.name} className={chip(applied.name === t.name)} onClick={() => apply(t)}>
              <ThemeSwatch theme={t} />
              {t.name}
            </button>
          ))}
        </div>
      </div>
      <div className="flex flex-col gap-1.5">
        <span className="text-sm font-medium">Your themes</span>
        {saved.length === 0 ? (
          <Hint>None yet. Themes you add below are kept here.</Hint>
        ) : (
          <div className="flex flex-wrap gap-2">
            {saved.map((t) => (
              <span key={t.name} className="inline-flex items-center gap-1">
                <button type="button" aria-pressed={applied.name === t.name} className={chip(applied.name === t.name)} onClick={() => apply(t)}>
                  <ThemeSwatch theme={t} />
                  {t.name}
                </button>
                <button
                  type="button"
                  title={`Remove ${t.name}`}
                  aria-label={`Remove ${t.name}`}
                  className="rounded-md p-1 text-muted-foreground hover:bg-accent hover:text-accent-foreground focus-visible:outline-2"
                  onClick={() => remove(t.name)}
                >
                  <X className="size-3.5" aria-hidden />
                </button>
              </span>
            ))}
          </div>
        )}
      </div>
      <textarea
        aria-label="Theme"
        rows={3}
        className={cn(fieldClass, "font-mono text-xs")}
        placeholder="Paste a theme link from tweakcn.com (https://tweakcn.com/themes/…) or the CSS from its Code panel"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="flex flex-wrap items-center gap-2">
        <input
          aria-label="Name (optional)"
          placeholder="Name (optional)"
          className={cn(fieldClass, "w-48 flex-none")}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <button type="button" className={buttonPrimary} disabled={text.trim() === ""} onClick={() => void saveAndApply()}>
          Save and apply
        </button>
        <button type="button" className={cn(buttonSecondary, "border-none bg-transparent underline-offset-2 hover:underline")} onClick={() => void call("open_url", { url: THEME_EDITOR_URL })}>
          <ExternalLink className="size-3.5" aria-hidden />
          Open tweakcn
        </button>
      </div>
    </Card>
  );
}
