# A PostgreSQL server of a script's own: a cluster made by initdb in FOLDER/db, listening on a
# Unix socket in FOLDER only (no TCP), with one database; run as the postgres user when root
# (initdb refuses root). Sourced by the scripts that need a ledger server.
#   postgres_start FOLDER PORT DATABASE   prints the database's URL
#   postgres_stop FOLDER

postgres_bin() { ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1; }

postgres_as() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

postgres_start() {
    local folder=$1 port=$2 database=$3 bin
    bin=$(postgres_bin)
    chmod 755 "$folder"
    if [ "$(id -u)" -eq 0 ]; then chown postgres "$folder"; fi
    postgres_as "$bin/initdb" -D "$folder/db" -U postgres --auth=trust >/dev/null
    postgres_as "$bin/pg_ctl" -D "$folder/db" -l "$folder/db.log" -w \
        -o "-k $folder -c listen_addresses='' -p $port" start >/dev/null
    postgres_as "$bin/createdb" -h "$folder" -p "$port" -U postgres "$database"
    echo "postgresql:///$database?host=$folder&port=$port&user=postgres"
}

postgres_stop() {
    postgres_as "$(postgres_bin)/pg_ctl" -D "$1/db" -m fast stop >/dev/null 2>&1 || true
}

# Makes $work, a temporary folder for a script's server and files, stopped and removed when the
# script ends (called in the script's own shell, not in $(...), so the trap is the script's).
postgres_workdir() {
    work=$(mktemp -d)
    # shellcheck disable=SC2064  # the folder is fixed now, when the trap is set
    trap "postgres_stop '$work'; rm -rf '$work'" EXIT
}
