"""Turns Google Benchmark JSON on stdin into one 'name: median unit' line each."""
import json
import sys

data = json.load(sys.stdin)
for b in data.get("benchmarks", []):
    if b.get("aggregate_name") != "median":
        continue
    name = b["run_name"]
    print(f"{name}: {b['real_time']:.1f} {b['time_unit']} (median of {b.get('repetitions', '?')})")
