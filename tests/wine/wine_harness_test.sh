#!/usr/bin/env bash
# The harness the Windows tests run in (scripts/lib/wine.sh): in a private prefix, a COM port
# mapped to a pseudo-terminal is listed in HARDWARE\DEVICEMAP\SERIALCOMM, opens with the serial
# calls the Windows loader makes and carries bytes both ways unchanged, event-driven; without the
# modem-line shim WaitCommEvent fails (so the shim is what makes it work), and the locale given
# picks the code page.
#   wine_harness_test.sh [COM_ECHO_CHECK_EXE]   (cross-built here when not given)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/wine.sh
source "$here/../../scripts/lib/wine.sh"
work=$(mktemp -d)
prefix=$work/prefix
peers=()
cleanup() {
    # The server goes before the peers close their ends.
    wine_remove "$prefix"
    for p in "${peers[@]}"; do kill "$p" 2>/dev/null || true; done
    wait
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

exe=${1:-}
if [ -z "$exe" ]; then
    exe=$work/com_echo_check.exe
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -municode -static \
        -o "$exe" "$here/com_echo_check.cpp"
fi

# Starts an echoing peer on a new pseudo-terminal and points COM7 at it.
start_peer() {
    local name=$1 i
    python3 "$here/pty_echo_peer.py" "$work/$name.pty" 120 >"$work/$name.out" 2>&1 &
    peers+=("$!")
    for ((i = 0; i < 200; i++)); do
        [ -s "$work/$name.pty" ] && break
        sleep 0.05
    done
    [ -s "$work/$name.pty" ] || fail "the $name peer made no pseudo-terminal"
    wine_map_com "$prefix" 7 "$(cat "$work/$name.pty")"
}

wine_prefix "$prefix"
wine_start "$prefix"
start_peer first

acp=$(wine_run "$prefix" zh_CN.UTF-8 "$exe" acp | tr -d '\r')
[ "$acp" = 936 ] || fail "zh_CN.UTF-8 gave code page $acp, not 936"
acp=$(LC_ALL=C wine_run "$prefix" en_US.UTF-8 "$exe" acp | tr -d '\r')
[ "$acp" = 1252 ] || fail "en_US.UTF-8 gave code page $acp, not 1252"

ports=$(wine_run "$prefix" en_US.UTF-8 "$exe" list | tr -d '\r')
grep -qx COM7 <<<"$ports" || fail "SERIALCOMM lists no COM7 (it lists: $ports)"

# Without the shim: the wait is cancelled (status 3, error 995) when Wine cannot read the lines.
status=0
wine_env "$prefix" "$WINE64" "$exe" echo COM7 4096 >/dev/null 2>"$work/unshimmed.err" || status=$?
unshimmed=$(cat "$work/unshimmed.err")
[ "$status" = 3 ] || fail "without the shim the echo ended with $status, not 3: $unshimmed"
[[ $unshimmed == *"error 995"* ]] || fail "without the shim: $unshimmed"

# The first peer closes its end while the server runs: the server must not take it as a hangup
# of its own terminal. The port is pointed at a second peer without restarting anything.
kill "${peers[0]}"
wait "${peers[0]}" || true
start_peer second
bytes=$((256 * 1024))
out=$(wine_run "$prefix" en_US.UTF-8 "$exe" echo COM7 "$bytes" 2>&1) || fail "with the shim: $out"
[[ $out == *"$bytes bytes echoed through COM7"* ]] || fail "with the shim: $out"
kill "${peers[1]}"
wait "${peers[1]}" || fail "the peer saw other bytes: $(cat "$work/second.out")"
grep -qx "peer: $bytes bytes echoed" "$work/second.out" ||
    fail "the peer: $(cat "$work/second.out")"

wine_stop "$prefix"
if [ -s "$prefix/wineserver.log" ]; then
    fail "the wineserver printed: $(head -c 400 "$prefix/wineserver.log")"
fi
echo "wine harness: COM7 listed, $bytes bytes echoed with the shim, WaitCommEvent fails without it"
