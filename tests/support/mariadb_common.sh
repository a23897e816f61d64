# SPDX-License-Identifier: MIT
# Shared by the mariadb_* and cluster_* scripts (sourced, not run): the
# programs, how the private server is launched, how its readiness is awaited
# and the watchdog that stops it when the run that started it is gone.
export PATH=$PATH:/usr/sbin:/sbin
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

find_program() {
    local name
    for name in "$@"; do
        if command -v "$name" >/dev/null 2>&1; then
            command -v "$name"
            return 0
        fi
    done
    echo "mariadb: none of $* found; install mariadb-server" >&2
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

# launch_server DIR SOCKET PORT [OPTION...]: starts mariadbd on DIR/data in
# the background, with the extra options given; sets pid and records it in
# DIR/server.pid.
launch_server() {
    local dir=$1 sock=$2 port=$3
    shift 3
    : >"$dir/mariadbd.log"
    "$server" --no-defaults "${user_opt[@]}" \
        --datadir="$dir/data" --socket="$sock" --port="$port" --bind-address=127.0.0.1 \
        --pid-file="$dir/mariadbd.pid" --log-error="$dir/mariadbd.log" \
        --skip-name-resolve --character-set-server=utf8mb4 --max-connections=300 \
        --innodb-buffer-pool-size=32M --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=2 \
        "$@" </dev/null >>"$dir/mariadbd.out" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/server.pid"
    echo "$sock" >"$dir/server.sock"
}

# wait_ready PID SOCKET: waits up to 60 s until the server answers; fails at
# once when it died.
wait_ready() {
    local pid=$1 sock=$2 i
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

# install_datadir DATADIR LOG: a fresh data directory. Its bootstrap server
# keeps temporary tables in a directory of its own: two installs at once in
# the shared /tmp (the private server's and the cluster's fixtures start
# together) were seen to trip over each other's.
install_datadir() {
    local datadir=$1 log=$2 tmp
    tmp=$(dirname "$datadir")/install-tmp
    rm -rf "$datadir" "$tmp"
    mkdir -p "$tmp"
    TMPDIR=$tmp "$install_db" --no-defaults --auth-root-authentication-method=normal --skip-test-db \
        --datadir="$datadir" "${user_opt[@]}" >"$log" 2>&1
    local status=$?
    rm -rf "$tmp"
    return $status
}

# socket_in DIR: the server's Unix socket path for DIR; in /tmp/tnv-mariadb.*
# when DIR is too deep for a socket path (about 108 bytes).
socket_in() {
    local sock=$1/mariadbd.sock
    if [ ${#sock} -gt 100 ]; then
        sock=$(mktemp -d /tmp/tnv-mariadb.XXXXXX)/mariadbd.sock
    fi
    echo "$sock"
}

# runs PID TEXT: true when PID is alive and its command line holds TEXT.
runs() {
    [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] && tr '\0' ' ' <"/proc/$1/cmdline" | grep -qF -- "$2"
}

# port_in_use PORT: true when something listens on 127.0.0.1:PORT.
port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# random_port: a port number in 20000..59999, not checked.
random_port() {
    echo $((20000 + (RANDOM * 32768 + RANDOM) % 40000))
}

# create_test_user SOCKET PASSWORD: the tests' user, allowed everything on the
# databases whose names start with tnv_test, and the database tnv_test.
create_test_user() {
    "$client" --no-defaults --socket="$1" -uroot <<SQL
CREATE USER 'tnv_test'@'localhost' IDENTIFIED BY '$2';
CREATE USER 'tnv_test'@'%' IDENTIFIED BY '$2';
GRANT ALL PRIVILEGES ON \`tnv\\_test%\`.* TO 'tnv_test'@'localhost';
GRANT ALL PRIVILEGES ON \`tnv\\_test%\`.* TO 'tnv_test'@'%';
CREATE DATABASE tnv_test;
SQL
}

# stop_watchdog DIR PATTERN: ends the watchdog of DIR (its command line holds
# PATTERN), unless it is the one running this stop.
stop_watchdog() {
    local dir=$1 pattern=$2 watchdog
    watchdog=$(cat "$dir/watchdog.pid" 2>/dev/null || true)
    if [ -n "$watchdog" ] && [ "$watchdog" != "$PPID" ] && runs "$watchdog" "$pattern"; then
        kill -TERM "$watchdog" 2>/dev/null || true
    fi
    rm -f "$dir/watchdog.pid"
}

# start_watchdog DIR OWNER PID [STOP...]: once process OWNER (the ctest run,
# or the test that started the server) or process PID is gone, runs STOP
# (default: mariadb_stop.sh DIR PID, which stops server PID of DIR).
start_watchdog() {
    local dir=$1 owner=$2 pid=$3
    shift 3
    (($#)) || set -- "$here/mariadb_stop.sh" "$dir" "$pid"
    echo "$owner" >"$dir/owner.pid"
    (
        trap '' HUP INT
        while kill -0 "$owner" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do
            sleep 2
        done
        "$@"
    ) </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/watchdog.pid"
}
