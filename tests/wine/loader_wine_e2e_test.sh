#!/usr/bin/env bash
# The Windows programs under Wine against the Linux simulator on a pseudo-terminal mapped as COM5:
# each row is one download run by ov58xx-loader.com and by the Linux loader on the same image,
# with the simulator's verdict, the exit code (300 stays 300 on Windows), and the same stdout,
# settings keys and log lines on both (line ends and the image's path aside). Then Chinese under
# code page 936 with a GBK OVLoader.ini naming a Chinese image path, and ov58xx-sign.exe's files
# against the Linux signer's, byte for byte.
#
#   loader_wine_e2e_test.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
linux=$(realpath "$1")
windows=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/wine.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/ov58xx-wine-e2e.XXXXXX")
prefix=$work/prefix
sim_pid=""
cleanup() {
    # (A simulator that ended on its own is gone already.)
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
    wine_remove "$prefix" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

wine_prefix "$prefix"
cp "$windows/src/app/ov58xx-loader.com" "$windows/tools/sign/ov58xx-sign.exe" "$work/"
# Windows sees the work folder as Z:\...
winpath() { echo "Z:${1//\//\\}"; }

# The images: random bytes, the same as Intel HEX, and a signed container made by the Linux signer.
head -c 40000 /dev/urandom >"$work/fw.bin"
# The HEX image is placed where the image starts in flash, as a linker would place it.
objcopy -I binary -O ihex --change-addresses 0x01000200 "$work/fw.bin" "$work/fw.hex"
openssl genrsa -out "$work/key.pem" 2048 2>/dev/null
openssl rsa -in "$work/key.pem" -pubout -out "$work/pub.pem" 2>/dev/null
"$linux/tools/sign/ov58xx-sign" --private "$work/key.pem" --public "$work/pub.pem" \
    --image "$work/fw.bin" --output "$work/fw.sigx" >/dev/null

# Runs ov58xx-loader.com in LOCALE with ARGS as a script on Windows would, through cmd, which
# reads its exit code whole (Wine hands only its low 8 bits on to Linux): sets `got` to it and
# writes the program's stdout to OUT_FILE.
#   run_windows LOCALE OUT_FILE ARGS...
run_windows() {
    local locale=$1 out=$2
    shift 2
    wine_run "$prefix" "$locale" cmd /v:on /c "$(winpath "$work/ov58xx-loader.com")" "$@" \
        '&' echo 'exit=!ERRORLEVEL!' >"$out.cmd" || true
    got=$(sed -n 's/^exit=\([0-9-]*\)\r*$/\1/p' "$out.cmd")
    grep -v '^exit=' "$out.cmd" >"$out" || true
}

# Starts the simulator with OPTIONS; COM5 leads to its pseudo-terminal.
start_sim() {
    exec {sim_out}> "$work/sim.out"
    "$linux/tools/bootsim/ov58xx-bootsim" "$@" >&$sim_out 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/sim.out" ] && break
        sleep 0.05
    done
    sim_pty=$(head -n1 "$work/sim.out")
}
# The simulator's verdict line: it ends on its own once a download is done; one still waiting
# for a host that gave up is told to end after a few seconds.
sim_verdict() {
    for _ in $(seq 50); do
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
    grep -m1 '^verdict:' "$work/sim.out" || echo "verdict: none"
}

# One run on Windows and on Linux: ROW_NAME EXPECTED_CODE EXPECTED_VERDICT IMAGE SIM_OPTIONS...
run_row() {
    local name=$1 code=$2 verdict=$3 image=$4
    shift 4
    local home_w=$work/home-win-$name home_l=$work/home-linux-$name
    mkdir -p "$home_w" "$home_l"

    start_sim "$@"
    wine_map_com "$prefix" 5 "$sim_pty"
    OV58XX_LOADER_HOME=$(winpath "$home_w") run_windows en_US.UTF-8 "$work/$name.win.out" \
        -f "$(winpath "$work/$image")" -p COM5
    # The far end closes only once Wine has let go of the terminal.
    wine_stop "$prefix"
    local v
    v=$(sim_verdict)
    [ "$got" = "$code" ] || fail "$name: ov58xx-loader.com exited $got, not $code"
    [[ "$v" == "verdict: $verdict"* ]] || fail "$name (Windows): simulator said '$v'"

    start_sim "$@"
    local linux_pty=$sim_pty
    set +e
    OV58XX_LOADER_HOME=$home_l "$linux/src/app/ov58xx-loader" -f "$work/$image" -p "$sim_pty" \
        >"$work/$name.linux.out"
    set -e
    v=$(sim_verdict)
    [[ "$v" == "verdict: $verdict"* ]] || fail "$name (Linux): simulator said '$v'"

    python3 - "$work" "$name" "$home_w" "$home_l" "$(winpath "$work/$image")" "$work/$image" \
        "$linux_pty" <<'EOF' || fail "$name: Windows and Linux differ"
import re, sys
work, name, home_w, home_l, path_w, path_l, pty_l = sys.argv[1:]
def text(path, image, port):
    t = open(path, encoding='utf-8', errors='replace').read().replace('\r\n', '\n')
    return t.replace(image, 'IMAGE').replace(port, 'PORT')
def log_lines(home, image, port):
    # Time stamps differ from run to run, and each system words a failure's cause its own way.
    lines = text(home + '/log/download.log', image, port).split('\n')
    return [re.sub(r'! \(.*\)$', '! (CAUSE)', re.sub(r'^\[[^]]*\]', '', l)) for l in lines]
def ini_keys(home):
    t = open(home + '/OVLoader.ini', encoding='latin-1').read().replace('\r\n', '\n')
    return sorted(l.split('=')[0] for l in t.split('\n') if '=' in l)
ok = True
for what, w, l in [
        ('stdout', text(f'{work}/{name}.win.out', path_w, 'COM5'),
                   text(f'{work}/{name}.linux.out', path_l, pty_l)),
        ('settings keys', ini_keys(home_w), ini_keys(home_l)),
        ('log lines', log_lines(home_w, path_w, 'COM5'), log_lines(home_l, path_l, pty_l))]:
    if w != l:
        print(f'{name}: {what} differ:\n--- Windows\n{w}\n--- Linux\n{l}', file=sys.stderr)
        ok = False
sys.exit(0 if ok else 1)
EOF
}

#       row        code verdict    image    simulator options
run_row bin        200  OK         fw.bin
run_row hex        200  OK         fw.hex
run_row sigx       200  OK         fw.sigx
run_row handshake  108  INCOMPLETE fw.bin   --silent-from 0
run_row vanished   300  INCOMPLETE fw.bin   --close-after 5

# Chinese: code page 936, the settings file in GBK (as the earlier tool wrote it) naming a key
# file in a Chinese folder, and an image whose path is Chinese.
mkdir -p "$work/固件" "$work/home-zh"
cp "$work/fw.bin" "$work/固件/程序.bin"
key_zh=$(winpath "$work/密钥/私钥.pem")
printf '[MainConfig Setting]\r\nRsaPriFilePath=%s\r\n' "$key_zh" | iconv -f UTF-8 -t GBK \
    >"$work/home-zh/OVLoader.ini"
start_sim
wine_map_com "$prefix" 5 "$sim_pty"
OV58XX_LOADER_HOME=$(winpath "$work/home-zh") run_windows zh_CN.UTF-8 "$work/zh.out" \
    -f "$(winpath "$work/固件/程序.bin")" -p COM5
wine_stop "$prefix"
v=$(sim_verdict)
[ "$got" = 200 ] || fail "Chinese: exited $got, not 200: $(cat "$work/zh.out")"
[[ "$v" == "verdict: OK"* ]] || fail "Chinese: simulator said '$v'"
grep -q '文件下载成功' "$work/zh.out" || fail "Chinese: no Chinese end on stdout: $(cat "$work/zh.out")"
ini_zh=$(iconv -f GBK -t UTF-8 "$work/home-zh/OVLoader.ini") ||
    fail "Chinese: OVLoader.ini is no longer GBK"
grep -qF "RsaPriFilePath=$key_zh" <<<"$ini_zh" || fail "Chinese: the GBK key path did not survive"
grep -qF "signAppFilePath=$(winpath "$work/固件/程序.bin")" <<<"$ini_zh" ||
    fail "Chinese: the Chinese image path was not written in GBK"

# The signer: the same key and image give the same files on both systems.
for out in fw-win.sig fw-win.sigx; do
    ext=${out##*.}
    wine_run "$prefix" en_US.UTF-8 "$work/ov58xx-sign.exe" --private "$(winpath "$work/key.pem")" \
        --public "$(winpath "$work/pub.pem")" --image "$(winpath "$work/fw.bin")" --output "$(winpath "$work/$out")" >/dev/null ||
        fail "ov58xx-sign.exe failed for .$ext"
    "$linux/tools/sign/ov58xx-sign" --private "$work/key.pem" --public "$work/pub.pem" \
        --image "$work/fw.bin" --output "$work/fw-linux.$ext" >/dev/null
    cmp -s "$work/$out" "$work/fw-linux.$ext" || fail "ov58xx-sign.exe's .$ext differs from Linux's"
done
wine_stop "$prefix"

if [ "$failures" -ne 0 ]; then
    echo "loader_wine_e2e_test: $failures failures" >&2
    exit 1
fi
echo "loader_wine_e2e_test: all rows passed"
