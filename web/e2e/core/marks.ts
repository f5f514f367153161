// Timing marks shared by the core ring's benchmarks. Both marks use
// performance.timeOrigin + performance.now(), one clock in every page.
import type { Page } from "@playwright/test";

export function percentile(sorted: number[], p: number): number {
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[i];
}

// Arms the projector page to report when `text` is shown and painted.
export function arm(output: Page, text: string): Promise<void> {
  return output.evaluate((t) => {
    const w = window as unknown as { __painted?: Promise<{ shown: number; painted: number }> };
    const now = () => performance.timeOrigin + performance.now();
    w.__painted = new Promise((resolve) => {
      const check = () => {
        if (!document.body.textContent?.includes(t)) return false;
        const shown = now();
        observer.disconnect();
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve({ shown, painted: now() });
          channel.port2.postMessage(null);
        });
        return true;
      };
      const observer = new MutationObserver(() => void check());
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  }, text);
}

export function spread(name: string, values: number[]): string {
  const s = [...values].sort((a, b) => a - b);
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return (
    `${name.padEnd(8)} p50 ${percentile(s, 50).toFixed(2)} ms  p90 ${percentile(s, 90).toFixed(2)} ms  ` +
    `p95 ${percentile(s, 95).toFixed(2)} ms  p99 ${percentile(s, 99).toFixed(2)} ms  min ${s[0].toFixed(2)}  ` +
    `max ${s[s.length - 1].toFixed(2)}  mean ${mean.toFixed(2)}`
  );
}
