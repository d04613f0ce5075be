#!/usr/bin/env bash
# Times rivelant detect on the whole demo album with one track per core (-j all cores); prints
# the median of RUNS runs (default 5) and each track's answer.
set -euo pipefail
build=${1:-build}
runs=${RUNS:-5}
album="$build/album"
source "$(dirname "$0")/album_bench.bash"
require_album loop_detect "$build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
detect() {
  XDG_CONFIG_HOME="$work/config" "$build/bin/rivelant" detect -j "$jobs" "$album" >"$work/out" 2>/dev/null
}
median=$(median_seconds "$runs" detect)
printf 'loop_detect: demo album (%d tracks), -j %d: median %.2f s of %d runs\n' \
  "$(ls "$album"/*.minigsf | wc -l)" "$jobs" "$median" "$runs"
sed 's/^/  /' "$work/out"
