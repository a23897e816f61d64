#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A stand-in for the administration console's Web API, for tests on loopback.

Started by a test with --key-name and --key-hash (and optionally --port); it
prints "PORT <n>" once it listens on 127.0.0.1. The test then drives it with
one JSON line per command on standard input and reads one JSON line back:

  {"cmd": "answers", "answers": [ANSWER, ...]}  queue answers, used in order
  {"cmd": "requests"}                           the requests recorded so far
  {"cmd": "clear"}                              forget requests and answers

ANSWER: {"status": 200, "body": "...", "reason": "...", "delay": seconds,
         "bodySize": n (a body of n bytes "x"), "noLength": true (no
         Content-Length; the body ends when the connection closes)}.
With the queue empty the peer answers 200 with a console success document.

Every request is recorded with its method, path, headers, raw body (as a
latin-1 string), the form fields decoded by the standard decoder, and whether
its signature is valid. A request with an invalid signature gets 401 and a
console error document and leaves the queue untouched.
"""

import argparse
import hashlib
import hmac
import json
import sys
import threading
import time
from email.utils import parsedate_to_datetime
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl

OK_BODY = "<yorvServerAPIResponse><status>ok</status></yorvServerAPIResponse>"
BAD_SIGNATURE_BODY = ("<yorvServerAPIResponse><errorData><errorMessage>Invalid signature"
                      "</errorMessage></errorData></yorvServerAPIResponse>")


class State:
    def __init__(self, key_name, key_hash):
        self.key_name = key_name
        self.key_hash = key_hash.encode()
        self.lock = threading.Lock()
        self.requests = []
        self.answers = []


def signature_ok(state, method, path, headers, body):
    if headers.get("X-TNV-Key-Name") != state.key_name:
        return False
    date = headers.get("Date", "")
    try:
        parsedate_to_datetime(date)
    except (TypeError, ValueError):
        return False
    canonical = "\n".join([method, path, date, hashlib.sha256(body).hexdigest()]).encode()
    expected = hmac.new(state.key_hash, canonical, hashlib.sha256).hexdigest()
    return hmac.compare_digest(expected, headers.get("X-TNV-Signature", ""))


def decode_fields(body):
    try:
        pairs = parse_qsl(body.decode("ascii"), keep_blank_values=True, strict_parsing=True,
                          encoding="utf-8", errors="strict")
        return [list(p) for p in pairs]
    except (UnicodeDecodeError, ValueError):
        return None


def make_handler(state):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            valid = signature_ok(state, self.command, self.path, self.headers, body)
            record = {
                "method": self.command,
                "path": self.path,
                "headers": {k: v for k, v in self.headers.items()},
                "rawBody": body.decode("latin-1"),
                "fields": decode_fields(body),
                "signatureOk": valid,
            }
            with state.lock:
                state.requests.append(record)
                answer = state.answers.pop(0) if valid and state.answers else None
            if not valid:
                answer = {"status": 401, "body": BAD_SIGNATURE_BODY}
            self.answer(answer or {"status": 200, "body": OK_BODY})

        def answer(self, answer):
            time.sleep(answer.get("delay", 0))
            if "bodySize" in answer:
                payload = b"x" * answer["bodySize"]
            else:
                payload = answer.get("body", "").encode("utf-8")
            self.send_response(answer.get("status", 200), answer.get("reason"))
            self.send_header("Content-Type", "text/xml")
            if answer.get("noLength"):
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            try:
                self.wfile.write(payload)
            except (BrokenPipeError, ConnectionResetError):
                pass

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key-name", required=True)
    parser.add_argument("--key-hash", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    state = State(args.key_name, args.key_hash)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(state))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)

    for line in sys.stdin:
        command = json.loads(line)
        with state.lock:
            if command["cmd"] == "answers":
                state.answers.extend(command["answers"])
                reply = {"ok": True}
            elif command["cmd"] == "requests":
                reply = {"requests": state.requests}
            elif command["cmd"] == "clear":
                state.requests.clear()
                state.answers.clear()
                reply = {"ok": True}
            else:
                reply = {"error": "unknown command"}
        print(json.dumps(reply), flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()
