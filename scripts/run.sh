#!/usr/bin/env bash
# Builds the application in release mode and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec "$root/build/release/native/kelvara" "$@"
