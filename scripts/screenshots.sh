#!/usr/bin/env bash
# The dialog's pictures for the README: the real window under Xvfb, saved in docs/screenshots/:
# in English and in Chinese idle and after a download into ov58xx-bootsim, and at 200 % scale
# (QT_SCALE_FACTOR=2); in English a shift of good and failing chips with its counters, and a
# production job opened. OV_SCREENSHOTS_BUILT=1 takes the build directory as it is.
# With OV_WINDOWS_BUILD naming the cross-build's folder (scripts/build-windows.sh), the Win32
# dialog too, under Wine: in English and in Chinese idle and after a download clicked into
# ov58xx-bootsim (docs/screenshots/win32-dialog-{en,zh}-{idle,download}.png).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${OV_SCREENSHOTS_BUILT:-}" ]; then
    bash scripts/setup.sh
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build --target dialog_screenshots ov58xx-bootsim ov58xx-job >/dev/null
fi

out=docs/screenshots
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
head -c 200000 /dev/urandom >"$work/firmware.bin"

# A display of its own: the first free number from 90.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

sims=0
sim() {  # bootsim options...: starts a simulated chip for one download, prints its terminal
    sims=$((sims + 1))
    local log="$work/sim-$sims"
    build/tools/bootsim/ov58xx-bootsim --wait 60 --baud 921600 "$@" >"$log" &
    for _ in $(seq 50); do [ -s "$log" ] && break; sleep 0.1; done
    head -n 1 "$log"
}

dialog() {  # locale, scale, home, arguments...
    local locale=$1 scale=$2 home=$3
    shift 3
    mkdir -p "$home"
    DISPLAY=":$display" LC_ALL="$locale" QT_SCALE_FACTOR="$scale" OV58XX_LOADER_HOME="$home" \
        build/tests/dialog_screenshots "$@"
}

for lang in en zh; do
    locale=C.UTF-8
    [ "$lang" = zh ] && locale=zh_CN.UTF-8
    sim >"$work/pty"
    dialog "$locale" 1 "$work/home-$lang" download "$out/dialog-$lang-idle.png" \
        "$out/dialog-$lang-download.png" "$work/firmware.bin" "$(cat "$work/pty")"
    # The port list holds the simulator's /dev/pts/N: at 200 % it must not be cut.
    sim >"$work/pty"
    dialog "$locale" 2 "$work/home-$lang-200" shift "$out/dialog-$lang-200.png" \
        "$work/firmware.bin" "$(cat "$work/pty")"
    echo "screenshots: $out/dialog-$lang-{idle,download,200}.png"
done

# A shift: two good chips, one whose check of the image fails, then a good one.
ptys=()
first=$((sims + 1))
for fault in "" "" "--status 5=1" ""; do
    # shellcheck disable=SC2086
    sim $fault >"$work/pty"
    ptys+=("$(cat "$work/pty")")
done
dialog C.UTF-8 1 "$work/home-shift" shift "$out/dialog-en-shift.png" "$work/firmware.bin" \
    "${ptys[@]}"
sleep 0.5
for i in $(seq "$first" "$sims"); do echo "  chip $((i - first + 1)): $(tail -n 1 "$work/sim-$i")"; done
echo "screenshots: $out/dialog-en-shift.png"

# A job signed by a key the station trusts ([Factory] TrustFolder of its settings).
home="$work/home-job"
mkdir -p "$home/trusted-keys"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/signer.pem" 2>/dev/null
chmod 600 "$work/signer.pem"
openssl pkey -in "$work/signer.pem" -pubout -out "$home/trusted-keys/signer.pem"
printf '[MainConfig Setting]\nearseChip=Full Erase\nreserveIV=random IV\nunlockFlash=Unlock Flash\n' \
    >"$work/line.ini"
build/tools/job/ov58xx-job create -f "$work/firmware.bin" --settings "$work/line.ini" \
    --private "$work/signer.pem" --public "$home/trusted-keys/signer.pem" \
    -o "$work/sensor-board.ovjob" --name sensor-board --job-version 3.2 >/dev/null
printf '[MainConfig Setting]\nFileVersion=FFFF\nETIME=100\nETIME_FACTOR=2\n[Factory]\nTrustFolder=trusted-keys\n' \
    >"$home/OVLoader.ini"
dialog C.UTF-8 1 "$home" job "$out/dialog-en-job.png" "$work/sensor-board.ovjob"
echo "screenshots: $out/dialog-en-job.png"

if [ -n "${OV_WINDOWS_BUILD:-}" ]; then
    bash tests/window/win32/dialog_wine_test.sh "$OV_WINDOWS_BUILD" build "$out"
    echo "screenshots: $out/win32-dialog-{en,zh}-{idle,download}.png"
fi
