# Sourced by the album benchmark scripts (loop_detect.sh, replaygain_scan.sh); not a benchmark of
# its own, so scripts/bench.sh, which runs bench/*.sh, passes it by.

# require_album NAME BUILD: the built player and demo album, or a message naming the script.
require_album() {
  [ -x "$2/bin/rivelant" ] && ls "$2/album"/*.minigsf >/dev/null 2>&1 || {
    echo "$1: build the album and rivelant first" >&2
    exit 1
  }
}

# median_seconds RUNS COMMAND...: runs the command RUNS times and prints the median wall time.
median_seconds() {
  local runs=$1 start end
  shift
  local times=()
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
