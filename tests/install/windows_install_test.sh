#!/usr/bin/env bash
# The Windows downloads, made by scripts/package-windows.sh from a Windows build folder and
# used as an operator would, under Wine in a prefix of the test's own:
# - the ZIP: its folder holds the three programs (the .exe a GUI program, the .com its console
#   twin, stripped, importing only Windows' own DLLs), the two texts and the libraries'
#   licences; unpacked, the .com runs from it and keeps OVLoader.ini and log\download.log
#   beside it;
# - the installer, run silently (in Chinese): the same files under Program Files, the Start
#   menu entries and the Add/Remove Programs entry; the installed loader runs, from a batch
#   file by its bare name too;
# - the uninstaller, run silently (in English): the programs, entries and key are gone, while
#   the operator's settings and log stay, beside the programs and in
#   %LOCALAPPDATA%\ov58xx-loader.
#   windows_install_test.sh BUILD_DIR
set -euo pipefail
started=$(date +%s)
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
fail() { echo "FAIL: $*" >&2; exit 1; }

source "$root/scripts/lib/wine.sh"
prefix=$work/prefix
drive=$prefix/drive_c
trap 'wine_remove "$prefix" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
# Runs a Windows program under LOCALE, for a minute at most (Wine's exit status is the program's
# low 8 bits). The installer makes Start menu entries: winemenubuilder, which would copy them
# into the menus of this machine's own desktop, is off.
win() {
    wine_env "$prefix" WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" LC_ALL="$1" \
        timeout 60 "$WINE64" "${@:2}"
}
# Runs LINES as a batch file in cmd, as a script on Windows would, and prints its output and then
# "exit=" with the whole ERRORLEVEL of the last line.
wincmd() {
    { echo "@echo off"; printf '%s\n' "$@"; echo "echo exit=%ERRORLEVEL%"; } | sed 's/$/\r/' >"$drive/run.bat"
    win C.UTF-8 cmd /c 'C:\run.bat' 2>&1 | tr -d '\r'
}
holds() { local text; text=$(cat); [[ $text == *"$1"* ]]; }

made=$(bash "$root/scripts/package-windows.sh" "$build" "$work/dist") || fail "scripts/package-windows.sh failed"
zip=$(sed -n 1p <<<"$made") setup=$(sed -n 2p <<<"$made")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
name=ov58xx-loader-$version-windows-x64
[ "$zip" = "$work/dist/$name.zip" ] && [ "$setup" = "$work/dist/$name-setup.exe" ] ||
    fail "the downloads are not named $name.zip and $name-setup.exe: $made"
shipped="COPYRIGHT.txt README.txt ov58xx-loader.com ov58xx-loader.exe ov58xx-sign.exe"

wine_prefix "$prefix" || fail "no Wine prefix"
# Started here, the server holds no output of ours (see wine.sh); it stays until the end.
wine_start "$prefix" || fail "no wineserver"
system32=$drive/windows/system32

# The ZIP: one folder named after the download, holding the programs, the two texts and the
# licences of the libraries built in.
entries=$(unzip -Z1 "$zip")
outside=$(grep -v "^$name/" <<<"$entries") && fail "the ZIP holds entries outside $name/: $outside"
top=$(sed -n "s|^$name/\([^/][^/]*\).*|\1|p" <<<"$entries" | LC_ALL=C sort -u | tr '\n' ' ')
[ "$top" = "$shipped licenses " ] || fail "the ZIP's folder holds: $top"
for library in openssl libzip zlib nlohmann-json mingw-w64; do
    grep -q "^$name/licenses/$library/." <<<"$entries" || fail "the ZIP has no licence for $library"
done
unzip -q "$zip" -d "$drive/portable"
portable=$drive/portable/$name
tree() { (cd "$1" && find . | LC_ALL=C sort); }
unpacked=$(tree "$portable")
subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem[[:space:]]*//p'; }
[[ $(subsystem "$portable/ov58xx-loader.exe") == *"(Windows GUI)" ]] || fail "ov58xx-loader.exe is not a GUI program"
[[ $(subsystem "$portable/ov58xx-loader.com") == *"(Windows CUI)" ]] || fail "ov58xx-loader.com is not a console program"
[[ $(subsystem "$portable/ov58xx-sign.exe") == *"(Windows CUI)" ]] || fail "ov58xx-sign.exe is not a console program"
for program in ov58xx-loader.exe ov58xx-loader.com ov58xx-sign.exe; do
    ! x86_64-w64-mingw32-objdump -h "$portable/$program" | grep -q '\.debug_' || fail "$program is not stripped"
    # Every DLL a program imports must be one that Windows itself has.
    for dll in $(x86_64-w64-mingw32-objdump -p "$portable/$program" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        [ -e "$system32/${dll,,}" ] || fail "$program needs $dll, which Windows does not have"
    done
done
grep -q $'\r$' "$portable/README.txt" && grep -q "^OV58xx Loader $version for Windows" "$portable/README.txt" ||
    fail "README.txt is not a Windows text of this version"
grep -q $'^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\r$' "$portable/COPYRIGHT.txt" ||
    fail "COPYRIGHT.txt is not the copyright statement"

# From the unpacked folder, the console twin runs; a run keeps its settings and log beside it.
out=$(wincmd "C:\\portable\\$name\\ov58xx-loader.com -f C:\\missing.bin -p COM1")
[[ $out == *'C:\missing.bin'*"exit=102" ]] || fail "a missing image given to the ZIP's loader: $out"
[ -f "$portable/OVLoader.ini" ] || fail "no OVLoader.ini beside the unpacked loader"
[ -f "$portable/log/download.log" ] || fail "no log\\download.log beside the unpacked loader"
out=$(wincmd "C:\\portable\\$name\\ov58xx-sign.exe --help")
[[ $out == *"ov58xx-sign --verify"*"exit=0" ]] || fail "the unpacked signer's usage: $out"

# The installer, silently, on a Chinese Windows (code page 936; the GB18030 locale makes Wine
# name its files on Linux in GB18030): the programs, the Start menu entries in Chinese, the
# Add/Remove Programs entry.
locale -a | grep -qix 'zh_CN.gb18030' || fail "the zh_CN.GB18030 locale is missing: run scripts/setup.sh"
win zh_CN.GB18030 "$setup" /S || fail "the installer failed ($?)"
installed="$drive/Program Files/OV58xx Loader"
[ "$(tree "$installed")" = "$unpacked"$'\n'./uninstall.exe ] ||
    fail "the installer and the ZIP ship different files: $(tree "$installed")"
for f in $shipped; do
    cmp -s "$portable/$f" "$installed/$f" || fail "the installer and the ZIP ship different $f"
done
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/OV58xx Loader"
[ -f "$menu/OV58xx Loader.lnk" ] || fail "no Start menu entry for the loader"
uninstall_entry=$(printf '卸载 OV58xx Loader.lnk' | iconv -f UTF-8 -t GB18030)
[ -f "$menu/$uninstall_entry" ] || fail "no Chinese Start menu entry for the uninstaller: $(ls "$menu")"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ov58xx-loader'
registered=$(win C.UTF-8 reg query "$key" 2>&1 | tr -d '\r') || fail "no Add/Remove Programs key: $registered"
for value in "DisplayName    REG_SZ    OV58xx Loader" "DisplayVersion    REG_SZ    $version" \
    "Publisher    REG_SZ    OV58xx Loader developers" \
    'UninstallString    REG_SZ    "C:\Program Files\OV58xx Loader\uninstall.exe"' \
    'DisplayIcon    REG_SZ    C:\Program Files\OV58xx Loader\ov58xx-loader.exe'; do
    holds "$value" <<<"$registered" || fail "the uninstall key lacks \"$value\": $registered"
done
x86_64-w64-mingw32-objdump -p "$installed/ov58xx-loader.exe" | grep -q 'Icon Directory' ||
    fail "ov58xx-loader.exe, the entry's icon, has no icon"

# The installed loader: by its bare name in a batch file (cmd runs the .com), and the .exe, which
# gives a batch file its exit code as well.
out=$(wincmd 'cd /d "C:\Program Files\OV58xx Loader"' 'ov58xx-loader -h')
[[ $out == *"-f "*"exit=0" ]] || fail "the installed loader's help: $out"
out=$(wincmd 'cd /d "C:\Program Files\OV58xx Loader"' 'ov58xx-loader -f C:\missing.bin -p COM1')
[[ $out == *'C:\missing.bin'*"exit=102" ]] || fail "a missing image given to the installed loader: $out"
out=$(wincmd '"C:\Program Files\OV58xx Loader\ov58xx-loader.exe" -f C:\missing.bin -p COM1')
[[ $out == *"exit=102" ]] || fail "a missing image given to the installed ov58xx-loader.exe: $out"

# The operator's files: under Wine the install folder is writable, so those runs kept theirs
# beside the programs (as a loader in a folder of the operator's does); an installed loader on
# Windows keeps them in %LOCALAPPDATA%\ov58xx-loader, made here by hand.
[ -f "$installed/OVLoader.ini" ] && [ -f "$installed/log/download.log" ] ||
    fail "the installed loader kept no settings or log beside it"
printf 'ComPort=COM5\r\n' >>"$installed/OVLoader.ini"
local_data=$drive/users/$(id -un)/AppData/Local/ov58xx-loader
mkdir -p "$local_data/log"
cp "$installed/OVLoader.ini" "$local_data/"
cp "$installed/log/download.log" "$local_data/log/"
operator_files() {
    (cd "$drive" && md5sum "Program Files/OV58xx Loader/OVLoader.ini" "Program Files/OV58xx Loader/log/download.log" \
        "${local_data#"$drive/"}/OVLoader.ini" "${local_data#"$drive/"}/log/download.log")
}
before=$(operator_files)

# The uninstaller, silently and in English: what was installed goes, the operator's files stay
# as they were. It copies itself away and returns at once; the copy removes the Add/Remove
# Programs key last.
win C.UTF-8 "C:\\Program Files\\OV58xx Loader\\uninstall.exe" /S || fail "the uninstaller failed ($?)"
for ((i = 0; i < 120; i++)); do
    win C.UTF-8 reg query "$key" >/dev/null 2>&1 || break
    sleep 0.5
done
left=$(tree "$installed" | tr '\n' ' ')
[ "$left" = ". ./OVLoader.ini ./log ./log/download.log " ] ||
    fail "the install folder holds other files than the operator's after the uninstall: $left"
after=$(operator_files 2>&1) || true
[ "$after" = "$before" ] || fail "the uninstaller changed the operator's files: before
$before
after
$after"
[ ! -e "$menu" ] || fail "the uninstaller left the Start menu folder: $(ls "$menu")"
! win C.UTF-8 reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left its Add/Remove Programs key"
echo "Windows ZIP, installer and uninstaller: 1 passed, 0 failed ($(($(date +%s) - started)) s)"
