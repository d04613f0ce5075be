#!/usr/bin/env bash
# The main job on the bundled material: packs a small demo album (one library, three tracks
# that name it) from the built test programs, then shows what the player makes of it.
set -euo pipefail
build=${1:-build}
bin="$build/bin"
programs="$build/programs"
album="$build/demo"
if [ ! -f "$programs/inspect_tour.bin" ]; then
  echo "demo: the GBA programs were not built (is the ARM toolchain installed?)" >&2
  exit 1
fi
rm -rf "$album"
mkdir -p "$album"

# The library carries the driver program; each track only patches a song number into ROM.
"$bin/mkgsf" -o "$album/rivelant-demo.gsflib" --entry 0x08000000 --load 0x08000000 \
  "$programs/inspect_tour.bin"
track() {
  local number=$1 title=$2 length=$3 fade=$4
  printf "\\x$(printf %02x "$number")\\x00\\x00\\x00" > "$album/song$number.bin"
  "$bin/mkgsf" -o "$album/$(printf %02d "$number") $title.minigsf" \
    --entry 0x08000000 --load 0x080FFF00 --lib rivelant-demo.gsflib \
    --tag "title=$title" --tag "artist=Rivelant; Test Programs" --tag "game=Rivelant Demo" \
    --tag "track=$number" --tag "year=2026" \
    --tag "length=$length" --tag "fade=$fade" --tag "utf8=1" \
    "$album/song$number.bin"
  rm "$album/song$number.bin"
}
track 1 "Power-On" "0:30" "5"
track 2 "Halt and Wait" "1:05.5" "8"
track 3 "Café Interrupt" "2:00" "10"

echo "== Demo album in $album"
"$bin/rivelant" info "$album"/*.minigsf
echo
echo "== One emulated second of track 1"
"$bin/rivelant" inspect "$album/01 Power-On.minigsf" --seconds 1
