#!/usr/bin/env bash
# Runs two builds of the tools against the same simulated chips and shows every difference in
# what scripts and files see: the loader's stdout, exit status and log file, the gang's JSON
# Lines, results file, port logs and ledger rows. Times, pseudo-terminal names, uids and rates
# are masked, and the bytes of a run whose line drops (a frame may or may not have gone out
# before the drop is seen, in any build); nothing else is.
#   bash scripts/compare-builds.sh OLD_BIN_DIR NEW_BIN_DIR
# Each folder holds ov58xx-loader, ov58xx-gang and ov58xx-bootsim (the new folder's simulator
# runs the chips of both).
set -euo pipefail
old=$(cd "$1" && pwd); new=$(cd "$2" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
sim="$new/ov58xx-bootsim"
head -c 20000 /dev/urandom >"$work/fw.bin"

mask() {  # file: times, pseudo-terminals, uids, rates and durations masked
    sed -E -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9:.]+Z?/TIME/g' -e 's#/dev/pts/[0-9]+#PTS#g' \
        -e 's#pts-[0-9]+#PTS#g' -e 's/[0-9a-f]{32}/UID/g' \
        -e 's/"seconds":[0-9.e-]+/"seconds":S/g' -e 's/[0-9]+(\.[0-9]+)? (s|ms|B\/s|bytes\/s)\b/N \2/g' \
        -e 's/\|[0-9.e-]+\|[0-9.e-]+$/|S|R/' -e '/port-error/ s/"bytes":[0-9]+/"bytes":B/' \
        -e 's/\|port-error\|300\|(.*)\|[0-9]+$/|port-error|300|\1|B/' "$1"
}

# The loader, one chip a case.
loader_cases=(
    ""
    "--status 2=3"
    "--silent-from 0"
    "--silent-from 3"
    "--close-after 4"
    "--bad-crc 3"
    "--resend 4@2=2"
    "--stage 7777"
)
run_loader() {  # old|new, case number, simulator options
    local bin; bin=$([ "$1" = old ] && echo "$old" || echo "$new")
    local dir="$work/$2-$1"; mkdir -p "$dir/home"
    "$sim" --wait 20 $3 >"$dir/sim.out" 2>/dev/null &
    local pid=$!
    while [ ! -s "$dir/sim.out" ]; do sleep 0.05; done
    local pts; pts=$(head -1 "$dir/sim.out")
    set +e
    OV58XX_LOADER_HOME="$dir/home" LC_ALL=C "$bin/ov58xx-loader" -f "$work/fw.bin" -p "$pts" -t 2000 \
        >"$dir/stdout" 2>/dev/null
    echo "exit $?" >>"$dir/stdout"
    set -e
    wait $pid 2>/dev/null || true
    mask "$dir/stdout" >"$dir/stdout.m"
    mask "$dir/home/log/download.log" >"$dir/log.m"
}

# The gang: four ports, each chip with its fault, one SQLite ledger and a results file.
run_gang() {  # old|new
    local bin; bin=$([ "$1" = old ] && echo "$old" || echo "$new")
    local dir="$work/gang-$1"; mkdir -p "$dir/home"
    local ports=() i=0
    for opts in "--csn 0000000000a1" "--csn 0000000000a2 --status 3=2" "--csn 0000000000a3 --silent-from 2" \
                "--csn 0000000000a4 --close-after 5"; do
        "$sim" --wait 20 $opts >"$dir/sim$i.out" 2>/dev/null &
        while [ ! -s "$dir/sim$i.out" ]; do sleep 0.05; done
        ports+=(-p "$(head -1 "$dir/sim$i.out")"); i=$((i + 1))
    done
    set +e
    OV58XX_LOADER_HOME="$dir/home" LC_ALL=C "$bin/ov58xx-gang" -f "$work/fw.bin" "${ports[@]}" -t 2000 \
        --json --results "$dir/results.jsonl" --ledger "sqlite:$dir/ledger.sqlite" --station st \
        >"$dir/stdout" 2>"$dir/stderr"
    echo "exit $?" >>"$dir/stdout"
    set -e
    wait || true
    mask "$dir/stdout" | sort >"$dir/stdout.m"
    mask "$dir/results.jsonl" | sort >"$dir/results.m"
    python3 -c "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); [print('|'.join(str(v) for v in r)) for r in c.execute('SELECT station, slot, port, run, attempt, csn, esn, stage, image_sha256, job_name, job_version, job_sha256, outcome, code, message, bytes FROM attempts ORDER BY csn')]" \
        "$dir/ledger.sqlite" | mask /dev/stdin >"$dir/ledger.m"
    for log in "$dir"/home/log/pts-*/download.log; do mask "$log"; done | sort >"$dir/portlogs.m"
}

differences=0
compare() {  # what, old file, new file
    if diff -u "$2" "$3" >"$work/diff"; then
        echo "same      $1 ($(wc -l <"$2") lines)"
    else
        echo "DIFFERENT $1:"; cat "$work/diff"; differences=$((differences + 1))
    fi
}
for i in "${!loader_cases[@]}"; do
    run_loader old "$i" "${loader_cases[$i]}"
    run_loader new "$i" "${loader_cases[$i]}"
    for f in stdout log; do
        compare "loader '${loader_cases[$i]}' $f" "$work/$i-old/$f.m" "$work/$i-new/$f.m"
    done
done
run_gang old; run_gang new
for f in stdout results ledger portlogs; do
    compare "gang $f" "$work/gang-old/$f.m" "$work/gang-new/$f.m"
done
echo "$differences difference(s)"
