#!/usr/bin/env bash
# The factory in one command: a signed production job, two stations of simulated chips writing
# into one PostgreSQL ledger (a server of the demo's own, on a Unix socket in a temporary
# folder), a chip that reaches both stations refused at the second, and the ledger's report.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo --target ov58xx-gang ov58xx-bootsim ov58xx-job >/dev/null
bin="$root/build-demo"

source scripts/lib/postgres.sh
postgres_workdir

echo "== a PostgreSQL server on a Unix socket in $work (no TCP)"
ledger=$(postgres_start "$work" 5499 factory)

echo "== the release engineer signs a job: image, settings, allowed stages, a quota of 5 chips"
openssl genrsa -out "$work/release.pem" 2048 2>/dev/null
openssl rsa -in "$work/release.pem" -pubout -out "$work/release.pub.pem" 2>/dev/null
head -c 65536 /dev/urandom > "$work/firmware.bin"
printf '[MainConfig Setting]\n' > "$work/OVLoader.ini"
"$bin/tools/job/ov58xx-job" create -f "$work/firmware.bin" --settings "$work/OVLoader.ini" \
    --private "$work/release.pem" --public "$work/release.pub.pem" -o "$work/line1.ovjob" \
    --name line1 --job-version 1.0 --quota 5 --stages 0000,1111
"$bin/tools/job/ov58xx-job" verify "$work/line1.ovjob" --trust "$work/release.pub.pem"

# A station: simulated chips, one per serial number given, flashed by ov58xx-gang.
station() {
    local name=$1; shift
    local ports=() sims=()
    for csn in "$@"; do
        "$bin/tools/bootsim/ov58xx-bootsim" --csn "$csn" --wait 20 > "$work/sim-$name-$csn.out" &
        sims+=($!)
    done
    for csn in "$@"; do
        for _ in $(seq 50); do [ -s "$work/sim-$name-$csn.out" ] && break; sleep 0.1; done
        ports+=(-p "$(head -n 1 "$work/sim-$name-$csn.out")")
    done
    echo "== $name: $*"
    mkdir -p "$work/$name"
    OV58XX_LOADER_HOME="$work/$name" "$bin/tools/gang/ov58xx-gang" --job "$work/line1.ovjob" \
        --trust "$work/release.pub.pem" --ledger "$ledger" --station "$name" --once "${ports[@]}" |
        grep -E ' run [0-9.]+ (chip|end) ' || true
    wait "${sims[@]}" 2>/dev/null || true
}

station station-a 0000000000a1 0000000000a2 0000000000a3
# 0000000000a2 reaches the second station too: the ledger says it was flashed at station-a.
station station-b 0000000000a2 0000000000b1

echo "== the quality team's report"
"$bin/tools/job/ov58xx-job" report --ledger "$ledger"
echo "== the history of chip 0000000000a2"
"$bin/tools/job/ov58xx-job" report --ledger "$ledger" --csn 0000000000a2
