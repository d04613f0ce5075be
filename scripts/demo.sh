#!/usr/bin/env bash
# The main job on the bundled material: the demo album, five original tracks on our own sound
# driver, built from album/ by the normal build. Lists each track's title, length and file.
set -euo pipefail
build=${1:-build}
bin="$build/bin"
album="$build/album"
if [ ! -f "$album/songs.txt" ] || [ ! -f "$album/rivelant.gsflib" ]; then
  echo "demo: the album was not built (is the ARM toolchain installed?)" >&2
  exit 1
fi
echo "== Rivelant demo album in $album"
while IFS= read -r track; do
  [ -n "$track" ] || continue
  file="$album/$track"
  title=$("$bin/rivelant" info "$file" | sed -n 's/^    title = //p')
  length=$("$bin/rivelant" info "$file" | sed -n 's/^  length: //p')
  printf '  %-28s %-22s %s\n' "$title" "$length" "$file"
done < "$album/songs.txt"
