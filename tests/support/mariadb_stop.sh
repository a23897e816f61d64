#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Stops the tests' private MariaDB server started by mariadb_start.sh in DIR
# and removes its data. Does nothing when no server of DIR runs, or, with PID,
# when the server of DIR is not that one (a watchdog of an earlier run must not
# stop the server of a later one).
#
# usage: mariadb_stop.sh DIR [PID]
set -uo pipefail
dir=${1:?usage: mariadb_stop.sh DIR [PID]}
expected=${2:-}
[ -d "$dir" ] || exit 0
dir=$(cd "$dir" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=mariadb_common.sh
. "$here/mariadb_common.sh"

# Only a process whose command line names our data directory: one that merely
# reuses a stale pid is never touched.
ours() {
    runs "$1" "$dir/data"
}

pid=$(cat "$dir/server.pid" 2>/dev/null)
if [ -n "$expected" ] && [ "$pid" != "$expected" ]; then
    exit 0
fi

rm -f "$dir/server.env"

stop_watchdog "$dir" mariadb_
rm -f "$dir/owner.pid"

if ours "$pid"; then
    kill -TERM "$pid" 2>/dev/null
    for ((i = 0; i < 240; i++)); do
        ours "$pid" || break
        sleep 0.25
    done
    if ours "$pid"; then
        echo "mariadb_stop: server $pid did not stop in 60 s; killing it" >&2
        kill -KILL "$pid" 2>/dev/null
    fi
fi
rm -f "$dir/server.pid"

sock=$(cat "$dir/server.sock" 2>/dev/null)
case "$sock" in
    /tmp/tnv-mariadb.*/*) rm -rf "$(dirname "$sock")" ;;
esac
rm -f "$dir/server.sock"
rm -rf "$dir/data"
exit 0
