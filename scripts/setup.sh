#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Shared by `make test`, `make demo` and CI. `setup.sh fuzz` adds clang and its libFuzzer
# runtime for the fuzz targets, which the rest of the build does not need.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config make
  zlib1g-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  gcc-arm-none-eabi binutils-arm-none-eabi
  libunicorn-dev
  libebur128-dev libsoxr-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libsndfile1-dev libflac-dev libogg-dev libsdl2-dev
  libgtk-3-dev
  xvfb xdotool imagemagick
  shared-mime-info desktop-file-utils dpkg-dev
  dbus-daemon dbus-session-bus-common libglib2.0-bin
)
if [[ ${1:-} == fuzz ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
