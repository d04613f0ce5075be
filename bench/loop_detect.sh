#!/usr/bin/env bash
# Times rivelant detect on the whole demo album with one track per core (-j all cores); prints
# the median of RUNS runs (default 5) and each track's answer.
set -euo pipefail
build=${1:-build}
runs=${RUNS:-5}
album="$build/album"
[ -x "$build/bin/rivelant" ] && ls "$album"/*.minigsf >/dev/null 2>&1 || {
  echo "loop_detect: build the album and rivelant first" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
times=()
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  XDG_CONFIG_HOME="$work/config" "$build/bin/rivelant" detect -j "$jobs" "$album" >"$work/out" 2>/dev/null
  end=$(date +%s.%N)
  times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
printf 'loop_detect: demo album (%d tracks), -j %d: median %.2f s of %d runs\n' \
  "$(ls "$album"/*.minigsf | wc -l)" "$jobs" "$median" "$runs"
sed 's/^/  /' "$work/out"
