// The one slide renderer: the projector draws with it, and so do the
// console's previews. Every length is relative to the slide's own box, so a
// thumbnail and the full screen show the same picture. Slide texts come from
// transcripts and other computers' files: they are only ever text nodes.
import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { liveAssetUrl } from "./bridge";
import { listenPageEvent } from "./events";
import { releaseMedia, restoreMedia } from "./media";
import { churchNameOf, type Theme } from "./look";
import type { Slide } from "./slide";
import {
  backgroundLayers,
  CORNER_KEYS,
  cornerDrawing,
  parseSummaryBody,
  resolveCorners,
  slideBackgroundStyle,
  summaryDensity,
  summaryLines,
  syncAction,
  textSizeClass,
} from "./slidelogic";

let autoplayBlocked: (() => void) | null = null;

// The projector installs the handler that asks the native side to allow
// playback; the console never does.
export function setAutoplayBlockedHandler(handler: (() => void) | null): void {
  autoplayBlocked = handler;
}

function playMedia(el: HTMLVideoElement | null, onRefused = true): void {
  if (!el) return;
  const refused = (e: unknown) => {
    if (onRefused && (e as { name?: unknown } | null)?.name === "NotAllowedError") autoplayBlocked?.();
  };
  try {
    const p = el.play() as Promise<void> | undefined;
    p?.catch(refused);
  } catch (e) {
    refused(e);
  }
}

const FADE_S = 1;
const FADE_MS = FADE_S * 1000 + 50;
const TICK_MS = 100;

export function LoopingBackgroundVideo({ src }: { src: string }) {
  const a = useRef<HTMLVideoElement>(null);
  const b = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    const els = [a.current, b.current];
    if (!els[0] || !els[1]) return;
    const [ea, eb] = els as [HTMLVideoElement, HTMLVideoElement];
    restoreMedia(ea, liveAssetUrl(src));
    restoreMedia(eb, liveAssetUrl(src));
    let active = 0;
    let fading = false;
    let fadeTimer: ReturnType<typeof setTimeout> | undefined;
    for (const el of [ea, eb]) {
      el.muted = true;
      el.loop = false;
      el.style.transition = "none";
    }
    ea.style.opacity = "1";
    eb.style.opacity = "0";
    eb.pause();
    playMedia(ea);

    const tick = () => {
      const m = active === 0 ? ea : eb;
      const n = active === 0 ? eb : ea;
      if (m.paused && !fading) playMedia(m);
      const d = m.duration;
      if (!fading && Number.isFinite(d) && d > 3 * FADE_S && m.currentTime >= d - FADE_S) {
        fading = true;
        n.currentTime = 0;
        playMedia(n);
        m.style.transition = n.style.transition = `opacity ${FADE_S}s linear`;
        n.style.opacity = "1";
        m.style.opacity = "0";
        fadeTimer = setTimeout(() => {
          m.pause();
          active = 1 - active;
          fading = false;
        }, FADE_MS);
      } else if (m.ended && !fading) {
        m.currentTime = 0;
        playMedia(m);
      }
    };
    const timer = setInterval(tick, TICK_MS);

    // The native side's answer to a refused start: play now, and prime the
    // idle element so that it may play when the next fade needs it.
    const onPlay = () => {
      const m = active === 0 ? ea : eb;
      const n = active === 0 ? eb : ea;
      playMedia(m);
      if (fading) {
        playMedia(n);
      } else if (n.paused) {
        // One pending pause per element: refused starts repeat every second.
        if (pauseOnStart) pauseOnStart.el.removeEventListener("playing", pauseOnStart.fn);
        const fn = () => {
          n.removeEventListener("playing", fn);
          pauseOnStart = undefined;
          if (!fading) n.pause();
        };
        pauseOnStart = { el: n, fn };
        n.addEventListener("playing", fn);
        playMedia(n, false);
      }
    };
    let pauseOnStart: { el: HTMLVideoElement; fn: () => void } | undefined;
    window.addEventListener("kvr-play", onPlay);

    return () => {
      clearInterval(timer);
      if (pauseOnStart) pauseOnStart.el.removeEventListener("playing", pauseOnStart.fn);
      if (fadeTimer !== undefined) clearTimeout(fadeTimer);
      window.removeEventListener("kvr-play", onPlay);
      releaseMedia(ea);
      releaseMedia(eb);
    };
  }, [src]);

  const common = {
    src: liveAssetUrl(src),
    muted: true,
    playsInline: true,
    preload: "auto",
    disablePictureInPicture: true,
    className: "bglayer bgvideo",
  } as const;
  return (
    <>
      <video ref={a} {...common} autoPlay />
      <video ref={b} {...common} style={{ opacity: 0 }} />
    </>
  );
}

export function VideoSlide({ src, still }: { src: string; still: boolean }) {
  const ref = useRef<HTMLVideoElement>(null);

  const url = still ? `${liveAssetUrl(src)}#t=2` : liveAssetUrl(src);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    restoreMedia(el, url);
    if (still) return () => releaseMedia(el);
    el.muted = true;
    playMedia(el, false);
    const stop = listenPageEvent("video-sync", (msg) => {
      if (!msg || typeof msg.t !== "number") return;
      const act = syncAction({ src, time: el.currentTime, paused: el.paused }, msg);
      if (!act) return;
      if (act.play) playMedia(el, false);
      if (act.pause) el.pause();
      if (act.seek !== undefined) el.currentTime = act.seek;
      if (act.rate !== undefined) el.playbackRate = act.rate;
    });
    return () => {
      stop.then((f) => f()).catch(() => {});
      releaseMedia(el);
    };
  }, [src, still, url]);

  return (
    <div className="slide idle" style={{ background: "#000" }}>
      <video
        ref={ref}
        className="videoslide"
        src={url}
        muted
        playsInline
        preload={still ? "metadata" : "auto"}
        disablePictureInPicture
      />
    </div>
  );
}

function BackgroundLayers({ theme, still }: { theme?: Theme | null; still: boolean }) {
  const plan = backgroundLayers(theme, still);
  return (
    <>
      {plan.loopVideo && <LoopingBackgroundVideo key={plan.loopVideo} src={plan.loopVideo} />}
      {plan.poster && <img className="bglayer bgposter" src={liveAssetUrl(plan.poster)} alt="" />}
      {plan.overlay !== undefined && (
        <div className="bglayer" style={{ background: `rgba(5, 8, 14, ${plan.overlay})` }} />
      )}
    </>
  );
}

function CornerLayer({ theme }: { theme?: Theme | null }) {
  const corners = resolveCorners(theme);
  return (
    <>
      {CORNER_KEYS.map((key) => {
        const d = cornerDrawing(corners[key]);
        if (!d) return null;
        if (d.kind === "image") {
          return <img key={key} className={`corner corner-${key}`} src={liveAssetUrl(d.image)} alt="" style={{ height: `${d.heightCqh}cqh` }} />;
        }
        return (
          <div
            key={key}
            className={`corner corner-${key} cornertext`}
            style={{ fontSize: `calc(${(1.2 * d.sizePercent) / 100}cqw * var(--ts))` }}
          >
            {d.text}
          </div>
        );
      })}
    </>
  );
}

export interface SlideViewProps {
  slide?: Slide | null;
  theme?: Theme | null;
  idle?: string;
  still?: boolean;
}

export function SlideView({ slide, theme, idle = "Kelvara", still = false }: SlideViewProps) {
  if (!slide) {
    return (
      <div className="slide idle">
        <div className="spsub">{idle}</div>
      </div>
    );
  }
  if (slide.kind === "video") return <VideoSlide key={slide.body} src={slide.body} still={still} />;
  if (slide.kind === "blank") return <div className="slide idle" style={{ background: "#000" }} />;

  const box = slideBackgroundStyle(theme) as CSSProperties;
  const body: CSSProperties = theme ? { color: theme.textColor } : {};
  const accent: CSSProperties = theme ? { color: theme.accent } : {};
  const sans = theme?.font === "sans" ? " sans" : "";
  const frame = (cls: string, content: ReactNode, corners = true) => (
    <div className={`slide ${cls}`} style={box}>
      <BackgroundLayers theme={theme} still={still} />
      {content}
      {corners && <CornerLayer theme={theme} />}
    </div>
  );

  if (slide.kind === "logo") {
    const name = churchNameOf(theme ?? {});
    return frame(
      "logo",
      theme?.logoImage ? (
        <img className="logoimage" src={liveAssetUrl(theme.logoImage)} alt={name} />
      ) : (
        <div className="logoname" style={accent}>
          {name}
        </div>
      ),
      false,
    );
  }

  if (slide.kind === "text") {
    return frame(
      "text",
      <>
        {slide.title !== "" && (
          <div className="texttitle" style={accent}>
            {slide.title}
          </div>
        )}
        <div className={`textbody ${textSizeClass(slide.body)}${sans}`} style={body}>
          {slide.body}
        </div>
        {slide.sub !== "" && <div className="textsub">{slide.sub}</div>}
      </>,
    );
  }

  if (slide.kind === "summary") {
    const summary = parseSummaryBody(slide.body);
    const density = summary ? ` ${summaryDensity(summary)}` : "";
    return frame(
      `summary${density}`,
      <>
        <div className="sumtitle" style={accent}>
          {slide.title}
        </div>
        {summary ? (
          <ol className="points">
            {summary.points.map((p, i) => (
              <li key={i}>
                <div className={`pointtext${sans}`} style={body}>
                  {p.text}
                </div>
                {p.verses && p.verses.length > 0 && (
                  <ul className="subbullets">
                    {p.verses.map((v, j) => (
                      <li key={j} style={accent}>
                        {v}
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            ))}
          </ol>
        ) : (
          <ul className="bullets">
            {summaryLines(slide.body).map((line, i) => (
              <li key={i} className={sans.trim()} style={body}>
                {line}
              </li>
            ))}
          </ul>
        )}
        <div className="sumsub">{slide.sub}</div>
      </>,
    );
  }

  return frame(
    "verse",
    <>
      <div className={`vtxt ${textSizeClass(slide.body)}${sans}`} style={body}>
        {slide.body}
      </div>
      <div className="vref" style={accent}>
        {`${slide.title} · ${slide.sub}`}
      </div>
    </>,
  );
}
