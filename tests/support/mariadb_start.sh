#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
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
# shellcheck source=mariadb_common.sh
. "$here/mariadb_common.sh"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# A server left behind by an interrupted run goes first.
"$here/mariadb_stop.sh" "$dir"

datadir=$dir/data
log=$dir/mariadbd.log
sock=$(socket_in "$dir")

if ! install_datadir "$datadir" "$dir/install.log"; then
    echo "mariadb_start: mariadb-install-db failed:" >&2
    cat "$dir/install.log" >&2
    exit 1
fi

pid=
for attempt in 1 2 3 4 5 6 7 8; do
    port=$(random_port)
    if port_in_use "$port"; then
        continue
    fi
    launch_server "$dir" "$sock" "$port"
    if wait_ready "$pid" "$sock"; then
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
create_test_user "$sock" "$password"

# The ctest run that started us; the watchdog stops the server when it is gone.
start_watchdog "$dir" "$PPID" "$pid"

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
