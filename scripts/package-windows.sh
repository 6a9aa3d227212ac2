#!/usr/bin/env bash
# Makes the two Windows downloads from a Windows build folder (scripts/build-windows.sh):
#   ov58xx-loader-VERSION-windows-x64.zip        unzip and run; the settings and the log stay
#                                                beside the programs, as operators have them
#   ov58xx-loader-VERSION-windows-x64-setup.exe  the installer: Program Files, Start menu
#                                                entries, an uninstaller in Add/Remove Programs
# One `cmake --install --strip` fills a staging folder that feeds both, so the ZIP and the
# installer carry the same bytes. The ZIP is made by zip from that folder rather than by
# CPack: the entries are listed in a fixed order and stamped with one time (SOURCE_DATE_EPOCH,
# else the last commit's), without the owner and time fields zip adds by default, so the same
# build gives the same ZIP (strip stamps the programs with that time too). The installer is
# made by Debian's makensis from packaging/windows/installer.nsi, a script of our own: CPack's
# NSIS generator runs on Linux as well, but its template would have to be replaced to get this
# installer (64-bit and Unicode, menu entries in two languages, the operator's files kept), and
# it would stage and strip a second time. Prints the two files' paths.
#   package-windows.sh [BUILD_DIR [OUT_DIR]]    (defaults: build-windows, OUT_DIR = BUILD_DIR)
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$source/build-windows}
out=${2:-$build}
for tool in zip makensis; do
    command -v "$tool" >/dev/null || { echo "package-windows: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done
cache="$build/CMakeCache.txt"
if [ ! -f "$cache" ] || ! grep -q '^OV_WINDOWS_DEPS:' "$cache"; then
    echo "package-windows: $build is not a Windows build folder (bash scripts/build-windows.sh)" >&2
    exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$cache")
name=ov58xx-loader-$version-windows-x64
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "$out/.package-windows.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# strip stamps a PE file with SOURCE_DATE_EPOCH when it is set, else with the current time.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || date +%s)}
SOURCE_DATE_EPOCH=$epoch cmake --install "$build" --prefix "$stage/$name" --strip >/dev/null
# The libraries built into the programs go out with their licences, or not at all.
for library in openssl libzip zlib nlohmann-json mingw-w64; do
    [ -n "$(ls -A "$stage/$name/licenses/$library" 2>/dev/null)" ] ||
        { echo "package-windows: no licence for $library in the install (see $build's OV_WINDOWS_DEPS)" >&2; exit 1; }
done
find "$stage/$name" -exec touch -h -d "@$epoch" {} +

(cd "$stage" && find "$name" | LC_ALL=C sort | TZ=UTC zip -q -X -9 -@ "$stage/$name.zip")

size_kb=$(du -sk --apparent-size "$stage/$name" | cut -f1)
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage/$name" \
    -DSIZE_KB="$size_kb" -DOUTFILE="$stage/$name-setup.exe" \
    -DICON="$source/src/window/win32/resources/ov58xx-loader.ico" \
    "$source/packaging/windows/installer.nsi" >"$stage/makensis.log" ||
    { cat "$stage/makensis.log" >&2; exit 1; }

mv -f "$stage/$name.zip" "$stage/$name-setup.exe" "$out/"
echo "$out/$name.zip"
echo "$out/$name-setup.exe"
