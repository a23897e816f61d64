#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes parts of the cluster of cluster_start.sh in DIR down and up again, as
# a failure and a repair look to the clients:
#
#   cluster_ctl.sh DIR kill N        node N killed (SIGKILL), its data kept
#   cluster_ctl.sh DIR up N          node N recovered and started; it rejoins
#                                    with an incremental transfer; returns once
#                                    the cluster is whole and synced again
#   cluster_ctl.sh DIR proxy-down    the proxy stopped
#   cluster_ctl.sh DIR proxy-up      the proxy started again on its port
#   cluster_ctl.sh DIR whole         returns once three nodes are synced (after
#                                    starting any that is down)
set -euo pipefail
dir=${1:?usage: cluster_ctl.sh DIR kill N | up N | proxy-down | proxy-up | whole}
step=${2:?usage: cluster_ctl.sh DIR kill N | up N | proxy-down | proxy-up | whole}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(cd "$dir" && pwd)
# shellcheck source=cluster_common.sh
. "$here/cluster_common.sh"
[ -f "$dir/cluster.env" ] || { echo "cluster_ctl: no cluster runs in $dir" >&2; exit 1; }
load_ports "$dir"

node_pid() {
    cat "$dir/node$1/server.pid" 2>/dev/null || true
}
node_runs() {
    runs "$(node_pid "$1")" "$dir/node$1/data"
}

kill_node() {
    local n=$1 pid i
    pid=$(node_pid "$n")
    runs "$pid" "$dir/node$n/data" && kill -KILL "$pid"
    for ((i = 0; i < 240; i++)); do
        node_runs "$n" || return 0
        sleep 0.05
    done
    echo "cluster_ctl: node $n did not die" >&2
    return 1
}

up_node() {
    local n=$1 m members=1
    node_runs "$n" && return 0
    for m in "${cluster_nodes[@]}"; do
        if node_runs "$m"; then members=$((members + 1)); fi
    done
    join_node "$n" "$members"
    for m in "${cluster_nodes[@]}"; do
        if node_runs "$m"; then wait_synced "$m" "$members"; fi
    done
}

case "$step" in
    kill) kill_node "${3:?node number}" ;;
    up) up_node "${3:?node number}" ;;
    proxy-down) stop_pid "$(cat "$dir/proxy.pid")" "$dir/haproxy.cfg" ;;
    proxy-up) runs "$(cat "$dir/proxy.pid")" "$dir/haproxy.cfg" || start_proxy ;;
    whole) for n in "${cluster_nodes[@]}"; do up_node "$n"; done ;;
    *) echo "cluster_ctl: unknown step $step" >&2; exit 64 ;;
esac
