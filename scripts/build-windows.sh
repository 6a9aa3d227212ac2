#!/usr/bin/env bash
# Cross-builds the programs for 64-bit Windows (mingw-w64, cmake/mingw-w64.cmake) into
# build-windows/, where `ctest --test-dir build-windows` runs the tests through Wine.
#   scripts/build-windows.sh [-DNAME=VALUE...]   the libraries (unless cached), then the project
#   scripts/build-windows.sh deps                only the libraries; prints their prefix
# The libraries the programs link statically are built from Debian's own source packages at the
# versions pinned below, into a cache outside the clone, one folder per set of versions, which
# later runs and other clones reuse:
#   ${OV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ov58xx-loader/windows}
# A folder appears there only once complete. Quiet on success; a failure names its step and log.
# Compiles run under the shared build lock (/tmp/ov-build.lock) unless this process runs under it
# already (`flock [-o] /tmp/ov-build.lock ...` above it, as scripts/test-windows.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# OpenSSL 3.0: bookworm-security lists 3.0.22-1~deb12u2, but the archive does not serve that
# version's .dsc and Debian files (404), so the pin is the newest version it does serve:
# 3.0.20-1~deb12u2 from bookworm's point release, with Debian's security fixes up to then. When
# the archive stops serving a pinned version its fetch fails: pin one `apt-cache showsrc` lists.
openssl_version=3.0.20-1~deb12u2
# libzip: bookworm's only version.
libzip_version=1.7.3-1
# GoogleTest (/usr/src/googletest), nlohmann-json (headers only), zlib and the compilers are the
# installed packages (scripts/setup.sh); their versions are part of the cache's key as well.
host_packages=(googletest nlohmann-json3-dev libz-mingw-w64-dev g++-mingw-w64-x86-64-posix
    mingw-w64-x86-64-dev)
# Bump when a step below changes what lands in the prefix, so that the cache is built anew.
recipe=1

triplet=x86_64-w64-mingw32
jobs=$(nproc 2>/dev/null || echo 2)
cache=${OV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ov58xx-loader/windows}
toolchain=$root/cmake/mingw-w64.cmake
build=$root/build-windows

die() { echo "build-windows: $*" >&2; exit 1; }

mode=all
if [ "${1:-}" = deps ]; then mode=deps; shift; fi
for arg in "$@"; do
    case $arg in -D*) ;; *) die "usage: scripts/build-windows.sh [deps | -DNAME=VALUE...]" ;; esac
done

for tool in "$triplet-g++-posix" "$triplet-windres" cmake ninja make perl apt-get dpkg-source; do
    command -v "$tool" >/dev/null || die "$tool is missing: run scripts/setup.sh"
done

versions="recipe $recipe
openssl $openssl_version
libzip $libzip_version"
for package in "${host_packages[@]}"; do
    state=$(dpkg-query -W -f='${db:Status-Status} ${Version}' "$package" 2>/dev/null) || true
    case $state in
        "installed "*) versions+=$'\n'"$package ${state#installed }" ;;
        *) die "the package $package is not installed: run scripts/setup.sh" ;;
    esac
done
prefix=$cache/deps-$(printf '%s\n' "$versions" | sha256sum | cut -c1-16)
logs=$cache/logs

# shellcheck source=lib/build-lock.sh
source "$root/scripts/lib/build-lock.sh"

with_build_lock() {  # command...
    if build_lock_held; then "$@"; return; fi
    local fd status=0
    exec {fd}>>"$build_lock"
    flock "$fd"
    "$@" || status=$?
    exec {fd}>&-
    return $status
}

# Shows the end of a failed step's log: Ninja's or CMake's first error onwards, else the last lines.
show_log() {  # log
    local first
    first=$(grep -m1 -n -e '^FAILED:' -e '^CMake Error' "$1" | cut -d: -f1) || true
    if [ -n "$first" ]; then
        tail -n "+$((first > 3 ? first - 3 : 1))" "$1" | head -n 60
    else
        tail -n 30 "$1"
    fi | sed 's/^/  /' >&2
}

step() {  # log what command...: runs the command (errexit on) with its output in the log
    local log=$1 what=$2 status
    shift 2
    set +e
    (set -e; "$@") >"$log" 2>&1
    status=$?
    set -e
    if [ $status -ne 0 ]; then
        echo "build-windows: $what failed; its log is $log" >&2
        show_log "$log"
        exit 1
    fi
}

apt_options=(
    -o Dir::Etc::sourcelist="$root/scripts/lib/debian-src.list" -o Dir::Etc::sourceparts=-
    -o Dir::State::Lists="$cache/apt/lists" -o Dir::Cache="$cache/apt/cache"
)

# Downloads a source package into the cache once (apt checks the archive's signature and each
# file's checksum); the builds unpack it from there. Downloads do not hold the build lock, but one
# of their own, as apt's lists are shared; nothing waits for the build lock while holding it.
fetch() {  # package version
    local folder=$cache/sources/$1_$2 fd
    [ -d "$folder" ] && return 0
    exec {fd}>>"$cache/fetch.lock"
    flock "$fd"
    [ -d "$folder" ] && return 0
    mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" "$cache/sources"
    apt-get "${apt_options[@]}" update
    rm -rf "$work/download"
    mkdir "$work/download"
    (cd "$work/download" && apt-get "${apt_options[@]}" source --download-only "$1=$2")
    mv -T "$work/download" "$folder"
}

unpack() {  # package version folder
    dpkg-source -x "$cache/sources/$1_$2/$1_${2#*:}.dsc" "$3"
}

licence() {  # name files...: the licence texts the programs' installer ships with the library
    local name=$1
    shift
    mkdir -p "$stage/share/licenses/$name"
    cp "$@" "$stage/share/licenses/$name/"
}

cross_cmake() {  # cmake arguments...: configures a library for the target, installing into the stage
    cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DOV_WINDOWS_DEPS="$stage" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" "$@"
}

# libcrypto only: no libssl, no engines or legacy provider, nothing loaded from a DLL.
build_openssl() {
    unpack openssl "$openssl_version" "$work/openssl"
    cd "$work/openssl"
    # The "built on" date in the library is the Debian changelog's, so a rebuild gives the same bytes.
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l debian/changelog -S Timestamp)
    export SOURCE_DATE_EPOCH
    CC=gcc-posix ./Configure mingw64 --cross-compile-prefix="$triplet-" \
        no-shared no-tests no-dso no-engine no-legacy
    make -j"$jobs" build_generated
    make -j"$jobs" libcrypto.a
    mkdir -p "$stage/include/openssl" "$stage/lib"
    cp include/openssl/*.h "$stage/include/openssl/"
    cp libcrypto.a "$stage/lib/"
    licence openssl LICENSE.txt debian/copyright
}

# ZIP with deflate only: no other compression, no encryption, no tools.
build_libzip() {
    unpack libzip "$libzip_version" "$work/libzip"
    cross_cmake -S "$work/libzip" -B "$work/libzip-build" -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
        -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
        -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF
    cmake --build "$work/libzip-build" -j"$jobs"
    cmake --install "$work/libzip-build"
    grep -qx '#define ZIP_STATIC' "$stage/include/zipconf.h"
    # The library is static, so its users link what it needs (Libs.private) themselves. The
    # prefix holds the static zlib too: pkg-config users resolve -lz in the prefix first, where
    # zlib1.dll's import library (libz.dll.a, beside libz.a in the system's folder) is not.
    cp "/usr/$triplet/lib/libz.a" "$stage/lib/"
    local private
    private=$(sed -n 's/^Libs.private: *//p' "$stage/lib/pkgconfig/libzip.pc")
    sed -i -e '/^zipcmp=/d' -e '/^Libs.private:/d' -e "s|^Libs: .*|& $private|" \
        "$stage/lib/pkgconfig/libzip.pc"
    # libzip's CMake package names ZLIB::ZLIB without looking for it.
    sed -i 's|^include("${CMAKE_CURRENT_LIST_DIR}/libzip-targets.cmake")|include(CMakeFindDependencyMacro)\nfind_dependency(ZLIB)\n&|' \
        "$stage/lib/cmake/libzip/libzip-config.cmake"
    grep -q '^find_dependency(ZLIB)' "$stage/lib/cmake/libzip/libzip-config.cmake"
    licence libzip "$work/libzip/LICENSE" "$work/libzip/debian/copyright"
    licence zlib /usr/share/doc/libz-mingw-w64-dev/copyright
}

build_googletest() {
    cross_cmake -S /usr/src/googletest -B "$work/googletest-build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
    cmake --build "$work/googletest-build" -j"$jobs"
    cmake --install "$work/googletest-build"
}

# Headers only: the host package's headers and CMake package serve the target as they are.
install_json() {
    mkdir -p "$stage/include" "$stage/share/cmake"
    cp -r /usr/include/nlohmann "$stage/include/"
    cp -r /usr/share/cmake/nlohmann_json "$stage/share/cmake/"
}

finish_prefix() {
    printf '%s\n' "$versions" >"$stage/versions.txt"
    # The cache folder is the stage, moved: pkg-config finds the prefix from the file's place.
    local pc
    for pc in "$stage"/lib/pkgconfig/*.pc; do
        sed -i "s|$stage|\${pcfiledir}/../..|g" "$pc"
    done
    # Nothing may name the folder it was built in: the cache folder is that one, moved.
    if grep -rlIF "$work" "$stage"; then
        echo "these files name the temporary folder $work" >&2
        return 1
    fi
}

build_deps() {
    [ -d "$prefix" ] && return 0
    stage=$work/prefix
    mkdir "$stage"
    # A configure check that runs a program runs it in Wine: in a prefix of our own.
    local -x WINEPREFIX=$work/wine WINEDEBUG=-all
    step "$logs/openssl.log" "building OpenSSL's libcrypto $openssl_version" build_openssl
    step "$logs/libzip.log" "building libzip $libzip_version" build_libzip
    step "$logs/googletest.log" "building GoogleTest" build_googletest
    step "$logs/nlohmann-json.log" "installing nlohmann-json" install_json
    step "$logs/finish.log" "checking the prefix" finish_prefix
    # Another run may have finished the same folder meanwhile; either copy is complete.
    mv -T "$stage" "$prefix" 2>/dev/null || [ -d "$prefix" ] || die "cannot make $prefix"
    if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
}

deps() {
    echo "build-windows: building the Windows libraries into $prefix (a few minutes, once)" >&2
    mkdir -p "$cache" "$logs"
    # What a killed run left behind is nobody's after a day.
    find "$cache" -maxdepth 1 -name 'work.*' -mmin +1440 -exec rm -rf {} +
    work=$(mktemp -d "$cache/work.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    trap 'exit 1' HUP INT TERM
    step "$logs/fetch-openssl.log" "fetching openssl=$openssl_version (pinned in $0)" \
        fetch openssl "$openssl_version"
    step "$logs/fetch-libzip.log" "fetching libzip=$libzip_version (pinned in $0)" \
        fetch libzip "$libzip_version"
    with_build_lock build_deps
    rm -rf "$work"
    trap - EXIT HUP INT TERM
}

configure_project() {
    local fresh=()
    # Results found in another prefix would stay in the cache: start afresh when it changes.
    if [ -f "$build/CMakeCache.txt" ] &&
        ! grep -qxF "OV_WINDOWS_DEPS:PATH=$prefix" "$build/CMakeCache.txt"; then
        fresh=(--fresh)
    fi
    cmake "${fresh[@]}" -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DOV_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release "$@"
}

# Making a Wine prefix takes seconds: done first, so that the build's test discovery does not
# time out while Wine makes it. Its registry is on disk once the Wine server has ended.
make_wine_prefix() {
    /usr/lib/wine/wine64 wineboot --init
    wineserver --wait
}

build_project() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        step "$build/wine.log" "making the Wine prefix $WINEPREFIX" make_wine_prefix
    fi
    step "$build/configure.log" "configuring the Windows build" configure_project "$@"
    step "$build/build.log" "building for Windows" cmake --build "$build" -j"$jobs"
}

[ -d "$prefix" ] || deps
if [ $mode = deps ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$build"
# Test programs that the build runs (gtest_discover_tests) run in Wine, in a prefix of the
# build's own unless the caller chose one.
export WINEDEBUG=${WINEDEBUG:--all}
if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX=$build/wine
    trap 'if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi' EXIT
fi
with_build_lock build_project "$@"
