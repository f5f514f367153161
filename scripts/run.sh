#!/usr/bin/env bash
# Builds the application in release mode and starts it. Without a display
# (no DISPLAY or WAYLAND_DISPLAY, as on a headless machine) it starts on a
# virtual X display instead, so it runs but shows nothing on this screen.
#
# KVR_JOBS=N limits the build to N parallel jobs (machines with little
# memory); without it the build uses every core.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/jobs.sh
echo "run: checking the system packages Kelvara needs (the first time this installs them: a few minutes)" >&2
bash scripts/setup.sh
if [ ! -f build/release/build.ninja ]; then
  echo "run: first build: fetching the pinned speech libraries and page packages, then compiling." >&2
  echo "run: this takes about 20 minutes on 4 cores; later starts rebuild only what changed." >&2
fi
echo "run: configuring the build (build/release)" >&2
cmake --preset release >/dev/null
echo "run: building Kelvara with $KVR_JOBS parallel jobs" >&2
# Only the program: the benchmarks share this build folder but are not needed to run it.
cmake --build --preset release --target kelvara
echo "run: starting Kelvara" >&2
# The program itself says where its log is and when its windows are up.
exe="$root/build/release/native/kelvara"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display here; starting Kelvara on a virtual display (xvfb-run)." >&2
  echo "run: the windows are not visible; close it with Ctrl+C." >&2
  exec xvfb-run -a -s "-screen 0 2600x900x24" "$exe" "$@"
fi
exec "$exe" "$@"
