#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A component written from docs/PROTOCOL.md alone, without TNVLib.

    independent_component.py SOCKET_PATH [--fault NAME]

Serves the daemon's pipe protocol on SOCKET_PATH until SIGTERM; prints
"serving PATH" once it listens. --fault makes it wrong in one way, so that
`tnvctl check component` can be seen to catch exactly that.
"""

import argparse
import json
import os
import signal
import socket
import struct
import sys

MAX_BODY = 16 * 1024 * 1024
WAIT_S = 1.0
SILENT_WAITS = 61
BODY_WAIT_S = 3.0

DIRECTIVES = {
    "document_root": "/srv/www",
    "listen_port": "8080",
    "max_clients": "256",
    "Beta": "b",
    "alpha": "a",
    "\u00c4rger": "umlaut",
    "\U0001F600": "outside the BMP",
    "\uff21": "full-width",
    'quote"name': "quoted",
}

FAULTS = {
    "request-order": "directives in the order asked, not sorted",
    "codepoint-order": "directives sorted by code point, not by UTF-16 code units",
    "repeat-duplicates": "a directive asked for twice is answered twice",
    "string-status": "the status code sent as a string",
    "world-writable": "a socket that every user may write",
    "stuck-after-vanish": "no more service after a client vanishes mid-frame",
    "closes-on-bad-json": "the connection closed on a body that is not JSON",
    "no-reassembly": "a header that arrives in pieces is taken for garbage",
    "drops-partial-header": "header bytes that came before a wait ran out are forgotten",
}


class Gone(Exception):
    """The peer hung up or a frame broke off."""


def receive_exactly(conn, size, timeout):
    conn.settimeout(timeout)
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise Gone()
        data += chunk
    return data


def utf16_key(name):
    return name.encode("utf-16-be")


def directives_reply(names, fault):
    held = [name for name in names if name in DIRECTIVES]
    if fault == "repeat-duplicates":
        chosen = sorted(held, key=utf16_key)
    elif fault == "request-order":
        chosen = list(dict.fromkeys(held))
    elif fault == "codepoint-order":
        chosen = sorted(set(held))
    else:
        chosen = sorted(set(held), key=utf16_key)
    return [{"name": name, "value": DIRECTIVES[name]} for name in chosen]


def answer(message, fault):
    kind = message.get("type", 0) if isinstance(message, dict) else None
    if kind == 0:
        code = "0" if fault == "string-status" else 0
        return {"statusCode": code, "customStatusCode": 0, "customStatusString": "independent"}
    if kind == 3:
        names = message.get("directives", [])
        return directives_reply([n for n in names if isinstance(n, str)], fault)
    return None  # other types are for the host code; this one has none


def send(conn, message):
    body = json.dumps(message, ensure_ascii=False, separators=(",", ":")).encode()
    conn.settimeout(BODY_WAIT_S)
    conn.sendall(struct.pack("<I", len(body)) + body)


def read_header(conn, fault):
    """The next header, put together across one-second waits; None after too many silent ones."""
    header = b""
    silent = 0
    while len(header) < 4:
        conn.settimeout(WAIT_S)
        try:
            chunk = conn.recv(4 - len(header))
        except socket.timeout:
            if fault == "drops-partial-header":
                header = b""
            silent += 1
            if silent >= SILENT_WAITS:
                return None
            continue
        if not chunk:
            raise Gone()
        if fault == "no-reassembly" and len(chunk) < 4 and not header:
            raise Gone()
        header += chunk
    return header


def serve_connection(conn, fault):
    while True:
        header = read_header(conn, fault)
        if header is None:
            return
        length = struct.unpack("<I", header)[0]
        if length > MAX_BODY:
            return
        try:
            body = receive_exactly(conn, length, BODY_WAIT_S)
        except Gone:
            if fault == "stuck-after-vanish":
                raise SystemExit("stuck")  # the serving loop dies; the socket stays
            return
        try:
            message = json.loads(body.decode("utf-8"))
        except ValueError:
            if fault == "closes-on-bad-json":
                return
            continue
        reply = answer(message, fault)
        if reply is not None:
            send(conn, reply)


def same_user(conn):
    creds = conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    uid = struct.unpack("3i", creds)[1]
    return uid in (0, os.geteuid())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("--fault", choices=sorted(FAULTS))
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    if os.path.exists(args.path):
        # A file left behind is replaced only when nobody listens on it.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(args.path)
                sys.exit("another server is already listening there")
            except ConnectionRefusedError:
                os.unlink(args.path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    old_umask = os.umask(0o177)
    listener.bind(args.path)
    os.umask(old_umask)
    if args.fault == "world-writable":
        os.chmod(args.path, 0o666)
    listener.listen(8)
    print("serving", args.path, flush=True)
    try:
        while True:
            conn, _ = listener.accept()
            with conn:
                if not same_user(conn):
                    continue
                try:
                    serve_connection(conn, args.fault)
                except (Gone, OSError):
                    pass
    except SystemExit as stop:
        if str(stop) == "stuck":
            signal.pause()
        raise
    finally:
        if os.path.exists(args.path):
            os.unlink(args.path)


if __name__ == "__main__":
    main()
