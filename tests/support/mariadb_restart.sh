#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the private MariaDB server of DIR (started by mariadb_start.sh) down
# and brings it up again with its data, port, socket and users, the way a
# restart or a crash and recovery of the server looks to its clients.
#
# usage: mariadb_restart.sh DIR [down | up]     (neither: down, then up)
set -euo pipefail
dir=${1:?usage: mariadb_restart.sh DIR [down | up]}
step=${2:-both}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=mariadb_common.sh
. "$here/mariadb_common.sh"
dir=$(cd "$dir" && pwd)
env=$dir/server.env
[ -f "$env" ] || { echo "mariadb_restart: no server runs in $dir" >&2; exit 1; }

setting() {
    sed -n "s/^$1=//p" "$env"
}

down() {
    # The watchdog would take the stopped server for an ended run and remove its data.
    local pid i
    stop_watchdog "$dir" mariadb_
    pid=$(cat "$dir/server.pid")
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 240; i++)); do
        runs "$pid" "$dir/data" || return 0
        sleep 0.25
    done
    echo "mariadb_restart: server $pid did not stop in 60 s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
}

up() {
    local sock port
    sock=$(setting socket)
    port=$(setting port)
    launch_server "$dir" "$sock" "$port"
    if ! wait_ready "$pid" "$sock"; then
        echo "mariadb_restart: the server did not come back; its log:" >&2
        tail -n 40 "$dir/mariadbd.log" >&2 || true
        exit 1
    fi
    sed -i "s/^pid=.*/pid=$pid/" "$env"
    start_watchdog "$dir" "$(cat "$dir/owner.pid")" "$pid"
}

case "$step" in
    down) down ;;
    up) up ;;
    both) down; up ;;
    *) echo "usage: mariadb_restart.sh DIR [down | up]" >&2; exit 64 ;;
esac
