#!/usr/bin/env bash
# Builds everything and runs every test suite.
# KVR_JOBS=N limits the build and the test run to N parallel jobs (machines
# with little memory); without it they use every core.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/jobs.sh
bash scripts/setup.sh
preset="${KVR_TEST_PRESET:-ci}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
export GGML_NO_BACKTRACE=1
ctest --preset "$preset" -j "$KVR_JOBS"

# Optimised code warns where unoptimised code does not (GCC's flow analysis):
# everything, tests and benchmarks included, also builds without a warning
# in release mode. Only built, not run. KVR_SKIP_STRICT=1 skips it.
if [[ "${KVR_SKIP_STRICT:-0}" != 1 ]]; then
  cmake --preset strict >/dev/null
  cmake --build --preset strict
fi

# The threaded tests once more under the thread sanitizer: only the test
# executable is built, and the tsan build registers only the suites that start
# threads (label "threaded", native/CMakeLists.txt). KVR_SKIP_TSAN=1 skips it.
if [[ "${KVR_SKIP_TSAN:-0}" != 1 ]]; then
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan --target kelvara-tests
  ctest --preset tsan -j "$KVR_JOBS" -L threaded --no-tests=error
fi
