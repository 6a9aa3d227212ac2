#!/usr/bin/env bash
# The shared build lock: every build and test run on this machine holds it (see README). Sourced.
#   build_lock_held     true when this process runs under the lock already, so that taking it
#                       again would wait for ourselves: one of its descriptors is the lock's file
#                       (a plain `flock LOCK ...` above us passed it on), or one of its ancestors
#                       is the flock(1) holding it (`flock -o LOCK ...` passes no descriptor on,
#                       so that no daemon started under it, a wineserver above all, keeps it)
build_lock=${OV_BUILD_LOCK:-/tmp/ov-build.lock}

build_lock_held() {
    local fd pid=$$ argv
    for fd in /proc/$$/fd/*; do
        [ "$(readlink "$fd" 2>/dev/null)" = "$build_lock" ] && return 0
    done
    while [ "$pid" -gt 1 ] 2>/dev/null; do
        # flock runs its command only once it holds the lock, and waits for it.
        argv=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
        if [ "$(head -n1 <<<"$argv")" = flock ] || [[ $(head -n1 <<<"$argv") == */flock ]]; then
            grep -qxF -- "$build_lock" <<<"$argv" && return 0
        fi
        # The parent: the field after the state, past the name in parentheses.
        pid=$(sed 's/.*) [A-Za-z] \([0-9]*\).*/\1/' "/proc/$pid/stat" 2>/dev/null) || return 1
    done
    return 1
}
