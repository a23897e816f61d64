# SPDX-License-Identifier: MIT
# Shared by cluster_start.sh and cluster_ctl.sh (sourced, not run): how a node
# of the tests' three-node Galera cluster and the proxy in front of it are
# launched and awaited. The ports and paths come from DIR/cluster.ports,
# written once by cluster_start.sh.
# shellcheck source=mariadb_common.sh
. "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/mariadb_common.sh"

galera_provider=/usr/lib/galera/libgalera_smm.so
haproxy=$(find_program haproxy)
cluster_nodes=(1 2 3)

# load_ports DIR: sets base (the first of 13 consecutive ports: per node the
# client, group, incremental and full state transfer ports, then the proxy's).
load_ports() {
    base=$(cat "$1/cluster.ports")
}
client_port() { echo $((base + 4 * ($1 - 1))); }
group_port() { echo $((base + 4 * ($1 - 1) + 1)); }
ist_port() { echo $((base + 4 * ($1 - 1) + 2)); }
sst_port() { echo $((base + 4 * ($1 - 1) + 3)); }
proxy_port() { echo $((base + 12)); }

# node_options N: mariadbd's Galera options for node N, in the array opts.
node_options() {
    local n=$1 members=() m
    for m in "${cluster_nodes[@]}"; do
        members+=("127.0.0.1:$(group_port "$m")")
    done
    local IFS=,
    opts=(
        --wsrep-on=ON --wsrep-provider="$galera_provider" --wsrep-cluster-name=tnv_test_cluster
        --wsrep-cluster-address="gcomm://${members[*]}"
        --wsrep-node-name="node$n" --wsrep-node-address="127.0.0.1:$(group_port "$n")"
        --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:$(group_port "$n");ist.recv_addr=127.0.0.1:$(ist_port "$n");gcache.size=64M"
        # rsync cannot write a root-owned data directory (its daemon drops
        # to nobody); the backup tool can, and works for any user.
        --wsrep-sst-method=mariabackup --wsrep-sst-receive-address="127.0.0.1:$(sst_port "$n")"
        --wsrep-sst-auth=root:
        --binlog-format=ROW --innodb-autoinc-lock-mode=2 --default-storage-engine=InnoDB
    )
}

# node_sql N STATEMENT: runs STATEMENT as root over node N's socket; prints
# the result without column names.
node_sql() {
    "$client" --no-defaults --socket="$(cat "$dir/node$1/server.sock")" -uroot -N -B --connect-timeout=2 -e "$2"
}

# launch_node N [OPTION...]: starts node N in the background (sets pid).
launch_node() {
    local n=$1 ndir=$dir/node$1 sock
    shift
    mkdir -p "$ndir"
    sock=$(cat "$ndir/server.sock" 2>/dev/null || socket_in "$ndir")
    node_options "$n"
    launch_server "$ndir" "$sock" "$(client_port "$n")" "${opts[@]}" "$@"
}

# start_position N: the last transaction that node N's storage committed, as
# uuid:seqno: from its state file after a clean stop, else recovered from the
# storage itself after a crash (what a service manager's recovery step does
# before a start). Without it the node asks for a full state transfer.
start_position() {
    local n=$1 ndir=$dir/node$1 uuid seqno
    uuid=$(sed -n 's/^uuid: *//p' "$ndir/data/grastate.dat" 2>/dev/null)
    seqno=$(sed -n 's/^seqno: *//p' "$ndir/data/grastate.dat" 2>/dev/null)
    if [ -n "$uuid" ] && [ -n "$seqno" ] && [ "$seqno" != -1 ]; then
        echo "$uuid:$seqno"
        return
    fi
    node_options "$n"
    "$server" --no-defaults "${user_opt[@]}" --datadir="$ndir/data" --log-error="$ndir/recover.log" \
        --innodb-buffer-pool-size=32M --innodb-log-file-size=16M "${opts[@]}" --wsrep-recover \
        </dev/null >/dev/null 2>&1 || true
    sed -n 's/.*WSREP: Recovered position: *\([^ ]*\).*/\1/p' "$ndir/recover.log" | tail -n 1
}

# wait_synced N SIZE: waits up to 120 s until node N is a synced member of a
# primary component of SIZE nodes.
wait_synced() {
    local n=$1 size=$2 i state
    for ((i = 0; i < 480; i++)); do
        state=$(node_sql "$n" "SELECT CONCAT(s.VARIABLE_VALUE, '/', c.VARIABLE_VALUE, '/', p.VARIABLE_VALUE)
            FROM information_schema.GLOBAL_STATUS s, information_schema.GLOBAL_STATUS c, information_schema.GLOBAL_STATUS p
            WHERE s.VARIABLE_NAME = 'WSREP_LOCAL_STATE_COMMENT' AND c.VARIABLE_NAME = 'WSREP_CLUSTER_SIZE'
            AND p.VARIABLE_NAME = 'WSREP_CLUSTER_STATUS'" 2>/dev/null)
        [ "$state" = "Synced/$size/Primary" ] && return 0
        sleep 0.25
    done
    echo "cluster: node $n is not a synced member of $size nodes after 120 s (last seen: ${state:-no answer})" >&2
    return 1
}

# start_node N [OPTION...]: launches node N, from where its storage stands
# when it has been started before, and waits until it answers.
start_node() {
    local n=$1 position
    shift
    if [ -f "$dir/node$n/data/grastate.dat" ]; then
        position=$(start_position "$n")
        [ -n "$position" ] || { echo "cluster: no start position for node $n" >&2; return 1; }
        set -- "$@" --wsrep-start-position="$position"
    fi
    launch_node "$n" "$@"
    if ! wait_ready "$pid" "$(cat "$dir/node$n/server.sock")"; then
        echo "cluster: node $n did not start; its log:" >&2
        tail -n 40 "$dir/node$n/mariadbd.log" >&2 || true
        return 1
    fi
}

# join_node N SIZE: starts node N and waits until it is a synced member of
# SIZE nodes. A join's transfer script sometimes gives up on a loaded machine
# and the node aborts with its data untouched: it is started once more.
join_node() {
    local n=$1 size=$2
    start_node "$n" && wait_synced "$n" "$size" && return 0
    echo "cluster: node $n did not join; starting it once more" >&2
    stop_pid "$pid" "$dir/node$n/data"
    start_node "$n" && wait_synced "$n" "$size"
}

# write_proxy_config: the proxy in TCP mode, node 1 active and the others
# backups, so that writes go to one node at a time (docs/SCALING.md).
write_proxy_config() {
    cat >"$dir/haproxy.cfg" <<CFG
global
    maxconn 512

defaults
    mode tcp
    timeout connect 2s
    timeout client 1h
    timeout server 1h
    # A connection refused by a node that just died is tried again, the last
    # time on another node, rather than refused to the client.
    retries 3
    option redispatch

listen galera
    bind 127.0.0.1:$(proxy_port)
    # Every connection sticks to the node the first one went to, so that a
    # node that comes back does not take new connections while the old ones
    # still write on its stand-in: one node written at a time.
    stick-table type integer size 1
    stick on int(1)
    option mysql-check user tnv_check post-41
    server node1 127.0.0.1:$(client_port 1) check inter 500 rise 2 fall 2
    server node2 127.0.0.1:$(client_port 2) check inter 500 rise 2 fall 2 backup
    server node3 127.0.0.1:$(client_port 3) check inter 500 rise 2 fall 2 backup
CFG
}

# start_proxy: starts the proxy in the foreground of a background job and
# waits up to 30 s until a client gets through it.
start_proxy() {
    local i
    "$haproxy" -f "$dir/haproxy.cfg" -db </dev/null >>"$dir/haproxy.log" 2>&1 &
    echo $! >"$dir/proxy.pid"
    for ((i = 0; i < 120; i++)); do
        if "$client" --no-defaults --protocol=TCP -h127.0.0.1 -P"$(proxy_port)" -utnv_check --connect-timeout=2 \
                -N -B -e "SELECT 1" >/dev/null 2>&1; then
            return 0
        fi
        kill -0 "$(cat "$dir/proxy.pid")" 2>/dev/null || break
        sleep 0.25
    done
    echo "cluster: the proxy does not forward; its log:" >&2
    tail -n 20 "$dir/haproxy.log" >&2 || true
    return 1
}

# stop_pid PID TEXT: stops PID when its command line holds TEXT (never a
# process that merely reuses a stale pid); KILL after 60 s.
stop_pid() {
    local pid=$1 text=$2 i
    runs "$pid" "$text" || return 0
    kill -TERM "$pid" 2>/dev/null
    for ((i = 0; i < 240; i++)); do
        runs "$pid" "$text" || return 0
        sleep 0.25
    done
    kill -KILL "$pid" 2>/dev/null
}
