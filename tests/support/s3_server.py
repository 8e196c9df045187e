"""Test bucket: moto's S3 over TLS on 127.0.0.1 with signature checking on.

Usage: python3 s3_server.py [--state-dir DIR] [--ca-dir DIR]
Prints one JSON line {"endpoint", "access_key_id", "secret_access_key", "ca_file"}, then answers
one JSON line per command read from standard input (see control_commands, and README.md);
exits when standard input closes or at {"cmd": "quit"}.
"""

import base64
import io
import json
import os
import secrets
import sys
import threading
import time
from urllib.parse import unquote

sys.dont_write_bytecode = True  # keep the source tree clean when run by hand
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_common  # noqa: E402

from moto import settings as moto_settings  # noqa: E402
from moto.core import DEFAULT_ACCOUNT_ID  # noqa: E402
from moto.core.authorization import ActionAuthenticatorMixin  # noqa: E402
from moto.iam.models import iam_backends  # noqa: E402
from moto.moto_server.werkzeug_app import create_backend_app  # noqa: E402
from moto.s3.exceptions import S3AccessDeniedError  # noqa: E402
from moto.s3.models import s3_backends  # noqa: E402

BUCKET = "loaders"
READ_POLICY = json.dumps(
    {
        "Version": "2012-10-17",
        "Statement": [
            {"Effect": "Allow", "Action": ["s3:ListBucket", "s3:GetObject"], "Resource": "*"}
        ],
    }
)

_current = threading.local()


def _check_raw_target(self, iam_request_cls, resource="*"):
    """moto's own check, but over the request target exactly as it arrived on the wire.

    Stock moto re-signs a URL that its web layer has already un-escaped (%2F, %2B, UTF-8), and
    so refuses correct signatures; the raw path and query are what the client signed."""
    if ActionAuthenticatorMixin.request_count < moto_settings.INITIAL_NO_AUTH_ACTION_COUNT:
        ActionAuthenticatorMixin.request_count += 1
        return
    if "Authorization" not in self.headers:
        raise S3AccessDeniedError()
    iam_request = iam_request_cls(
        account_id=self.current_account,
        method=self.method,
        path=getattr(_current, "raw_target", None) or self.uri,
        data=self.data,
        body=self.raw_body,
        headers=self.headers,
        action=self._get_action(),
    )
    iam_request.check_signature()
    iam_request.check_action_permitted(resource)


ActionAuthenticatorMixin._authenticate_and_authorize_action = _check_raw_target


def _wsgi_text(text):
    return text.encode("utf-8", "surrogateescape").decode("latin-1")


def wire_text(text):
    """The request line as its bytes arrived (http.server decodes them as Latin-1)."""
    return text.encode("latin-1").decode("utf-8", "surrogateescape")


class WsgiHandler(server_common.AnyMethodHandler):
    """HTTP/1.1 with keep-alive in front of a WSGI app (the stock dev servers close after every
    response, which would hide whether the client reuses its connections)."""

    wbufsize = 1 << 16  # head and body leave in one write

    def _read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body)
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _environ(self, body):
        path, _, query = wire_text(self.path).partition("?")
        host, port = self.server.server_address[:2]
        environ = {
            "wsgi.version": (1, 0),
            "wsgi.url_scheme": "https",
            "wsgi.input": io.BytesIO(body),
            "wsgi.errors": sys.stderr,
            "wsgi.multithread": True,
            "wsgi.multiprocess": False,
            "wsgi.run_once": False,
            "REQUEST_METHOD": self.command,
            "SCRIPT_NAME": "",
            "PATH_INFO": _wsgi_text(unquote(path)),
            "QUERY_STRING": _wsgi_text(query),
            "REQUEST_URI": self.path,
            "RAW_URI": self.path,
            "REMOTE_ADDR": self.client_address[0],
            "REMOTE_PORT": str(self.client_address[1]),
            "SERVER_NAME": host,
            "SERVER_PORT": str(port),
            "SERVER_PROTOCOL": self.request_version,
            "CONTENT_LENGTH": str(len(body)),
        }
        for name, value in self.headers.items():
            key = name.upper().replace("-", "_")
            if "_" in name or key == "CONTENT_LENGTH" or key == "TRANSFER_ENCODING":
                continue
            if key == "CONTENT_TYPE":
                environ[key] = value
                continue
            key = "HTTP_" + key
            environ[key] = environ[key] + "," + value if key in environ else value
        return environ

    def _serve(self):
        target = wire_text(self.path)
        shown = self.path.encode("latin-1").decode("utf-8", "backslashreplace")
        self.server.service.record(f"{self.command} {shown}")
        body = self._read_body()
        delay = self.server.service.delay_ms
        if delay > 0:
            time.sleep(delay / 1000)
        _current.raw_target = target
        try:
            status, headers, payload = self._call_app(self._environ(body))
        except Exception as error:  # noqa: BLE001 - the client still gets an answer
            print(f"bucket server: {self.command} {shown}: {error!r}", file=sys.stderr)
            status, headers, payload = "500 Internal Server Error", [], repr(error).encode()
        finally:
            _current.raw_target = None
        code, _, reason = status.partition(" ")
        self.send_response(int(code), reason)
        names = set()
        for name, value in headers:
            if name.lower() in ("connection", "transfer-encoding"):
                continue
            names.add(name.lower())
            self.send_header(name, value)
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD" and int(code) not in (204, 304):
            self.wfile.write(payload)
        self.wfile.flush()

    def _call_app(self, environ):
        answer = {}

        def start_response(status, headers, exc_info=None):
            answer["status"], answer["headers"] = status, headers
            return lambda data: chunks.append(data)

        chunks = []
        iterable = self.server.app(environ, start_response)
        try:
            chunks.extend(iterable)
        finally:
            if hasattr(iterable, "close"):
                iterable.close()
        return answer["status"], answer["headers"], b"".join(chunks)


class BucketService:
    """moto in this process: the bucket's contents are set through moto's backend directly, so
    seeding needs no rights over the wire while the client's key may only list and read."""

    def __init__(self, state_dir, ca_dir=None):
        self.state_dir = state_dir
        self.delay_ms = 0
        self._log_lock = threading.Lock()
        self._requests = []
        self.backend = s3_backends[DEFAULT_ACCOUNT_ID]["aws"]
        iam = iam_backends[DEFAULT_ACCOUNT_ID]["aws"]
        iam.create_user(region_name="us-east-1", user_name="kolvane-reader")
        iam.put_user_policy("kolvane-reader", "read-loaders", READ_POLICY)
        key = iam.create_access_key("kolvane-reader")
        # Throwaway keys in the bucket's own form: 32 and 64 lower-case hex characters.
        del iam.access_keys[key.access_key_id]
        key.access_key_id = secrets.token_hex(16)
        key.secret_access_key = secrets.token_hex(32)
        iam.access_keys[key.access_key_id] = key
        self.access_key_id, self.secret_access_key = key.access_key_id, key.secret_access_key
        moto_settings.INITIAL_NO_AUTH_ACTION_COUNT = 0
        ActionAuthenticatorMixin.request_count = 0

        cert, private_key, self.ca_file = server_common.make_server_certificate(
            ca_dir or state_dir, state_dir
        )
        self.server = server_common.TlsThreadingServer(WsgiHandler, cert, private_key)
        # Straight to the S3 app: moto's host dispatcher scans its package folder per request.
        self.server.app = create_backend_app("s3")
        self.server.service = self
        self.create_bucket(BUCKET)
        self.server.start()

    @property
    def endpoint(self):
        return self.server.endpoint

    def settings(self):
        return {
            "endpoint": self.endpoint,
            "access_key_id": self.access_key_id,
            "secret_access_key": self.secret_access_key,
            "ca_file": self.ca_file,
        }

    def record(self, line):
        with self._log_lock:
            self._requests.append(line)

    def requests(self):
        with self._log_lock:
            return list(self._requests)

    def clear_requests(self):
        with self._log_lock:
            self._requests.clear()

    def create_bucket(self, name):
        if name not in self.backend.buckets:
            self.backend.create_bucket(name, "us-east-1")

    def reset(self):
        """Empties (or creates) the bucket and forgets the request log and the delay."""
        if BUCKET in self.backend.buckets:
            for key in list(self.backend.get_bucket(BUCKET).keys.keys()):
                self.backend.delete_object(BUCKET, key)
        self.create_bucket(BUCKET)
        self.delay_ms = 0
        self.clear_requests()

    def put(self, key, data):
        self.backend.put_object(BUCKET, key, data)

    def delete(self, key):
        self.backend.delete_object(BUCKET, key)


def control_commands(service):
    def put(message):
        if "path" in message:
            with open(message["path"], "rb") as f:
                service.put(message["key"], f.read())
        else:
            service.put(message["key"], base64.b64decode(message.get("data_base64", "")))

    def put_many(message):
        for key, data in message["objects"]:
            service.put(key, base64.b64decode(data))

    def set_delay(message):
        service.delay_ms = int(message["ms"])

    return {
        "create_bucket": lambda m: service.create_bucket(m.get("name", BUCKET)),
        "reset": lambda m: service.reset(),
        "put": put,
        "put_many": put_many,
        "delete": lambda m: service.delete(m["key"]),
        "requests": lambda m: {"requests": service.requests()},
        "clear_requests": lambda m: service.clear_requests(),
        "set_delay_ms": set_delay,
        "connections": lambda m: {"connections": service.server.connections},
    }


def main():
    server_common.serve_main(
        __doc__.splitlines()[0], "kolvane-bucket-", BucketService, control_commands
    )


if __name__ == "__main__":
    main()
