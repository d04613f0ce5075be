#!/usr/bin/env bash
# Times a ReplayGain scan of the demo album (rivelant tag --replaygain --album) with one track
# per core, on a copy of the album; prints the median of RUNS runs (default 5).
set -euo pipefail
build=${1:-build}
runs=${RUNS:-5}
album="$build/album"
[ -x "$build/bin/rivelant" ] && ls "$album"/*.minigsf >/dev/null 2>&1 || {
  echo "replaygain_scan: build the album and rivelant first" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$album"/*.minigsf "$album"/*.gsflib "$work"/
jobs=$(nproc)
times=()
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  XDG_CONFIG_HOME="$work/config" "$build/bin/rivelant" tag --replaygain --album -j "$jobs" \
    "$work" >/dev/null 2>&1
  end=$(date +%s.%N)
  times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
audio=$(for f in "$work"/*.minigsf; do "$build/bin/rivelant" info --json "$f"; done |
        grep -o '"duration_seconds": *[0-9.]*' | awk -F: '{s+=$2} END {print s+0}')
printf 'replaygain_scan: demo album (%d tracks), -j %d: median %.2f s of %d runs' \
  "$(ls "$work"/*.minigsf | wc -l)" "$jobs" "$median" "$runs"
awk -v a="$audio" -v m="$median" 'BEGIN { if (a > 0 && m > 0) printf " (%.0f s of audio, %.0fx real time)", a, a / m }'
printf '\n'
