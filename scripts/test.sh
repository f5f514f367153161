#!/usr/bin/env bash
# Builds everything and runs every test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
preset="${KVR_TEST_PRESET:-ci}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
export GGML_NO_BACKTRACE=1
ctest --preset "$preset" -j "$(nproc)"
