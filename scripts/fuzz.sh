#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own folder and runs each one for a while.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     SECONDS per target (default 60);
#   targets: psf_reader tag_parser emulator decode tag_writer api (default: all of them).
#   scripts/fuzz.sh replay                    runs every saved input of fuzz/findings/ (named
#   TARGET-what) through its target once and says which still fail.
#   scripts/fuzz.sh smoke [SECONDS]           CI's short run: every target for SECONDS (default
#   60) from the checked-in corpus fuzz/corpus/TARGET/ alone, which it leaves unchanged; a
#   finding prints its reproducer (report, input as base64, the command that replays it).
# Environment: BUILD_FUZZ (default build-fuzz), FUZZ_JOBS (build jobs, default 8),
# FUZZ_ARGS (extra libFuzzer options). Crashes, leaks, hangs and sanitizer reports leave their
# input in BUILD_FUZZ/artifacts/; the script then exits non-zero.
set -euo pipefail

cd "$(dirname "$0")/.."
mode=run
if [[ ${1:-} == replay || ${1:-} == smoke ]]; then
  mode=$1
  shift
fi
seconds=${1:-60}
shift || true
build=${BUILD_FUZZ:-build-fuzz}
jobs=${FUZZ_JOBS:-8}

if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  echo "fuzz: clang and clang++ are needed (Debian: apt-get install clang)" >&2
  exit 1
fi
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "fuzz: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DRIVELANT_FUZZ=ON \
  -DRIVELANT_TESTS=OFF -DRIVELANT_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Every target by default: one that does not build fails the run rather than going unfuzzed.
targets=("$@")
((${#targets[@]})) || targets=(psf_reader tag_parser emulator decode tag_writer api)
cmake --build "$build" -j "$jobs" --target fuzz_seeds "${targets[@]/#/fuzz_}"

"$build/fuzz/fuzz_seeds" "$build/corpus"
mkdir -p "$build/artifacts"

# Leaks fail the run; UBSan reports are fatal too, with a stack.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# A slice of emulation takes well under a second even with the sanitizers; a hang shows sooner.
timeout_of() { [[ $1 == emulator ]] && echo 10 || echo 20; }

if [[ $mode == replay ]]; then
  still=0
  for input in fuzz/findings/*-*; do
    [[ -f $input ]] || continue
    name=$(basename "$input")
    name=${name%%-*}
    [[ -x $build/fuzz/fuzz_$name ]] || { echo "skip $input (no target $name)"; continue; }
    if "$build/fuzz/fuzz_$name" -timeout="$(timeout_of "$name")" "$input" \
        >"$build/replay.log" 2>&1; then
      echo "fixed  $input"
    else
      echo "FAILS  $input"
      still=1
    fi
  done
  exit $still
fi

# What a CI log needs to get a finding back: the report, the input itself and the command.
print_reproducer() {
  local name=$1 log=$2 input
  echo "---- fuzz_$name report (end of $log)" >&2
  tail -n 60 "$log" >&2
  for input in "$build/artifacts/$name-"*; do
    [[ -f $input ]] || continue
    echo "---- input $input ($(stat -c %s "$input") bytes), base64:" >&2
    base64 -w 76 "$input" | head -n 200 >&2
    echo "---- replay: $build/fuzz/fuzz_$name -timeout=$(timeout_of "$name") $input" >&2
  done
}

failed=()
for name in "${targets[@]}"; do
  if [[ $mode == smoke ]]; then
    if [[ ! -d fuzz/corpus/$name ]]; then
      echo "fuzz: fuzz_$name has no checked-in corpus in fuzz/corpus/$name" >&2
      failed+=("$name")
      continue
    fi
    # New units go to a scratch folder so the checked-in corpus stays as it is.
    rm -rf "$build/smoke/$name"
    mkdir -p "$build/smoke/$name"
    corpus=("$build/smoke/$name" "fuzz/corpus/$name")
    rm -f "$build/artifacts/$name-"*
  else
    corpus=("$build/corpus/$name")
    [[ -d fuzz/corpus/$name ]] && corpus+=("fuzz/corpus/$name")
  fi
  options=(-max_total_time="$seconds" -timeout="$(timeout_of "$name")" -rss_limit_mb=2560 -max_len=8192
           -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-")
  [[ -f fuzz/$name.dict ]] && options+=(-dict="fuzz/$name.dict")
  echo "== fuzz_$name for ${seconds}s"
  # shellcheck disable=SC2086
  if ! "$build/fuzz/fuzz_$name" "${options[@]}" ${FUZZ_ARGS:-} "${corpus[@]}" \
      >"$build/fuzz_$name.log" 2>&1; then
    failed+=("$name")
    echo "fuzz_$name found a problem; log: $build/fuzz_$name.log" >&2
    grep -m1 -E "ERROR: |runtime error|contract broken|ALARM|timeout" "$build/fuzz_$name.log" >&2 || true
    [[ $mode == smoke ]] && print_reproducer "$name" "$build/fuzz_$name.log"
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss" "$build/fuzz_$name.log" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: problems in: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzz: no problems found in ${targets[*]}"
