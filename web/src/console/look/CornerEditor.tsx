// The four corner marks of the slides and the logo screen's picture.
import { ImageOff } from "lucide-react";
import { Slider, ToggleGroup } from "radix-ui";
import { useRef, type ReactNode } from "react";
import type { Corner, CornerKey, Theme } from "../../shared/look";
import { CORNER_KEYS, resolveCorners } from "../../shared/slidelogic";
import { buttonSecondary, fieldClass } from "../ui";
import { CORNER_LABELS, cornerSizeRange, withCorner } from "./look";
import { downscaleToPng } from "./picture";

const ACCEPT = "image/png,image/jpeg,image/svg+xml,image/webp";

// A button that opens a hidden chooser; the chosen file arrives as PNG data.
// The chooser is cleared after every choice so the same file can come again.
export function PictureButton({ label, onPicture, className }: { label: string; onPicture: (png: string) => void; className?: string }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" className={className ?? buttonSecondary} onClick={() => input.current?.click()}>
        {label}
      </button>
      <input
        ref={input}
        type="file"
        accept={ACCEPT}
        hidden
        data-picture-input={label}
        onChange={(e) => {
          const file = e.currentTarget.files?.[0];
          e.currentTarget.value = "";
          // A picture that cannot be decoded leaves the look as it is.
          if (file) downscaleToPng(file).then(onPicture, () => {});
        }}
      />
    </>
  );
}

export function Choice<T extends string>({
  value,
  options,
  onChange,
  label,
}: {
  value: T;
  options: { value: T; label: ReactNode }[];
  onChange: (v: T) => void;
  label: string;
}) {
  return (
    <ToggleGroup.Root
      type="single"
      aria-label={label}
      value={value}
      // Clicking the chosen entry again deselects it in the group: ignored,
      // so the choice stays as it was.
      onValueChange={(v) => v && v !== value && onChange(v as T)}
      className="inline-flex overflow-hidden rounded-md border"
    >
      {options.map((o) => (
        <ToggleGroup.Item
          key={o.value}
          value={o.value}
          className="px-2.5 py-1 text-xs data-[state=on]:bg-primary data-[state=on]:text-primary-foreground"
        >
          {o.label}
        </ToggleGroup.Item>
      ))}
    </ToggleGroup.Root>
  );
}

export function RangeSlider(props: { label: string; min: number; max: number; step: number; value: number; onChange: (v: number) => void }) {
  return (
    <Slider.Root
      className="relative flex h-5 w-full touch-none select-none items-center"
      min={props.min}
      max={props.max}
      step={props.step}
      value={[props.value]}
      onValueChange={([v]) => v !== undefined && props.onChange(v)}
    >
      <Slider.Track className="relative h-1 grow rounded-full bg-muted">
        <Slider.Range className="absolute h-full rounded-full bg-primary" />
      </Slider.Track>
      <Slider.Thumb aria-label={props.label} className="block size-4 rounded-full border bg-background shadow focus-visible:outline-2" />
    </Slider.Root>
  );
}

function CornerBox({ k, corner, set }: { k: CornerKey; corner: Corner; set: (c: Corner) => void }) {
  const kind = corner.kind;
  return (
    <div className="flex flex-col gap-1.5 rounded-md border p-2" data-corner={k}>
      <span className="text-xs font-medium">{CORNER_LABELS[k]}</span>
      <Choice
        label={CORNER_LABELS[k]}
        value={kind}
        options={[
          { value: "none", label: "None" },
          { value: "text", label: "Text" },
          { value: "image", label: "Logo" },
        ]}
        onChange={(v) => set({ ...corner, kind: v })}
      />
      {kind === "text" && (
        <input className={fieldClass} placeholder="e.g. Velmor Church" value={corner.text ?? ""} onChange={(e) => set({ ...corner, text: e.target.value })} />
      )}
      {kind === "image" && (
        <div className="flex items-center gap-2">
          {corner.image ? (
            <img src={corner.image} alt="" className="h-8 max-w-20 object-contain" />
          ) : (
            <span className="text-xs text-muted-foreground">No picture yet</span>
          )}
          <PictureButton label={corner.image ? "Change" : "Choose"} onPicture={(png) => set({ ...corner, image: png })} />
        </div>
      )}
      {(kind === "text" || kind === "image") && (
        <label className="flex items-center gap-2 text-xs">
          Size
          <RangeSlider
            label={`${CORNER_LABELS[k]} size`}
            step={1}
            min={cornerSizeRange(kind).min}
            max={cornerSizeRange(kind).max}
            value={cornerSizeRange(kind).shown(corner.size)}
            onChange={(v) => set({ ...corner, size: v })}
          />
        </label>
      )}
    </div>
  );
}

export function CornerEditor({ look, setLook }: { look: Theme; setLook: (t: Theme) => void }) {
  const corners = resolveCorners(look);
  return (
    <div className="flex flex-col gap-2">
      <h4 className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">Corner logos</h4>
      <div className="grid grid-cols-2 gap-2">
        {CORNER_KEYS.map((k) => (
          <CornerBox key={k} k={k} corner={corners[k] ?? { kind: "none" }} set={(c) => setLook(withCorner(look, k, c))} />
        ))}
      </div>
      <p className="text-xs text-muted-foreground">
        Shown on verses, lyrics, announcements and the summary. Use a PNG with a transparent background for logos.
      </p>
      <div className="flex items-center gap-2" data-logo-screen>
        <span className="text-xs font-medium">Logo screen</span>
        {look.logoImage && <img src={look.logoImage} alt="" className="h-8 max-w-20 object-contain" />}
        <PictureButton label={look.logoImage ? "Change picture" : "Use a picture"} onPicture={(png) => setLook({ ...look, logoImage: png })} />
        {look.logoImage && (
          <button
            type="button"
            className={buttonSecondary}
            title="Show the church name instead"
            aria-label="Show the church name instead"
            onClick={() => {
              const next = { ...look };
              delete next.logoImage;
              setLook(next);
            }}
          >
            <ImageOff className="size-4" aria-hidden />
          </button>
        )}
      </div>
    </div>
  );
}
