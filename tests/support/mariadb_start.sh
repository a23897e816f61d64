#!/usr/bin/env bash
# Starts the tests' private MariaDB server: a fresh data directory in DIR, a Unix
# socket and a free loopback TCP port, a test user with a password. When the
# server answers, writes DIR/server.env (see README.md) for the tests to read.
# Never touches the system's own server. Works as root and as a normal user.
#
# A watchdog stops the server when the ctest run that started it ends, so that
# an interrupted run leaves nothing behind; mariadb_stop.sh is the normal way.
#
# usage: mariadb_start.sh DIR
set -euo pipefail
dir=${1:?usage: mariadb_start.sh DIR}
here=$(cd "$(dirname "$0")" && pwd)
export PATH=$PATH:/usr/sbin:/sbin
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# A server left behind by an interrupted run goes first.
"$here/mariadb_stop.sh" "$dir"

find_program() {
    local name
    for name in "$@"; do
        if command -v "$name" >/dev/null 2>&1; then
            command -v "$name"
            return 0
        fi
    done
    echo "mariadb_start: none of $* found; install mariadb-server" >&2
    return 1
}
install_db=$(find_program mariadb-install-db mysql_install_db)
server=$(find_program mariadbd mysqld)
client=$(find_program mariadb mysql)
admin=$(find_program mariadb-admin mysqladmin)

user_opt=()
if [ "$(id -u)" = 0 ]; then
    user_opt=(--user=root)   # mariadbd refuses to run as root unless told to
fi

datadir=$dir/data
log=$dir/mariadbd.log
# Unix socket paths are limited to about 108 bytes.
sock=$dir/mariadbd.sock
if [ ${#sock} -gt 100 ]; then
    sock=$(mktemp -d /tmp/tnv-mariadb.XXXXXX)/mariadbd.sock
fi

rm -rf "$datadir"
if ! "$install_db" --no-defaults --auth-root-authentication-method=normal --skip-test-db \
        --datadir="$datadir" "${user_opt[@]}" >"$dir/install.log" 2>&1; then
    echo "mariadb_start: mariadb-install-db failed:" >&2
    cat "$dir/install.log" >&2
    exit 1
fi

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits up to 60 s until the server answers; fails at once when it died.
wait_ready() {
    local pid=$1 i
    for ((i = 0; i < 240; i++)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            return 1
        fi
        if "$admin" --no-defaults --socket="$sock" -uroot --connect-timeout=2 ping >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.25
    done
    return 1
}

pid=
for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    if port_in_use "$port"; then
        continue
    fi
    : >"$log"
    "$server" --no-defaults "${user_opt[@]}" \
        --datadir="$datadir" --socket="$sock" --port="$port" --bind-address=127.0.0.1 \
        --pid-file="$dir/mariadbd.pid" --log-error="$log" \
        --skip-name-resolve --character-set-server=utf8mb4 --max-connections=300 \
        --innodb-buffer-pool-size=32M --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=2 \
        </dev/null >>"$dir/mariadbd.out" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/server.pid"
    echo "$sock" >"$dir/server.sock"
    if wait_ready "$pid"; then
        break
    fi
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    # Another process took the port between the check and the bind: try another.
    if ! grep -qi "address already in use" "$log"; then
        break
    fi
done
if [ -z "$pid" ]; then
    echo "mariadb_start: the server did not start; its log:" >&2
    tail -n 40 "$log" >&2 || true
    "$here/mariadb_stop.sh" "$dir"
    exit 1
fi

password='Tnv;test,pw1'
"$client" --no-defaults --socket="$sock" -uroot <<SQL
CREATE USER 'tnv_test'@'localhost' IDENTIFIED BY '$password';
CREATE USER 'tnv_test'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON \`tnv\\_test%\`.* TO 'tnv_test'@'localhost';
GRANT ALL PRIVILEGES ON \`tnv\\_test%\`.* TO 'tnv_test'@'%';
CREATE DATABASE tnv_test;
SQL

# The ctest run that started us; the watchdog stops the server when it is gone.
owner=$PPID
(
    trap '' HUP INT
    while kill -0 "$owner" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do
        sleep 2
    done
    "$here/mariadb_stop.sh" "$dir" "$pid"
) </dev/null >/dev/null 2>&1 &
echo $! >"$dir/watchdog.pid"

cat >"$dir/server.env.tmp" <<ENV
# The tests' private MariaDB server (written by mariadb_start.sh).
host=127.0.0.1
port=$port
socket=$sock
user=tnv_test
password=$password
database=tnv_test
admin_user=root
admin_password=
pid=$pid
ENV
mv "$dir/server.env.tmp" "$dir/server.env"
echo "mariadb_start: server $pid on 127.0.0.1:$port and $sock"
