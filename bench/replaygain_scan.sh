#!/usr/bin/env bash
# Times a ReplayGain scan of the demo album (rivelant tag --replaygain --album) with one track
# per core, on a copy of the album; prints the median of RUNS runs (default 5).
set -euo pipefail
build=${1:-build}
runs=${RUNS:-5}
album="$build/album"
source "$(dirname "$0")/album_bench.bash"
require_album replaygain_scan "$build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$album"/*.minigsf "$album"/*.gsflib "$work"/
jobs=$(nproc)
scan() {
  XDG_CONFIG_HOME="$work/config" "$build/bin/rivelant" tag --replaygain --album -j "$jobs" \
    "$work" >/dev/null 2>&1
}
median=$(median_seconds "$runs" scan)
audio=$(for f in "$work"/*.minigsf; do "$build/bin/rivelant" info --json "$f"; done |
        grep -o '"duration_seconds": *[0-9.]*' | awk -F: '{s+=$2} END {print s+0}')
printf 'replaygain_scan: demo album (%d tracks), -j %d: median %.2f s of %d runs' \
  "$(ls "$work"/*.minigsf | wc -l)" "$jobs" "$median" "$runs"
awk -v a="$audio" -v m="$median" 'BEGIN { if (a > 0 && m > 0) printf " (%.0f s of audio, %.0fx real time)", a, a / m }'
printf '\n'
