#!/usr/bin/env bash
# Builds the release benchmarks and prints one figure per line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/jobs.sh
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
b="$root/build/release"
for exe in "$b/tolvi-core/tolvi-core-bench" "$b/native/kelvara-bench"; do
  [ -x "$exe" ] || continue
  "$exe" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
         --benchmark_format=json 2>/dev/null | python3 "$root/scripts/bench_report.py"
done
# Start-up cost of the library: a process that only builds it.
if [ -x "$b/tolvi-core/tolvi-core-bench" ]; then
  "$b/tolvi-core/tolvi-core-bench" --library-startup
  "$b/tolvi-core/tolvi-core-bench" --library-startup=parallel
fi
# The real application under Xvfb: show_verse from the console page to the
# "slide" event in the projector page (driven through WebKitWebDriver).
if [ -x "$b/native/kelvara" ] && command -v Xvfb >/dev/null && command -v WebKitWebDriver >/dev/null; then
  /usr/bin/python3 "$root/native/tests/realapp_webdriver.py" "$b/native/kelvara" "$b/realapp-bench" --bench 200
  # The window thread's longest stall while the pages make large calls
  # (a 5 MB library, a 4.2 MB Bible, 5,000 media entries).
  /usr/bin/python3 "$root/native/bench/page_stall_bench.py" "$b/native/kelvara" "$b/realapp-bench" 5
  # Memory through a simulated service is a soak of its own, two hours by
  # default (not run here): native/bench/service_soak_bench.py.
fi
# The quote matcher on the page thread: loading a full-size synthetic verse
# index and scanning it, in Chromium and in WebKitGTK (the app's engine).
if [ -x /usr/bin/chromium ]; then
  (cd web && node scripts/bench-quote-scan.mjs chromium)
fi
if command -v xvfb-run >/dev/null && [ -x /usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser ]; then
  (cd web && node scripts/bench-quote-scan.mjs webkit)
fi
