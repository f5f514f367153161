// Slides and looks the page tests send, as the native side and the console
// would send them.
export interface SlideMsg {
  kind: string;
  title: string;
  body: string;
  sub: string;
}

export const DEFAULT_GRADIENT = "radial-gradient(120% 95% at 50% 0%, #24314e 0%, #101827 55%, #090d14 100%)";

// The look the console sends when nothing is stored.
export function defaultTheme(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    bgKind: "gradient",
    gradient: DEFAULT_GRADIENT,
    image: "",
    overlay: 0.45,
    textColor: "#f3ecdc",
    accent: "#e9c465",
    font: "serif",
    textScale: 1,
    ...extra,
  };
}

export const verse = (title: string, body: string, sub = "KJV"): SlideMsg => ({ kind: "verse", title, body, sub });

export const SHORT_VERSE = verse("John 11:35", "Jesus wept.");

export const JOHN_3_16 = verse(
  "John 3:16",
  "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.",
);

// Four verses packed on one slide, as the console packs Psalm 119's last
// verses ("fit": at most four within the length budget).
export const PSALM_119_PACKED = verse(
  "Psalm 119:173-176",
  [
    "¹⁷³ Let thine hand help me; for I have chosen thy precepts.",
    "¹⁷⁴ I have longed for thy salvation, O LORD; and thy law is my delight.",
    "¹⁷⁵ Let my soul live, and it shall praise thee; and let thy judgments help me.",
    "¹⁷⁶ I have gone astray like a lost sheep; seek thy servant; for I do not forget thy commandments.",
  ].join(" "),
);

export const TITLE_ONLY: SlideMsg = { kind: "text", title: "Welcome", body: "", sub: "" };
export const LOGO: SlideMsg = { kind: "logo", title: "", body: "", sub: "" };
export const BLANK: SlideMsg = { kind: "blank", title: "", body: "", sub: "" };

// A sermon summary as the console builds it: points with verse labels.
export const SUMMARY: SlideMsg = {
  kind: "summary",
  title: "Sermon summary",
  body: JSON.stringify({
    points: [
      { text: "God's love reaches the whole world", verses: ["John 3:16", "Romans 5:8"] },
      { text: "The lost sheep is sought and found", verses: ["Luke 15:4"] },
      { text: "We keep his word in our hearts", verses: [] },
    ],
  }),
  sub: "live",
};
