#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A loopback relay in front of a MySQL-protocol server that fails on command.

Started as `db_relay.py --server-port N`; listens on a free port of 127.0.0.1,
prints "PORT <n>" and then reads one command per line on stdin, answering each
with one line once it is in force:

  cut-after <cmd> [n]   the n-th next client command <cmd> (default: the
                        next; <cmd> a byte such as 0x17, the execute of a
                        prepared statement) goes to the server; when the
                        server's answer arrives, the client's connection is
                        cut instead of getting it                    -> "ok"
  cut-before <cmd> [n]  that command is not forwarded; the connection is cut
                        at once                                      -> "ok"
  stall <cmd> [n]       that command goes to the server, but nothing the
                        server sends on that connection reaches the client
                        again; the connection stays open             -> "ok"
  refuse <word> <errno> <sqlstate> <text>
                        the next plain query that starts with <word> (any
                        case; COMMIT, BEGIN) is not forwarded: the client
                        gets an error packet with that number, state and
                        text, as a server that refused it would send -> "ok"
  greet off|on      new connections are accepted but never reach the server
                    (no greeting ever comes), or are relayed again    -> "ok"
  drop-all          every open connection is cut now    -> "dropped <count>"
  fired             how many armed faults have struck     -> "fired <count>"

The relay ends when stdin closes. Commands are recognised as the first byte of
a client packet with sequence number 0, which is where the protocol puts them.
"""

import argparse
import socket
import sys
import threading

lock = threading.Lock()
armed = None  # [action, command byte, matches still to let pass]
refusal = None  # [first word of the query, error packet payload]
fired = 0
greeting = True
connections = []


class Connection:
    def __init__(self, client):
        self.client = client
        self.server = None
        self.cut_on_answer = False
        self.swallow = False
        self.closed = False

    def close(self):
        with lock:
            if self.closed:
                return
            self.closed = True
        for s in (self.client, self.server):
            if s is None:
                continue
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


def take_trigger(packet):
    """The armed action when packet is its command, disarming it."""
    global armed, fired
    if len(packet) < 5 or packet[3] != 0:
        return None
    with lock:
        if armed is None or packet[4] != armed[1]:
            return None
        if armed[2] > 0:
            armed[2] -= 1
            return None
        action = armed[0]
        armed = None
        fired += 1
        return action


def take_refusal(packet):
    """The error payload to answer packet with, when it is the refused query."""
    global refusal, fired
    if len(packet) < 5 or packet[3] != 0 or packet[4] != 0x03:
        return None
    with lock:
        if refusal is None:
            return None
        words = packet[5:].split(None, 1)
        if not words or words[0].upper() != refusal[0]:
            return None
        payload = refusal[1]
        refusal = None
        fired += 1
        return payload


def error_payload(number, state, text):
    return b"\xff" + number.to_bytes(2, "little") + b"#" + state.encode()[:5] + text.encode()


def client_to_server(conn):
    pending = b""
    try:
        while True:
            data = conn.client.recv(65536)
            if not data:
                break
            pending += data
            while len(pending) >= 4:
                size = 4 + int.from_bytes(pending[:3], "little")
                if len(pending) < size:
                    break
                packet, pending = pending[:size], pending[size:]
                refused = take_refusal(packet)
                if refused is not None:
                    conn.client.sendall(len(refused).to_bytes(3, "little") + b"\x01" + refused)
                    continue
                action = take_trigger(packet)
                if action == "cut-before":
                    conn.close()
                    return
                if action == "cut-after":
                    conn.cut_on_answer = True
                elif action == "stall":
                    conn.swallow = True
                conn.server.sendall(packet)
    except OSError:
        pass
    conn.close()


def server_to_client(conn):
    try:
        while True:
            data = conn.server.recv(65536)
            if not data:
                break
            if conn.cut_on_answer:
                break
            if not conn.swallow:
                conn.client.sendall(data)
    except OSError:
        pass
    if not conn.swallow:
        conn.close()


def serve(listener, server_port):
    while True:
        client, _ = listener.accept()
        conn = Connection(client)
        with lock:
            connections.append(conn)
            relay = greeting
        if not relay:
            continue
        try:
            conn.server = socket.create_connection(("127.0.0.1", server_port))
        except OSError:
            conn.close()
            continue
        threading.Thread(target=client_to_server, args=(conn,), daemon=True).start()
        threading.Thread(target=server_to_client, args=(conn,), daemon=True).start()


def answer(line):
    global armed, greeting, refusal
    words = line.split()
    if len(words) in (2, 3) and words[0] in ("cut-after", "cut-before", "stall"):
        nth = int(words[2]) if len(words) == 3 else 1
        with lock:
            armed = [words[0], int(words[1], 0), nth - 1]
        return "ok"
    if len(words) >= 5 and words[0] == "refuse":
        with lock:
            refusal = [words[1].upper().encode(), error_payload(int(words[2]), words[3], " ".join(words[4:]))]
        return "ok"
    if words == ["greet", "off"] or words == ["greet", "on"]:
        with lock:
            greeting = words[1] == "on"
        return "ok"
    if words == ["drop-all"]:
        with lock:
            open_now = [c for c in connections if not c.closed]
            connections.clear()
        for conn in open_now:
            conn.close()
        return "dropped %d" % len(open_now)
    if words == ["fired"]:
        with lock:
            return "fired %d" % fired
    return "error unknown command: " + line


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server-port", type=int, required=True)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=serve, args=(listener, args.server_port), daemon=True).start()
    print("PORT %d" % listener.getsockname()[1], flush=True)
    for line in sys.stdin:
        if line.strip():
            print(answer(line.strip()), flush=True)


if __name__ == "__main__":
    main()
