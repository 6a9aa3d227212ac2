#!/usr/bin/env bash
# Windows programs under Wine, for the Windows build's tests and scripts: each use has a private
# prefix (never ~/.wine), COM ports are pseudo-terminals, and the test-only modem-line shim
# (tests/wine/modem_lines.c) is preloaded. Sourced by scripts and tests, or run as
# `bash wine.sh FUNCTION ARGS...` (CTest's emulator runs wine_run that way).
#
#   wine_prefix PREFIX                 makes PREFIX a ready prefix (a copy of a cached template);
#                                      a PREFIX that is one already is left as it is
#   wine_start PREFIX                  keeps PREFIX's wineserver alive: programs start in
#                                      tens of milliseconds instead of most of a second
#   wine_stop PREFIX                   ends PREFIX's wineserver and every program in it
#   wine_remove PREFIX                 wine_stop, then removes PREFIX
#   wine_map_com PREFIX N PATH         COMn opens PATH; HARDWARE\DEVICEMAP\SERIALCOMM lists it
#                                      (a server that was running runs again, until wine_stop)
#   wine_run PREFIX LOCALE PROGRAM [ARGS...]
#                                      runs PROGRAM with the shim; LOCALE zh_CN.UTF-8 gives code
#                                      page 936, en_US.UTF-8 code page 1252
#   wine_display_start FOLDER          a private X server (Xvfb) for dialogs; exports DISPLAY
#   wine_display_stop FOLDER
#   wine_desktop PREFIX WxH            PREFIX's programs share one desktop window of WxH
#   wine_shim                          prints the shim's path (built once, cached)
#
# Template and shim live in ${XDG_CACHE_HOME:-$HOME/.cache}/ov58xx-loader; they are rebuilt
# when Wine, the way a prefix is made (wine_init) or the shim's source changes.

WINE64=${WINE64:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver64}
wine_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

wine_cache() { echo "${XDG_CACHE_HOME:-$HOME/.cache}/ov58xx-loader"; }

# The environment every Wine call here runs in: the prefix (Wine wants it absolute), no debug
# chatter on stderr, and no download dialogs for Mono or Gecko (a wineboot under a display would
# wait on them).
#   wine_env PREFIX [NAME=VALUE...] COMMAND [ARGS...]
wine_env() {
    env WINEPREFIX="$(realpath -m "$1")" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "${@:2}"
}

wine_shim() {
    local source="$wine_here/../../tests/wine/modem_lines.c" cache shim
    cache=$(wine_cache)
    shim="$cache/modem_lines-$(sha256sum <"$source" | cut -c1-12).so"
    if [ ! -f "$shim" ]; then
        mkdir -p "$cache"
        if ! gcc -shared -fPIC -O2 -Wall -Wextra -Werror -o "$shim.$$" "$source"; then
            rm -f "$shim.$$"
            return 1
        fi
        mv "$shim.$$" "$shim"
    fi
    echo "$shim"
}

# The server is started here, not by the first program. One a program starts keeps that
# program's stdout and stderr for as long as it lives (a caller reading them to the end waits
# for it), and as a daemon it leads a session of its own: the first pseudo-terminal it opens
# becomes its controlling terminal, and when the far end closes it takes SIGHUP and prints all
# its objects. In the foreground, in the background of this shell, it leads nothing. It gets
# the shim too: Wine 8 asks for modem lines only in the program's process, but that may move.
#   wine_start PREFIX [SECONDS]   SECONDS: how long it stays once no program runs (default: until
#                                 wine_stop)
wine_start() {
    local prefix=$1 shim
    shim=$(wine_shim) || return 1
    # Under the prefix's lock: two tests starting at once would start two servers. The server
    # does not keep the lock (9>&-).
    (
        flock 9
        wine_running "$prefix" && exit 0
        wine_env "$prefix" LD_PRELOAD="$shim" "$WINESERVER" -f "-p${2:-}" \
            </dev/null >>"$prefix/wineserver.log" 2>&1 9>&- &
        # A program started before the socket is there would start a second server.
        for ((i = 0; i < 200; i++)); do
            wine_running "$prefix" && exit 0
            sleep 0.05
        done
        echo "wine: the wineserver for $prefix did not start (see $prefix/wineserver.log)" >&2
        exit 1
    ) 9>"$prefix.lock"
}

# Debian's Wine keeps the server's socket in a folder of its own, named in PREFIX/wineserver;
# Wine's own builds in /tmp/.wine-UID, by the prefix's device and inode.
wine_server_dir() {
    local name base
    if [ ! -f "$1/wineserver" ]; then
        if [ -d "$1" ]; then
            printf '/tmp/.wine-%s/server-%s-%x\n' "$(id -u)" "$(stat -c %D "$1")" \
                "$(stat -c %i "$1")"
        fi
        return 0
    fi
    name=$(cat "$1/wineserver")
    for base in "/run/user/$(id -u)" "${TMPDIR:-/tmp}" /tmp; do
        if [ -d "$base/$name" ]; then
            echo "$base/$name"
            break
        fi
    done
    return 0
}

wine_running() {
    local dir
    dir=$(wine_server_dir "$1")
    [ -n "$dir" ] && [ -n "$(find "$dir" -name socket 2>/dev/null)" ]
}

wine_stop() {
    local prefix=$1
    [ -d "$prefix" ] || return 0
    # -k fails when no server runs; callers may have set -e.
    wine_env "$prefix" "$WINESERVER" -k >/dev/null 2>&1 || true
    wine_env "$prefix" "$WINESERVER" -w >/dev/null 2>&1 || true
}

wine_remove() {
    local prefix=$1 server
    wine_stop "$prefix"
    server=$(wine_server_dir "$prefix")
    rm -rf "$prefix" "$prefix.lock"
    if [ -n "$server" ]; then rm -rf "$server"; fi
}

# A prefix made from nothing: wineboot, then the fonts Chinese dialogs need (without a CJK font
# named for the dialog fonts, Chinese text shows as boxes).
wine_init() {
    local prefix=$1 font fonts=()
    mkdir -p "$prefix"
    wine_start "$prefix" || return 1
    if ! wine_env "$prefix" "$WINE64" wineboot --init >"$prefix/wineboot.log" 2>&1; then
        cat "$prefix/wineboot.log" >&2
        wine_stop "$prefix"
        return 1
    fi
    wine_stop "$prefix"
    for font in "MS Shell Dlg" "MS Shell Dlg 2" Tahoma "Microsoft Sans Serif"; do
        fonts+=('HKCU\Software\Wine\Fonts\Replacements' "$font" "WenQuanYi Micro Hei")
    done
    wine_registry "$prefix" "${fonts[@]}" || return 1
    rm -f "$prefix/wineboot.log" "$prefix/wineserver.log"
}

# Sets registry values (KEY NAME VALUE, repeated) with PREFIX's server running, then stops it:
# that saves them to the prefix's files, and what Wine reads only when it starts reads them at
# the next start. A server that was running runs again (until wine_stop).
wine_registry() {
    local prefix=$1 running="" ok=yes
    shift
    wine_running "$prefix" && running=yes
    wine_start "$prefix" || return 1
    while [ $# -ge 3 ]; do
        wine_env "$prefix" "$WINE64" reg add "$1" /v "$2" /d "$3" /f >/dev/null 2>&1 || ok=""
        shift 3
    done
    wine_stop "$prefix"
    if [ -n "$running" ]; then wine_start "$prefix" || return 1; fi
    [ -n "$ok" ]
}

# The template is made once per Wine version and recipe (wine_init as it stands), under a lock
# (tests run in parallel), in a folder of its own that is renamed into place when whole. Each use
# marks it, so templates no clone has used for a week (700 MB each) can go.
wine_template() {
    local cache version recipe template work
    cache=$(wine_cache)
    version=$("$WINE64" --version | tr -cs 'a-zA-Z0-9.\n' -)
    recipe=$(declare -f wine_init wine_registry | sha256sum | cut -c1-12)
    template="$cache/wine-prefix-${version%-}-$recipe"
    mkdir -p "$cache" || return 1
    (
        flock 9
        if [ ! -f "$template/system.reg" ]; then
            work=$(mktemp -d "$cache/wine-prefix.XXXXXX") || exit 1
            if ! wine_init "$work/prefix"; then
                wine_remove "$work/prefix"
                rm -rf "$work"
                exit 1
            fi
            # The template's server folder goes; each copy gets one of its own.
            rm -rf "$(wine_server_dir "$work/prefix")"
            rm -f "$work/prefix/wineserver"
            mv -T "$work/prefix" "$template" && rm -rf "$work"
            find "$cache" -maxdepth 1 -name 'wine-prefix-*' -type d -mtime +7 -exec rm -rf {} +
        fi
        touch "$template"
    ) 9>"$cache/wine-prefix.lock" || return 1
    echo "$template"
}

wine_prefix() {
    local prefix=${1%/} template
    [ -f "$prefix/system.reg" ] && return 0
    if [ -e "$prefix" ] && [ -n "$(ls -A "$prefix")" ]; then
        echo "wine: $prefix is neither empty nor a Wine prefix" >&2
        return 1
    fi
    template=$(wine_template) || return 1
    (
        flock 9
        [ -f "$prefix/system.reg" ] && exit 0
        rm -rf "$prefix.new"
        cp -a "$template" "$prefix.new" && rm -rf "$prefix" && mv -T "$prefix.new" "$prefix"
    ) 9>"$prefix.lock"
}

# COMn is a link in PREFIX/dosdevices, which Wine follows when the port opens; the port list
# (HARDWARE\DEVICEMAP\SERIALCOMM) comes from HKLM\Software\Wine\Ports, read when the server
# starts. The registry names PREFIX/ports/comN, relative to dosdevices, which stays put while
# each test points it at its own pseudo-terminal: the server restarts only the first time a
# port number is mapped (the server also rewrites dosdevices from the registry then).
wine_map_com() {
    local prefix=$1 n=$2 path=$3
    mkdir -p "$prefix/ports"
    ln -sfn "$path" "$prefix/ports/com$n.new" || return 1
    mv -T "$prefix/ports/com$n.new" "$prefix/ports/com$n" || return 1
    ln -sfn "../ports/com$n" "$prefix/dosdevices/com$n" || return 1
    # The registry file, written whenever the server stops, says whether the port is known.
    if ! grep -qi "^\"COM$n\"=\"../ports/com$n\"" "$prefix/system.reg"; then
        wine_registry "$prefix" 'HKLM\Software\Wine\Ports' "COM$n" "../ports/com$n" || return 1
    fi
}

wine_run() {
    local prefix=$1 locale=$2 shim
    shim=$(wine_shim) || return 1
    wine_prefix "$prefix" || return 1
    # Under CTest nobody else starts the server; it goes 30 s after the last program.
    wine_start "$prefix" 30 || return 1
    # LC_ALL too: one set outside would win over LANG.
    wine_env "$prefix" LC_ALL="$locale" LANG="$locale" \
        LD_PRELOAD="$shim${LD_PRELOAD:+:$LD_PRELOAD}" "$WINE64" "${@:3}"
}

wine_display_start() {
    local folder=$1 display i
    # Xvfb picks a free display and writes its number once it listens. The file is made here:
    # the background shell may not have opened it yet when it is first read.
    : >"$folder/display"
    Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >>"$folder/display" 2>"$folder/xvfb.log" &
    echo $! >"$folder/xvfb.pid"
    for ((i = 0; i < 200; i++)); do
        display=$(cat "$folder/display")
        [ -n "$display" ] && { export DISPLAY=":$display"; return 0; }
        sleep 0.05
    done
    echo "wine: Xvfb did not start (see $folder/xvfb.log)" >&2
    return 1
}

wine_display_stop() {
    local folder=$1
    if [ -f "$folder/xvfb.pid" ]; then kill "$(cat "$folder/xvfb.pid")" 2>/dev/null || true; fi
    rm -f "$folder/xvfb.pid" "$folder/display"
    return 0
}

# Every program of PREFIX then runs on one desktop window of WxH, which draws the title bars no
# window manager draws under Xvfb, and a test's driver program finds the dialogs there; each
# program keeps its own exit status and output (`explorer /desktop=NAME,WxH PROGRAM` returns at
# once, and the desktop's later programs write to the first one's output). Wine reads this when
# the server starts.
wine_desktop() {
    wine_registry "$1" 'HKCU\Software\Wine\Explorer' Desktop Default \
        'HKCU\Software\Wine\Explorer\Desktops' Default "$2"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case ${1:-} in
        wine_prefix | wine_start | wine_stop | wine_remove | wine_map_com | wine_run | \
            wine_desktop | wine_shim)
            "$@"
            ;;
        *)
            echo "usage: wine.sh FUNCTION ARGS... (the functions are listed at its top)" >&2
            exit 2
            ;;
    esac
fi
