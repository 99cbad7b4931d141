#!/usr/bin/env bash
# Installs the program under a throwaway prefix and checks what a desktop needs; then builds the
# Debian package, checks it with lintian (no errors), unpacks it into a throwaway root and runs
# the installed program from there.
#   package_test.sh BUILD_DIR CORPUS_DIR
set -u
build=$1
corpus=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# 1. make install, under a prefix.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
for f in bin/tolva-studio share/applications/tolva-studio.desktop share/icons/hicolor/scalable/apps/tolva-studio.svg \
  share/icons/hicolor/48x48/apps/tolva-studio.png share/icons/hicolor/256x256/apps/tolva-studio.png \
  share/mime/packages/tolva-studio.xml share/man/man1/tolva-studio.1.gz share/doc/tolva-studio/copyright; do
  [ -e "$prefix/$f" ] || fail "make install did not install $f"
done
desktop-file-validate "$prefix/share/applications/tolva-studio.desktop" || fail "the desktop entry is not valid"
grep -q '^MimeType=.*audio/midi;.*application/x-tolva-package;' "$prefix/share/applications/tolva-studio.desktop" \
  || fail "the desktop entry does not open MIDI files and packages"
grep -q '^Categories=AudioVideo;Audio;' "$prefix/share/applications/tolva-studio.desktop" || fail "categories"
# The file type: with the system's types and ours, a .tolva is a Tolva package.
mkdir -p "$work/mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$prefix/share/mime/packages/tolva-studio.xml" "$work/mime/packages/"
update-mime-database "$work/mime" >/dev/null 2>&1 || fail "update-mime-database"
grep -q 'application/x-tolva-package:\*\.tolva' "$work/mime/globs2" || fail ".tolva is not known as a package"
grep -q 'audio/midi:\*\.kar' "$work/mime/globs2" || fail ".kar is not a MIDI file"
echo "make install: the program, the desktop entry, the icons, the file type and the manual page"

# 2. make package: the .deb, checked and installed into a throwaway root.
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$build"/packages/tolva-studio_*_amd64.deb | head -n 1)
[ -f "$deb" ] || fail "no .deb"
lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1
grep -v "running with root privileges" "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"
dpkg-deb -f "$deb" Depends | grep -q 'libfluidsynth3' || fail "the package does not depend on FluidSynth"
dpkg-deb -f "$deb" Depends | grep -q 'timgm6mb-soundfont | fluid-soundfont-gm' || fail "no General MIDI SoundFont"
root=$work/root
dpkg-deb -x "$deb" "$root" || fail "the package does not unpack"
version=$("$root/usr/bin/tolva-studio" --version) || fail "--version"
[ "$version" = "Tolva Studio 1.0.1" ] || fail "--version printed '$version'"
song=$(ls "$corpus"/general/*.mid 2>/dev/null | head -n 1)
if [ -n "$song" ]; then
  "$root/usr/bin/tolva-studio" --inspect "$song" | python3 -c 'import json,sys; d=json.load(sys.stdin); assert d["duration"] > 0, d' \
    || fail "the installed program's --inspect"
fi
echo "make package: $(basename "$deb"), lintian without errors; the installed program says $version"
echo "PASS"
