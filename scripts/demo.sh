#!/usr/bin/env bash
# The main job on the bundled material: shows what the player makes of the packed programs.
set -euo pipefail
build=${1:-build}
bin="$build/bin"
shopt -s nullglob
files=("$build"/programs/*.gsf)
if [ ${#files[@]} -eq 0 ]; then
  echo "demo: no packed programs were built (is the ARM toolchain installed?)" >&2
  exit 1
fi
"$bin/rivelant" info "${files[@]:0:3}"
