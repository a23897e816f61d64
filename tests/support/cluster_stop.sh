#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Stops the proxy and the nodes of the cluster started by cluster_start.sh in
# DIR and removes their data. With RUN, does nothing unless DIR holds the
# cluster of that start (a watchdog of an earlier run must not stop the
# cluster of a later one).
#
# usage: cluster_stop.sh DIR [RUN]
set -uo pipefail
dir=${1:?usage: cluster_stop.sh DIR [RUN]}
expected=${2:-}
[ -d "$dir" ] || exit 0
dir=$(cd "$dir" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=mariadb_common.sh
. "$here/mariadb_common.sh"

if [ -n "$expected" ] && [ "$(cat "$dir/run.id" 2>/dev/null)" != "$expected" ]; then
    exit 0
fi
rm -f "$dir/cluster.env"

stop_watchdog "$dir" cluster_
rm -f "$dir/owner.pid"

proxy=$(cat "$dir/proxy.pid" 2>/dev/null)
if runs "$proxy" "$dir/haproxy.cfg"; then
    kill -TERM "$proxy" 2>/dev/null
fi
rm -f "$dir/proxy.pid"

# Nodes stopped one after another, each by the single server's stop script,
# which removes the data and keeps the logs.
for node in "$dir"/node*; do
    [ -d "$node" ] && "$here/mariadb_stop.sh" "$node"
done
rm -f "$dir/run.id" "$dir/cluster.ports"
exit 0
