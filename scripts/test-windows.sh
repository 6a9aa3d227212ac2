#!/usr/bin/env bash
# The unit tests cross-built for Windows and run by CTest through Wine:
#   scripts/test-windows.sh [CTEST ARGUMENTS...]      e.g. -R settings
# scripts/build-windows.sh builds the libraries (once, cached) and the project with its tests into
# build-windows/; CTest then starts each test program with Wine (the toolchain's
# CMAKE_CROSSCOMPILING_EMULATOR) in a private Wine prefix made for this run and removed at its
# end, its wineserver kept alive meanwhile (a program then starts in tens of milliseconds
# instead of most of a second). The test-only modem-line shim (tests/wine/modem_lines.c) is
# preloaded into every process of the run: the serial tests' COM ports are pseudo-terminals,
# which have no modem lines of their own; anything else it leaves alone.
# Everything runs under the shared build lock. Exits non-zero on any failure; its last lines are
# CTest's summary and the time the build and the tests took.
set -euo pipefail
cd "$(dirname "$0")/.."

# Under the lock from here, unless a caller holds it for us; -o: the lock's descriptor is not
# handed on, so neither the wineserver nor anything else this run starts can keep holding it.
# build-windows.sh sees the flock above it and does not wait for it.
# shellcheck source=lib/build-lock.sh
source scripts/lib/build-lock.sh
if ! build_lock_held; then
    exec flock -o "$build_lock" bash "$0" "$@"
fi

start=$(date +%s)
# shellcheck source=lib/wine.sh
source scripts/lib/wine.sh
prefix=$(mktemp -d "${TMPDIR:-/tmp}/ov58xx-wine-tests.XXXXXX")
trap 'wine_remove "$prefix"' EXIT
wine_prefix "$prefix"
shim=$(wine_shim)
# The build runs nothing in Wine (the tests are listed when they run), but it is given the
# prefix so that it makes none of its own.
# The Linux build's simulator and loader, when there is one (scripts/test.sh builds it first),
# are what the end-to-end and dialog tests run the Windows programs against.
host=${OV_HOST_BUILD:-$PWD/build}
host_args=()
[ -x "$host/tools/bootsim/ov58xx-bootsim" ] && host_args=("-DOV_HOST_BUILD=$host")
WINEPREFIX=$prefix bash scripts/build-windows.sh "${host_args[@]}"
built=$(date +%s)
wine_start "$prefix"
# A program of the prefix that runs as long as the tests do (cmd.exe, reading commands from us
# until we close its input), its output nowhere. Without it, Wine's services would start with the
# first test program and end after the last one of each moment, each time holding that program's
# output open long after it ended, and CTest would wait for them.
exec {keeper}> >(wine_env "$prefix" "$WINE64" cmd.exe >/dev/null 2>&1)

status=0
wine_env "$prefix" LD_PRELOAD="$shim" ctest --test-dir build-windows --output-on-failure \
    -j "$(nproc 2>/dev/null || echo 2)" --timeout 300 "$@" || status=$?
exec {keeper}>&-
wine_stop "$prefix"
end=$(date +%s)
echo "Windows stage: build $((built - start)) s, tests under Wine $((end - built)) s"
exit $status
