#!/usr/bin/env bash
# The main job on the bundled material: the demo album, five original tracks on our own sound
# driver, built from album/ by the normal build. `rivelant demo` plays it on the sound device,
# or, when there is none, renders it to FLAC in build/album/flac and lists the tracks.
# Extra arguments go to rivelant demo (--render, -o DIR).
set -euo pipefail
build=${1:-build}
shift || true
if [ ! -f "$build/album/songs.txt" ]; then
  echo "demo: the album was not built (is the ARM toolchain installed?)" >&2
  exit 1
fi
exec "$build/bin/rivelant" demo --album "$build/album" "$@"
