"""Fault server: scripted HTTP/1.1 answers over TLS, for what a real bucket will not do.

Usage: python3 fault_server.py [--state-dir DIR] [--ca-dir DIR]
Prints one JSON line {"endpoint", "access_key_id", "secret_access_key", "ca_file"}, then answers
one JSON line per command from standard input:
  {"cmd": "route", "path": "/loaders/a.exe", "responses": [RESPONSE, ...]}
  {"cmd": "reset"}        forget every route and the request log; the peak below counts anew
  {"cmd": "requests"}     -> {"requests": [{"method", "target", "headers": [[name, value]]}]}
  {"cmd": "connections"}  -> {"connections": N, "open": N, "peak_open": N}: accepted since the
      start, open now, and the most open at once since the last reset
  {"cmd": "listener", "kind": KIND} -> {"endpoint": "127.0.0.1:PORT"}, another port (one per kind,
      made on first use) for what happens before a request:
      "silent"        accepts TCP connections (the kernel does) and never sends a byte
      "other_host"    the same routes over TLS, with a certificate from the shared CA that
                      names only the host other.invalid
      "untrusted_ca"  the same routes over TLS, with a certificate for 127.0.0.1 from a CA of
                      its own that no client trusts
  {"cmd": "quit"}
A route is the request path as sent (the target before "?"); its percent-decoded form matches
too. Its responses are served in order and the last one repeats. An unrouted path gets 404.
RESPONSE: {"status": 200, "reason": optional text (default: the standard phrase or empty),
  "headers": [[name, value]], "chunks_base64": [..], "chunk_delay_ms": 0,
  "content_length": true, "chunked": false, "declared_length": optional, "cut_after": optional,
  "hold_before_head": false, "hold_after": optional}
- content_length true: "Content-Length" is declared_length, else the body's real length.
- content_length false: chunked transfer coding when "chunked", else the body ends when the
  connection closes (after a clean TLS close).
- cut_after N: the connection drops (no TLS close) after N body bytes; 0 drops it right after
  the head.
- hold_before_head: nothing at all is sent; the connection stays open until the client leaves.
- hold_after N: the head and N body bytes are sent, then nothing more; the connection stays
  open until the client leaves.
A held connection is let go after HOLD_LIMIT_S seconds at the latest.
"""

import base64
import http
import os
import select
import socket
import sys
import threading
import time
from urllib.parse import unquote

sys.dont_write_bytecode = True  # keep the source tree clean when run by hand
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_common  # noqa: E402

HOLD_LIMIT_S = 120


class FaultService:
    def __init__(self, state_dir, ca_dir=None):
        self._lock = threading.Lock()
        self._routes = {}
        self._served = {}
        self._requests = []
        self._state_dir = state_dir
        self._ca_dir = ca_dir or state_dir
        self._listeners = {}
        cert, key, self.ca_file = server_common.make_server_certificate(self._ca_dir, state_dir)
        self.server = server_common.TlsThreadingServer(FaultHandler, cert, key)
        self.server.service = self
        self.server.start()

    def listener(self, kind):
        """The endpoint of another port for what happens before a request (see the top)."""
        with self._lock:
            if kind not in self._listeners:
                self._listeners[kind] = self._make_listener(kind)
            return self._listeners[kind]["endpoint"]

    def _make_listener(self, kind):
        if kind == "silent":
            # Never accepted: the kernel completes the TCP handshake, then nothing answers.
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.bind(("127.0.0.1", 0))
            sock.listen(128)
            host, port = sock.getsockname()
            return {"endpoint": f"{host}:{port}", "socket": sock}
        if kind == "other_host":
            cert, key, _ = server_common.make_server_certificate(
                self._ca_dir, self._state_dir, dns_names=["other.invalid"], ip_addresses=[]
            )
        elif kind == "untrusted_ca":
            cert, key, _ = server_common.make_server_certificate(
                os.path.join(self._state_dir, "untrusted"), self._state_dir
            )
        else:
            raise ValueError(f"unknown listener kind {kind!r}")
        server = server_common.TlsThreadingServer(FaultHandler, cert, key)
        server.service = self
        server.start()
        return {"endpoint": server.endpoint, "server": server}

    def settings(self):
        # Any keys do: nothing here checks signatures.
        return {
            "endpoint": self.server.endpoint,
            "access_key_id": "0123456789abcdef0123456789abcdef",
            "secret_access_key": "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
            "ca_file": self.ca_file,
        }

    def route(self, path, responses):
        if not responses:
            raise ValueError("a route needs at least one response")
        with self._lock:
            self._routes[path] = list(responses)
            self._served[path] = 0

    def reset(self):
        with self._lock:
            self._routes.clear()
            self._served.clear()
            self._requests.clear()
        self.server.reset_peak()

    def record(self, method, target, headers):
        with self._lock:
            self._requests.append({"method": method, "target": target, "headers": headers})

    def requests(self):
        with self._lock:
            return list(self._requests)

    def next_response(self, target):
        path = target.partition("?")[0]
        with self._lock:
            for candidate in (path, unquote(path)):
                responses = self._routes.get(candidate)
                if responses is not None:
                    index = min(self._served[candidate], len(responses) - 1)
                    self._served[candidate] += 1
                    return responses[index]
        body = f"no route for {path}\n".encode()
        return {"status": 404, "chunks_base64": [base64.b64encode(body).decode()]}


def readable(text):
    """Bytes that arrived as Latin-1 text, shown as UTF-8 where they are (JSON needs text)."""
    return text.encode("latin-1").decode("utf-8", "backslashreplace")


class FaultHandler(server_common.AnyMethodHandler):
    def _serve(self):
        service = self.server.service
        service.record(
            self.command, readable(self.path), [[n, readable(v)] for n, v in self.headers.items()]
        )
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self._send(service.next_response(self.path))

    def _send(self, response):
        if response.get("hold_before_head", False):
            self._hold()
            return
        status = int(response.get("status", 200))
        reason = response.get("reason")
        if reason is None:
            try:
                reason = http.HTTPStatus(status).phrase
            except ValueError:
                reason = ""
        chunks = [base64.b64decode(c) for c in response.get("chunks_base64", [])]
        body_length = sum(len(c) for c in chunks)
        delay = response.get("chunk_delay_ms", 0) / 1000
        cut_after = response.get("cut_after")
        hold_after = response.get("hold_after")
        headers = [(str(n), str(v)) for n, v in response.get("headers", [])]
        given = {n.lower() for n, _ in headers}
        chunked = False
        close_delimited = False
        if response.get("content_length", True):
            declared = response.get("declared_length")
            declared = body_length if declared is None else int(declared)
            if "content-length" not in given:
                headers.append(("Content-Length", str(declared)))
            # A length that does not match the body leaves the connection unusable.
            if declared != body_length:
                self.close_connection = True
        elif response.get("chunked", False):
            chunked = True
            if "transfer-encoding" not in given:
                headers.append(("Transfer-Encoding", "chunked"))
        else:
            close_delimited = True
            if "connection" not in given:
                headers.append(("Connection", "close"))

        head = f"HTTP/1.1 {status} {reason}\r\n"
        head += "".join(f"{n}: {v}\r\n" for n, v in headers) + "\r\n"
        self.wfile.write(head.encode("latin-1"))

        # The earlier of a cut and a hold ends the answer.
        stop = min((n for n in (cut_after, hold_after) if n is not None), default=None)
        sent = 0
        for chunk in chunks:
            if delay:
                time.sleep(delay)
            if stop is not None and sent + len(chunk) > stop:
                self._write_chunk(chunk[: stop - sent], chunked)
                sent = stop
                break
            self._write_chunk(chunk, chunked)
            sent += len(chunk)
        if stop is not None:
            if stop == hold_after:
                self._hold()
            else:
                self._drop()
            return
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        if close_delimited:
            self.close_connection = True
            try:
                self.connection.unwrap()
            except OSError:
                pass

    def _write_chunk(self, chunk, chunked):
        if not chunk:
            return
        if chunked:
            self.wfile.write(f"{len(chunk):x}\r\n".encode() + chunk + b"\r\n")
        else:
            self.wfile.write(chunk)

    def _drop(self):
        self.close_connection = True

    def _hold(self):
        """Sends nothing more; returns when the client closes the connection (or sends anything,
        which a client waiting for this answer does not) or after HOLD_LIMIT_S seconds."""
        self.wfile.flush()
        deadline = time.monotonic() + HOLD_LIMIT_S
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.5)
            if readable:
                break
        self.close_connection = True


def control_commands(service):
    return {
        "route": lambda m: service.route(m["path"], m["responses"]),
        "reset": lambda m: service.reset(),
        "requests": lambda m: {"requests": service.requests()},
        "connections": lambda m: service.server.connection_counts(),
        "listener": lambda m: {"endpoint": service.listener(m["kind"])},
    }


def main():
    server_common.serve_main(
        __doc__.splitlines()[0], "kolvane-fault-", FaultService, control_commands
    )


if __name__ == "__main__":
    main()
