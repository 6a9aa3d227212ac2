#!/usr/bin/env bash
# The unit tests cross-built for Windows and run by CTest through Wine:
#   scripts/test-windows.sh [CTEST ARGUMENTS...]      e.g. -R settings
# scripts/build-windows.sh builds the libraries (once, cached) and the project into
# build-windows/; CTest then starts each test program with Wine (the toolchain's emulator) in a
# private Wine prefix made for this run and removed at its end, with its wineserver kept alive
# meanwhile (a program then starts in tens of milliseconds instead of most of a second).
# Everything runs under the shared build lock. Exits non-zero on any failure; its last lines are
# CTest's summary and the time the tests took.
set -euo pipefail
cd "$(dirname "$0")/.."

build_lock=/tmp/ov-build.lock
# Under the lock from here (build-windows.sh sees it held and does not wait for itself).
if [ -z "${OV_TEST_WINDOWS_LOCKED:-}" ]; then
    OV_TEST_WINDOWS_LOCKED=1 exec flock "$build_lock" bash "$0" "$@"
fi

bash scripts/build-windows.sh

# shellcheck source=lib/wine.sh
source scripts/lib/wine.sh
prefix=$(mktemp -d "${TMPDIR:-/tmp}/ov58xx-wine.XXXXXX")
trap 'wine_remove "$prefix"' EXIT
wine_prefix "$prefix"
wine_start "$prefix"

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start=$(date +%s%N)
status=0
ctest --test-dir build-windows --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" \
    --timeout 300 "$@" || status=$?
tenths=$((($(date +%s%N) - start) / 100000000))
echo "Windows tests under Wine: $((tenths / 10)).$((tenths % 10)) s"
exit $status
