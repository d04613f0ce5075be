#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR, builds the example player against the installed
# pkg-config file and runs it, runs the installed rivelant and GStreamer plugin, and checks the
# library's exported symbols, the MIME types, the desktop entry, and make uninstall.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR FIXTURE_DIR LIBDIR
set -euo pipefail
build=$1 source=$2 fixtures=$3 libdir=$4

tmp=$(mktemp -d)
manifest=$build/install_manifest.txt
saved=""
[[ -f $manifest ]] && saved=$tmp/manifest.saved && cp "$manifest" "$saved"
cleanup() {
  # The build's own record of a real make install stays as it was.
  if [[ -n $saved ]]; then cp "$saved" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr/local >/dev/null
cp "$manifest" "$tmp/manifest"
prefix=$root/usr/local
lib=$prefix/$libdir
export XDG_CONFIG_HOME=$tmp/config
unset RIVELANT_MODULE

# The example, built with nothing but the installed files.
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_PATH=$lib/pkgconfig PKG_CONFIG_LIBDIR=$lib/pkgconfig
[[ $(pkg-config --modversion rivelant) == 1.0.0 ]] || fail "pkg-config --modversion rivelant"
cc -std=c99 -Wall -Wextra -Werror -pedantic "$source/examples/rivelant_wav.c" \
  $(pkg-config --cflags --libs rivelant) -o "$tmp/rivelant-wav"
echo '#include <rivelant.h>' | c++ -x c++ -std=c++20 -Wall -Werror -fsyntax-only \
  $(pkg-config --cflags rivelant) -
out=$(LD_LIBRARY_PATH=$lib "$tmp/rivelant-wav" "$fixtures/six.minigsf" "$tmp/six.wav")
[[ $out == "$tmp/six.wav: Six channels, 176400 frames (4.000 s)" ]] || fail "example said: $out"
[[ $(stat -c %s "$tmp/six.wav") == $((44 + 176400 * 4)) ]] || fail "the example's WAV size"

# The installed player finds its module where the installation put it.
"$prefix/bin/rivelant" info "$fixtures/tone.gsf" | grep -q "title = Tone" ||
  fail "installed rivelant info"

# Only rivelant_* leaves the library, under a soname with the major version.
readelf -d "$lib/librivelant.so" | grep -q 'Library soname: \[librivelant.so.1\]' ||
  fail "soname"
others=$(nm -D --defined-only "$lib/librivelant.so.1" | awk '{print $3}' |
  grep -v -e '^rivelant_' -e '^RIVELANT_1$' || true)
[[ -z $others ]] || fail "exported besides rivelant_*: $others"
for symbol in rivelant_open rivelant_read_s16 rivelant_read_float rivelant_seek \
  rivelant_close rivelant_error_string rivelant_open_io rivelant_open_memory; do
  nm -D --defined-only "$lib/librivelant.so.1" | grep -q " $symbol@@RIVELANT_1$" ||
    fail "$symbol is not exported"
done

# The MIME types, as the database compiles them.
mime=$prefix/share/mime
update-mime-database "$mime"
grep -qx '50:audio/x-gsf:\*.gsf' "$mime/globs2" || fail "*.gsf"
grep -qx '50:audio/x-gsf:\*.gsflib' "$mime/globs2" || fail "*.gsflib"
grep -qx '50:audio/x-minigsf:\*.minigsf' "$mime/globs2" || fail "*.minigsf"
grep -qx 'audio/x-minigsf audio/x-gsf' "$mime/subclasses" || fail "minigsf is a gsf"
grep -aq 'PSF"' "$mime/magic" || fail "the PSF magic"

# The desktop entry.
desktop=$prefix/share/applications/rivelant.desktop
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
grep -qx 'Exec=rivelant gui %F' "$desktop" || fail "Exec"
grep -qx 'MimeType=audio/x-gsf;audio/x-minigsf;' "$desktop" || fail "MimeType"
[[ -f $prefix/share/icons/hicolor/scalable/apps/rivelant.svg ]] || fail "icon"
[[ -f $prefix/share/man/man1/rivelant.1 && -f $prefix/share/bash-completion/completions/rivelant ]] ||
  fail "man page or completion"

# The plugin from its installed directory, with the module beside it in rivelant/.
if [[ -f $lib/gstreamer-1.0/libgstrivelant.so ]] && command -v gst-launch-1.0 >/dev/null; then
  GST_REGISTRY_1_0=$tmp/registry.bin GST_PLUGIN_PATH_1_0=$lib/gstreamer-1.0 \
    GST_PLUGIN_SYSTEM_PATH_1_0=/usr/$libdir/gstreamer-1.0 \
    LD_LIBRARY_PATH=$lib gst-launch-1.0 -q filesrc location="$fixtures/tone.gsf" ! gsfdec ! \
    fakesink >/dev/null || fail "gst-launch with the installed plugin"
fi

# make uninstall leaves nothing behind.
mkdir -p "$tmp/build"
cp "$tmp/manifest" "$tmp/build/install_manifest.txt"
make -s -C "$source" uninstall BUILD="$tmp/build" DESTDIR="$root" >/dev/null
left=$(find "$root" -type f -o -type l | grep -v "^$mime/" || true)
[[ -z $left ]] || fail "left after uninstall: $left"
[[ ! -e $lib/rivelant && ! -e $prefix/share/rivelant ]] || fail "directories left after uninstall"
echo "install test: passed"
