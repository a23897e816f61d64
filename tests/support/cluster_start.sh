#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the tests' three-node Galera cluster and a TCP proxy in front of it,
# all on loopback with their own data directories and ports below DIR. When
# a client gets through the proxy, writes DIR/cluster.env (README.md).
# Never touches the system's own servers. Works as root and as a normal user.
#
# Node 1 is set up and bootstrapped once, its data directory copied to the
# other two while it is stopped, and those join one at a time: they start
# where node 1 stands, so the joins are incremental and take seconds rather
# than a full state transfer each.
#
# A watchdog stops everything when the ctest run that started it ends, so that
# an interrupted run leaves nothing behind; cluster_stop.sh is the normal way.
#
# usage: cluster_start.sh DIR
set -euo pipefail
dir=${1:?usage: cluster_start.sh DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# shellcheck source=cluster_common.sh
. "$here/cluster_common.sh"
[ -r "$galera_provider" ] || { echo "cluster: $galera_provider missing; install galera-4" >&2; exit 1; }

# A cluster left behind by an interrupted run goes first.
"$here/cluster_stop.sh" "$dir"
started=$SECONDS

fail() {
    echo "cluster_start: $*" >&2
    "$here/cluster_stop.sh" "$dir"
    exit 1
}

# Thirteen consecutive free ports.
base=
for attempt in $(seq 1 20); do
    candidate=$(random_port)
    for ((p = candidate; p < candidate + 13; p++)); do
        port_in_use "$p" && continue 2
    done
    base=$candidate
    break
done
[ -n "$base" ] || fail "no 13 consecutive free ports found"
echo "$base" >"$dir/cluster.ports"
echo $$ >"$dir/run.id"

mkdir -p "$dir/node1"
if ! install_datadir "$dir/node1/data" "$dir/node1/install.log"; then
    cat "$dir/node1/install.log" >&2
    fail "mariadb-install-db failed"
fi

password='Tnv;test,pw1'
start_node 1 --wsrep-new-cluster || fail "node 1 did not start"
wait_synced 1 1 || fail "node 1 did not form a cluster"
create_test_user "$(cat "$dir/node1/server.sock")" "$password"
# The proxy's health check logs in as this user, without a password and
# without any privilege.
node_sql 1 "CREATE USER 'tnv_check'@'%'"
stop_pid "$pid" "$dir/node1/data"

for n in 2 3; do
    mkdir -p "$dir/node$n"
    rm -rf "$dir/node$n/data"
    cp -a "$dir/node1/data" "$dir/node$n/data"
done
start_node 1 --wsrep-new-cluster || fail "node 1 did not start again"
for n in 2 3; do
    join_node "$n" "$n" || fail "node $n did not join"
done

write_proxy_config
start_proxy || fail "the proxy did not start"

# The ctest run that started us; the watchdog stops everything when it is gone.
start_watchdog "$dir" "$PPID" "$PPID" "$here/cluster_stop.sh" "$dir" "$$"

{
    echo "# The tests' Galera cluster (written by cluster_start.sh)."
    echo "host=127.0.0.1"
    echo "port=$(proxy_port)"
    echo "user=tnv_test"
    echo "password=$password"
    echo "database=tnv_test"
    for n in "${cluster_nodes[@]}"; do
        echo "node${n}_port=$(client_port "$n")"
        echo "node${n}_socket=$(cat "$dir/node$n/server.sock")"
    done
} >"$dir/cluster.env.tmp"
mv "$dir/cluster.env.tmp" "$dir/cluster.env"
echo "cluster_start: three nodes behind 127.0.0.1:$(proxy_port) after $((SECONDS - started)) s"
