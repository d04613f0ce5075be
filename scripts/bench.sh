#!/usr/bin/env bash
# Runs the benchmarks with repetitions and prints medians (machines here are shared and noisy).
set -euo pipefail
build=${1:-build}
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
       --benchmark_display_aggregates_only=true
done
# Whole-command timings.
for s in bench/*.sh; do
  [ -f "$s" ] || continue
  bash "$s" "$build"
done
