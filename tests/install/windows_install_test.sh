#!/usr/bin/env bash
# The Windows downloads, made by scripts/package-windows.sh from a Windows build folder and
# used as an operator would, under Wine in a prefix of the test's own:
# - the ZIP: one folder with the three programs (the .exe a GUI program, the .com its console
#   twin, stripped, importing only Windows' own DLLs), the two texts and the libraries'
#   licences; unpacked, the .com runs from it and keeps OVLoader.ini and log\download.log
#   beside it;
# - the installer, run silently (in Chinese): the same files under Program Files, the Start
#   menu entries and the Add/Remove Programs entry; the installed loader runs from a batch file
#   by its bare name (cmd finds the .com), which reads its output and whole exit code; with its
#   folder not writable it keeps its files in %LOCALAPPDATA%\ov58xx-loader;
# - the uninstaller, run silently on the same Windows: the programs, entries and key are gone, the
#   operator's settings and logs stay as they were, beside the programs and in %LOCALAPPDATA%.
#   windows_install_test.sh BUILD_DIR
set -euo pipefail
# Windows keeps users from writing under Program Files; Wine maps that to the folder's Unix
# permissions, which root passes by: as root the test runs without that capability.
if [ "$(id -u)" = 0 ] && [ -z "${OV_NO_DAC_OVERRIDE:-}" ]; then
    OV_NO_DAC_OVERRIDE=1 exec setpriv --inh-caps=-dac_override --bounding-set=-dac_override bash "$0" "$@"
fi
started=$(date +%s)
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
fail() { echo "FAIL: $*" >&2; exit 1; }

source "$root/scripts/lib/wine.sh"
prefix=$work/prefix
drive=$prefix/drive_c
trap 'chmod -R u+w "$drive/Program Files" 2>/dev/null; wine_remove "$prefix" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
# Runs a Windows program under LOCALE, for a minute at most; its output (CRs dropped) goes to
# $out. Not through a pipe: the Wine services the first program starts keep its stderr open, and
# a reader of the pipe would wait for them. winemenubuilder, which would copy the installer's
# Start menu entries into this machine's own menus, is off. Wine's exit status is the low 8 bits.
win() {
    local status=0
    wine_env "$prefix" WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" LC_ALL="$1" \
        timeout 60 "$WINE64" "${@:2}" >"$work/out" 2>&1 || status=$?
    out=$(tr -d '\r' <"$work/out")
    return $status
}
# Runs LINES as a batch file in cmd, as a script on Windows would; $out ends with "exit=" and the
# whole ERRORLEVEL of the last line.
wincmd() {
    { echo "@echo off"; printf '%s\n' "$@"; echo "echo exit=%ERRORLEVEL%"; } | sed 's/$/\r/' >"$drive/run.bat"
    win C.UTF-8 cmd /c 'C:\run.bat' || true
}
tree() { (cd "$1" && find . | LC_ALL=C sort); }

made=$(bash "$root/scripts/package-windows.sh" "$build" "$work/dist") || fail "scripts/package-windows.sh failed"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
name=ov58xx-loader-$version-windows-x64
zip=$work/dist/$name.zip setup=$work/dist/$name-setup.exe
[ "$made" = "$zip"$'\n'"$setup" ] || fail "the downloads are not $name.zip and $name-setup.exe: $made"
shipped="COPYRIGHT.txt README.txt ov58xx-loader.com ov58xx-loader.exe ov58xx-sign.exe"
wine_prefix "$prefix" || fail "no Wine prefix"
wine_start "$prefix" || fail "no wineserver"

# The ZIP: one folder named after the download.
entries=$(unzip -Z1 "$zip")
outside=$(grep -v "^$name/" <<<"$entries") && fail "the ZIP holds entries outside $name/: $outside"
top=$(sed -n "s|^$name/\([^/][^/]*\).*|\1|p" <<<"$entries" | LC_ALL=C sort -u | tr '\n' ' ')
[ "$top" = "$(printf '%s\n' $shipped licenses | LC_ALL=C sort | tr '\n' ' ')" ] || fail "the ZIP's folder holds: $top"
for library in openssl libzip zlib nlohmann-json mingw-w64; do
    grep -q "^$name/licenses/$library/." <<<"$entries" || fail "the ZIP has no licence for $library"
done
unzip -q "$zip" -d "$drive/portable"
portable=$drive/portable/$name
unpacked=$(tree "$portable")
for program in ov58xx-loader.exe:GUI ov58xx-loader.com:CUI ov58xx-sign.exe:CUI; do
    headers=$(x86_64-w64-mingw32-objdump -p "$portable/${program%:*}")
    [[ $headers == *"(Windows ${program#*:})"* ]] || fail "${program%:*} is not a Windows ${program#*:} program"
    [[ $(x86_64-w64-mingw32-objdump -h "$portable/${program%:*}") != *.debug_* ]] || fail "${program%:*} is not stripped"
    # Statically linked: every DLL it imports is one of Windows' own (no mingw runtime, no zlib1).
    for dll in $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers"); do
        [[ ${dll,,} =~ ^(advapi32|comctl32|comdlg32|gdi32|kernel32|msvcrt|ole32|setupapi|shell32|user32|uxtheme|winmm|ws2_32)\.dll$ ]] ||
            fail "${program%:*} imports $dll, which is not one of Windows' own DLLs"
    done
done
grep -q "^OV58xx Loader $version for Windows" "$portable/README.txt" && grep -q $'\r$' "$portable/README.txt" || fail "README.txt is not a Windows text of $version"

# From the unpacked folder the console twin runs and keeps its settings and log beside it.
wincmd "C:\\portable\\$name\\ov58xx-loader.com -f C:\\missing.bin -p COM1"
[[ $out == *'C:\missing.bin'*"exit=102" ]] || fail "a missing image given to the ZIP's loader: $out"
[ -f "$portable/OVLoader.ini" ] && [ -f "$portable/log/download.log" ] ||
    fail "no OVLoader.ini and log\\download.log beside the unpacked loader: $(tree "$portable")"

# The installer, silently, on a Chinese Windows (code page 936; the GB18030 locale makes Wine
# name its files on Linux in GB18030).
locale -a | grep -qix 'zh_CN.gb18030' || fail "the zh_CN.GB18030 locale is missing: run scripts/setup.sh"
win zh_CN.GB18030 "$setup" /S || fail "the installer failed ($?): $out"
installed="$drive/Program Files/OV58xx Loader"
[ "$(tree "$installed")" = "$unpacked"$'\n'./uninstall.exe ] ||
    fail "the installer and the ZIP ship different files: $(tree "$installed")"
for f in $shipped; do
    cmp -s "$portable/$f" "$installed/$f" || fail "the installer and the ZIP ship different $f"
done
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/OV58xx Loader"
[ -f "$menu/OV58xx Loader.lnk" ] || fail "no Start menu entry for the loader"
[ -f "$menu/$(printf '卸载 OV58xx Loader.lnk' | iconv -f UTF-8 -t GB18030)" ] ||
    fail "no Chinese Start menu entry for the uninstaller: $(ls "$menu")"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ov58xx-loader'
win C.UTF-8 reg query "$key" || fail "no Add/Remove Programs key: $out"
for value in "DisplayName    REG_SZ    OV58xx Loader" "DisplayVersion    REG_SZ    $version" \
    'UninstallString    REG_SZ    "C:\Program Files\OV58xx Loader\uninstall.exe"'; do
    [[ $out == *"$value"* ]] || fail "the uninstall key lacks \"$value\": $out"
done

# The installed loader by its bare name in a batch file: cmd runs the .com, reads its help and
# its exit code; the .exe gives a batch file its exit code too.
wincmd 'cd /d "C:\Program Files\OV58xx Loader"' 'ov58xx-loader -h'
[[ $out == *"-f "*"exit=0" ]] || fail "the installed loader's help: $out"
wincmd 'cd /d "C:\Program Files\OV58xx Loader"' 'ov58xx-loader -f C:\missing.bin -p COM1'
[[ $out == *'C:\missing.bin'*"exit=102" ]] || fail "a missing image given to the installed loader: $out"
wincmd '"C:\Program Files\OV58xx Loader\ov58xx-loader.exe" -f C:\missing.bin -p COM1'
[[ $out == *"exit=102" ]] || fail "a missing image given to the installed ov58xx-loader.exe: $out"
# Wine lets everyone write under Program Files, so those runs kept their files beside the
# programs, as a loader in the operator's own folder does.
[ -f "$installed/OVLoader.ini" ] && [ -f "$installed/log/download.log" ] ||
    fail "the installed loader kept no settings or log beside it"
# Program Files as Windows has it, not writable by the user: the loader goes to %LOCALAPPDATA%.
chmod -R a-w "$installed"
before=$(tree "$installed")
wincmd '"C:\Program Files\OV58xx Loader\ov58xx-loader.com" -f C:\missing.bin -p COM1'
[[ $out == *"exit=102" ]] || fail "the loader in a read-only folder: $out"
local_data=$drive/users/$(id -un)/AppData/Local/ov58xx-loader
[ -f "$local_data/OVLoader.ini" ] && [ -f "$local_data/log/download.log" ] ||
    fail "the loader in a read-only folder kept no settings and log in %LOCALAPPDATA%\\ov58xx-loader"
[ "$(tree "$installed")" = "$before" ] || fail "the loader wrote into its read-only folder"
chmod -R u+w "$installed"

# The uninstaller, silently, on the same Chinese Windows (Wine names files on Linux by the
# locale): it copies itself away and returns at once; the copy removes the key last.
operator_files() { md5sum "$installed/OVLoader.ini" "$installed/log/download.log" "$local_data/OVLoader.ini" "$local_data/log/download.log"; }
before=$(operator_files)
win zh_CN.GB18030 'C:\Program Files\OV58xx Loader\uninstall.exe' /S || fail "the uninstaller failed ($?): $out"
for ((i = 0; i < 120; i++)); do
    win C.UTF-8 reg query "$key" || break
    sleep 0.5
done
[ $i -lt 120 ] || fail "the uninstaller left its Add/Remove Programs key"
left=$(tree "$installed" | tr '\n' ' ')
[ "$left" = ". ./OVLoader.ini ./log ./log/download.log " ] || fail "the install folder holds more than the operator's files: $left"
[ "$(operator_files 2>&1)" = "$before" ] || fail "the uninstaller changed the operator's files"
[ ! -e "$menu" ] || fail "the uninstaller left the Start menu folder: $(ls "$menu")"
echo "Windows ZIP, installer and uninstaller: 1 passed, 0 failed ($(($(date +%s) - started)) s)"
