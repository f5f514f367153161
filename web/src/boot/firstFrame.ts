// Runs `start` once the page's first frame (the one its HTML carries) has
// been drawn, so the window shows the page's look before the page's scripts
// are compiled and run. A page that draws no frames (a hidden window) still
// starts, after `latestMs`.
export function afterFirstFrame(
  start: () => void,
  latestMs = 100,
  frame: (cb: () => void) => void = (cb) => requestAnimationFrame(cb),
): void {
  let started = false;
  const once = () => {
    if (started) return;
    started = true;
    start();
  };
  // The frame's callbacks run before it is drawn; a task queued from them
  // runs after.
  frame(() => setTimeout(once, 0));
  setTimeout(once, latestMs);
}
