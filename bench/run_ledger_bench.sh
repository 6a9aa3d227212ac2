#!/usr/bin/env bash
# The ledger against the rate a 16-port station needs: first a 16-port gang of simulated chips
# paced at 921600 baud (64 KiB each) measures how many ends a second such a station makes; then
# ledger_bench writes ends into SQLite and into a PostgreSQL server of its own (a Unix socket in
# a temporary folder), one station and four at once, with and without --once's claim, and the
# values a second that claims of a job with an identity allocate (a serial and a MAC pair each).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target ledger_bench ov58xx-gang ov58xx-bootsim >/dev/null
bin="$root/build-bench"
runs=${OV_BENCH_RUNS:-2000}

source scripts/lib/postgres.sh
postgres_workdir

# The reference: a 16-port station's ends a second.
head -c 65536 /dev/urandom > "$work/fw.bin"
ports=()
for i in $(seq 16); do
    "$bin/tools/bootsim/ov58xx-bootsim" --baud 921600 --wait 20 > "$work/sim$i.out" &
done
for i in $(seq 16); do
    for _ in $(seq 50); do [ -s "$work/sim$i.out" ] && break; sleep 0.1; done
    ports+=(-p "$(head -n 1 "$work/sim$i.out")")
done
start=$(date +%s.%N)
OV58XX_LOADER_HOME="$work/home" "$bin/tools/gang/ov58xx-gang" -f "$work/fw.bin" "${ports[@]}" >/dev/null
end=$(date +%s.%N)
wait || true
need=$(python3 -c "print(16 / ($end - $start))")
printf 'a 16-port station (64 KiB at 921600 baud, start pause included): %.1f ends/s\n\n' "$need"

url=$(postgres_start "$work" 5498 bench)
mkdir -p "$work/spool"
"$bin/bench/ledger_bench" "$work/spool" "$runs" "sqlite:$work/ledger.sqlite" \
    "$url" | tee "$work/ledger.txt"
echo
python3 - "$need" "$work/ledger.txt" <<'PY'
import sys
need = float(sys.argv[1])
for line in open(sys.argv[2]).read().splitlines()[1:]:
    kind, stations, plain, once, ms, values = line.split()
    print(f"{kind:<11} {stations} station(s): ends/s {float(plain)/need:8.1f}x, with --once "
          f"{float(once)/need:8.1f}x the rate one 16-port station needs; "
          f"{int(float(once)/need)} such stations with --once; values/s "
          f"{float(values)/(2 * need):8.1f}x what its chips take (a serial and a MAC pair each)")
PY
