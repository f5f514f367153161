// The Look tab: the projector's base look (background, dimming, lettering,
// text size, church name, corner marks) and the verse slides' settings,
// beside a live projector preview and three still samples.
import { Accordion } from "radix-ui";
import type { ReactNode } from "react";
import { defaultLook, type Theme } from "../../shared/look";
import type { Slide } from "../../shared/slide";
import { SlideView } from "../../shared/SlideView";
import type { TranslationLabelMode, VersesPerSlide } from "../storage";
import { buttonSecondary, fieldClass } from "../ui";
import { BackgroundPicker, type PickerDeps } from "./BackgroundPicker";
import { Choice, CornerEditor, RangeSlider } from "./CornerEditor";
import { CHURCH_NAME_PLACEHOLDER, GRADIENT_PRESETS, overlayPercent, PURE_WHITE, scalePercent, WARM_WHITE } from "./look";

export interface LookPageProps extends PickerDeps {
  look: Theme;
  setLook: (look: Theme) => void;
  liveSlide: Slide | null;
  setStatus: (text: string) => void;
  labelMode: TranslationLabelMode;
  setLabelMode: (mode: TranslationLabelMode) => void;
  perSlide: VersesPerSlide;
  setPerSlide: (v: VersesPerSlide) => void;
}

const SAMPLE_VERSE: Slide = {
  kind: "verse",
  title: "John 3:16",
  body: "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.",
  sub: "KJV",
};
const SAMPLE_SONG: Slide = {
  kind: "text",
  title: "",
  body: "Amazing grace, how sweet the sound\nThat saved a wretch like me\nI once was lost, but now am found",
  sub: "Amazing Grace",
};
const SAMPLE_LOGO: Slide = { kind: "logo", title: "", body: "", sub: "" };
const SAMPLE_NOTICE: Slide = { kind: "text", title: "Announcements", body: "Youth meeting on Friday at 7 pm", sub: "" };

function Section({ value, title, children }: { value: string; title: string; children: ReactNode }) {
  return (
    <Accordion.Item value={value} className="border-b">
      <Accordion.Header>
        <Accordion.Trigger className="w-full py-2 text-left text-sm font-semibold">{title}</Accordion.Trigger>
      </Accordion.Header>
      <Accordion.Content className="flex flex-col gap-3 pb-3">{children}</Accordion.Content>
    </Accordion.Item>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs font-medium">{label}</span>
      {children}
    </div>
  );
}

export function LookPage(props: LookPageProps) {
  const { look, setLook } = props;
  const live = props.liveSlide && props.liveSlide.kind !== "blank" ? props.liveSlide : SAMPLE_VERSE;
  return (
    <div className="look-page flex h-full min-h-0 gap-4 p-4">
      <div className="min-h-0 w-[380px] min-w-[320px] max-w-[420px] shrink-0 overflow-y-auto pr-1">
        <Accordion.Root type="multiple" defaultValue={["colour", "photos"]}>
          <Section value="colour" title="Background colour">
            <div className="grid grid-cols-6 gap-1.5">
              {GRADIENT_PRESETS.map((p) => (
                <button
                  key={p.name}
                  type="button"
                  title={p.name}
                  aria-label={p.name}
                  data-gradient={p.name}
                  aria-pressed={look.bgKind === "gradient" && look.gradient === p.css}
                  className={`aspect-video rounded ${look.bgKind === "gradient" && look.gradient === p.css ? "ring-2 ring-primary ring-offset-1 ring-offset-background" : ""}`}
                  style={{ background: p.css }}
                  onClick={() => setLook({ ...look, bgKind: "gradient", gradient: p.css })}
                />
              ))}
            </div>
            <p className="text-xs text-muted-foreground">
              To use your own pictures or videos, open &quot;Photos and motion&quot; below and choose My photos or My motion.
            </p>
          </Section>
          <Section value="photos" title="Photos and motion">
            <BackgroundPicker
              call={props.call}
              assetUrl={props.assetUrl}
              openFileDialog={props.openFileDialog}
              loadManifest={props.loadManifest}
              look={look}
              setLook={setLook}
              setStatus={props.setStatus}
            />
          </Section>
          <Section value="text" title="Text and dimming">
            <Field label={`Dim the background · ${overlayPercent(look.overlay)}%`}>
              <RangeSlider label="Dim the background" min={0} max={85} step={1} value={overlayPercent(look.overlay)} onChange={(v) => setLook({ ...look, overlay: v / 100 })} />
            </Field>
            <Field label={`Text size · ${scalePercent(look.textScale)}%`}>
              <RangeSlider label="Text size" min={60} max={220} step={5} value={scalePercent(look.textScale)} onChange={(v) => setLook({ ...look, textScale: v / 100 })} />
            </Field>
            <Field label="Translation on slides">
              <Choice
                label="Translation on slides"
                value={props.labelMode}
                options={[
                  { value: "abbrev", label: "Short (NLT)" },
                  { value: "name", label: "Full name" },
                ]}
                onChange={props.setLabelMode}
              />
            </Field>
            <Field label="Verses per slide">
              <Choice
                label="Verses per slide"
                value={props.perSlide}
                options={[
                  { value: "fit", label: "As many as fit" },
                  { value: "1", label: "1" },
                  { value: "2", label: "2" },
                  { value: "3", label: "3" },
                ]}
                onChange={props.setPerSlide}
              />
              <p className="text-xs text-muted-foreground">
                For ranges like John 3:16-17. &quot;As many as fit&quot; keeps short ranges on one slide and splits long passages.
              </p>
            </Field>
            <Field label="Lettering">
              <div className="flex flex-wrap items-center gap-2">
                <Choice
                  label="Lettering"
                  value={look.font}
                  options={[
                    { value: "serif", label: <span className="font-serif">Serif</span> },
                    { value: "sans", label: "Sans" },
                  ]}
                  onChange={(font) => setLook({ ...look, font })}
                />
                <Choice
                  label="Text colour"
                  value={look.textColor === PURE_WHITE ? "pure" : "warm"}
                  options={[
                    { value: "warm", label: "Warm white" },
                    { value: "pure", label: "Pure white" },
                  ]}
                  onChange={(v) => setLook({ ...look, textColor: v === "pure" ? PURE_WHITE : WARM_WHITE })}
                />
                <button type="button" className={buttonSecondary} onClick={() => setLook(defaultLook())}>
                  Reset
                </button>
              </div>
            </Field>
          </Section>
          <Section value="church" title="Church name and corner logos">
            <Field label="Church name">
              <input
                className={fieldClass}
                aria-label="Church name"
                placeholder={CHURCH_NAME_PLACEHOLDER}
                value={look.churchName ?? ""}
                onChange={(e) => setLook({ ...look, churchName: e.target.value })}
              />
              <p className="text-xs text-muted-foreground">Shown on the Logo screen when it has no picture.</p>
            </Field>
            <CornerEditor look={look} setLook={setLook} />
          </Section>
        </Accordion.Root>
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-3 overflow-y-auto">
        <h3 className="text-sm font-semibold">Projector preview</h3>
        <div className="look-preview relative aspect-video w-full overflow-hidden rounded-lg bg-black ring-1 ring-border" data-look-preview>
          <SlideView slide={live} theme={look} />
        </div>
        <div className="grid grid-cols-3 gap-3">
          {[SAMPLE_SONG, SAMPLE_LOGO, SAMPLE_NOTICE].map((s, i) => (
            <div key={i} className="relative aspect-video overflow-hidden rounded-md bg-black ring-1 ring-border" data-look-sample={i}>
              <SlideView slide={s} theme={look} still />
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
