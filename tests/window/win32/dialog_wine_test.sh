#!/usr/bin/env bash
# The Win32 dialog under Wine and Xvfb, in English (code page 1252) and Chinese (936): started
# without arguments, Download clicked (BM_CLICK from dialog_driver.exe on the same desktop), a
# download into ov58xx-bootsim on a pseudo-terminal mapped as COM5 ends with the bar at its end,
# the end in the title and the boot loader's verdict in the log view; the window closes with
# status 0.
#
#   dialog_wine_test.sh WINDOWS_BUILD HOST_BUILD [PICTURES]
#
# WINDOWS_BUILD holds the cross-build's ov58xx-loader.exe and dialog_driver.exe, HOST_BUILD the
# Linux build's ov58xx-bootsim. With PICTURES (a folder), the window is pictured in each language
# idle and after the download: win32-dialog-{en,zh}-{idle,download}.png.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../../scripts/lib/wine.sh
source "$here/../../../scripts/lib/wine.sh"

winpath() { echo "Z:$1" | tr / '\\'; }
find_one() { find "$1" -name "$2" -type f -perm -u+x | head -n 1; }
loader=$(find_one "$1" ov58xx-loader.exe)
driver=$(find_one "$1" dialog_driver.exe)
bootsim=$(find_one "$2" ov58xx-bootsim)
pictures=${3:-}
for f in loader driver bootsim; do
    [ -n "${!f}" ] || { echo "dialog_wine_test: no $f found" >&2; exit 2; }
done

work=$(mktemp -d)
prefix="$work/prefix"
sim_pid=""
finish() {
    # Wine first: its server must not see the pseudo-terminal's far end close.
    wine_remove "$prefix"
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    wine_display_stop "$work"
    rm -rf "$work" "$prefix.lock"
}
trap finish EXIT

wine_prefix "$prefix"
# Every program of the prefix on one desktop window, which draws the title bar no window
# manager draws under Xvfb: the driver finds the dialog there.
wine_desktop "$prefix" 1000x700
wine_display_start "$work"
head -c 200000 /dev/urandom >"$work/firmware.bin"
# The Chinese operator's image is in a Chinese folder, named in a GBK settings file.
mkdir -p "$work/固件"
cp "$work/firmware.bin" "$work/固件/程序.bin"
failures=0
fail() {
    echo "FAIL ($lang): $*" >&2
    failures=$((failures + 1))
}

for lang in en zh; do
    locale=en_US.UTF-8 verified=VERIFIED verdict="File downloaded successfully !"
    image=$work/firmware.bin encoding=UTF-8
    if [ "$lang" = zh ]; then
        locale=zh_CN.UTF-8 verified=下载成功 verdict=文件下载成功！
        image=$work/固件/程序.bin encoding=GBK
    fi
    # A simulated chip for one download, on a pseudo-terminal that COM5 opens.
    "$bootsim" --wait 60 --baud 921600 >"$work/sim-$lang" &
    sim_pid=$!
    for _ in $(seq 100); do [ -s "$work/sim-$lang" ] && break; sleep 0.05; done
    wine_map_com "$prefix" 5 "$(head -n 1 "$work/sim-$lang")"
    wine_start "$prefix"
    # The program's folder holds its settings: the port and the image chosen.
    app="$work/app-$lang"
    mkdir -p "$app"
    cp "$loader" "$app/"
    # (signAppFilePath is the download's image, as the settings file has always had it.)
    printf '[MainConfig Setting]\r\nCom=COM5\r\nsignAppFilePath=%s\r\nFileVersion=FFFF\r\nETIME=100\r\nETIME_FACTOR=2\r\n' \
        "$(winpath "$image")" | iconv -f UTF-8 -t "$encoding" >"$app/OVLoader.ini"
    wine_run "$prefix" "$locale" "$app/ov58xx-loader.exe" &
    loader_pid=$!
    wine_run "$prefix" "$locale" "$driver" \
        "$(winpath "$work/idle-$lang.txt")" || fail "no window found"
    [ -n "$pictures" ] && import -window root -crop 1000x700+0+0 "$pictures/win32-dialog-$lang-idle.png"
    if ! wine_run "$prefix" "$locale" "$driver" \
        "$(winpath "$work/run-$lang.txt")" click; then
        fail "the download did not end: $(cat "$work/run-$lang.txt" 2>/dev/null)"
    fi
    [ -n "$pictures" ] && import -window root -crop 1000x700+0+0 "$pictures/win32-dialog-$lang-download.png"
    wine_run "$prefix" "$locale" "$driver" \
        "$(winpath "$work/end-$lang.txt")" close || true
    status=0
    wait "$loader_pid" || status=$?
    wait "$sim_pid" || true
    sim_pid=""
    result=$(cat "$work/run-$lang.txt")
    grep -q "^title=.* - $verified\$" <<<"$result" || fail "title: $(head -n 1 <<<"$result")"
    grep -Eq '^bar=([1-9][0-9]*)/\1$' <<<"$result" || fail "bar: $(grep ^bar= <<<"$result")"
    grep -qF "$verdict" <<<"$result" || fail "no verdict in the log view: $result"
    [ "$status" = 0 ] || fail "the window ended with status $status"
    tail -n 1 "$work/sim-$lang" | grep -q "image verified" || fail "the chip: $(tail -n 1 "$work/sim-$lang")"
    wine_stop "$prefix"
done
[ "$failures" = 0 ] && echo "dialog under Wine: both languages downloaded and verified"
exit "$failures"
