"""Pieces shared by the test servers: a throwaway CA, a threaded TLS listener that counts
connections, a request handler base, and the control loop (one JSON line in, one JSON line out)."""

import argparse
import datetime
import http.server
import ipaddress
import json
import os
import shutil
import socket
import socketserver
import ssl
import sys
import tempfile
import threading

# Many handler threads share the GIL; a short switch interval keeps accept and handshakes moving.
sys.setswitchinterval(0.0005)

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def _write_private(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def _key_pem(key):
    return key.private_bytes(
        serialization.Encoding.PEM,
        serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption(),
    )


def ensure_ca(ca_dir):
    """Returns (ca.pem, ca.key) inside ca_dir, creating them unless another server already did.

    The pair is built in a private folder and renamed into place, so two servers that start at
    the same moment with the same ca_dir end up trusting one CA."""
    final = os.path.join(ca_dir, "ca")
    if not os.path.isdir(final):
        os.makedirs(ca_dir, exist_ok=True)
        staging = tempfile.mkdtemp(prefix=".ca-", dir=ca_dir)
        key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Kolvane test CA")])
        now = datetime.datetime.now(datetime.timezone.utc)
        cert = (
            x509.CertificateBuilder()
            .subject_name(name)
            .issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(
                x509.KeyUsage(
                    digital_signature=True,
                    content_commitment=False,
                    key_encipherment=False,
                    data_encipherment=False,
                    key_agreement=False,
                    key_cert_sign=True,
                    crl_sign=True,
                    encipher_only=False,
                    decipher_only=False,
                ),
                critical=True,
            )
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), False)
            .sign(key, hashes.SHA256())
        )
        _write_private(os.path.join(staging, "ca.key"), _key_pem(key))
        with open(os.path.join(staging, "ca.pem"), "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        try:
            os.rename(staging, final)
        except OSError:
            # Lost the race: another server put its CA there first; use that one.
            for leftover in os.listdir(staging):
                os.unlink(os.path.join(staging, leftover))
            os.rmdir(staging)
    return os.path.join(final, "ca.pem"), os.path.join(final, "ca.key")


def make_server_certificate(
    ca_dir, out_dir, dns_names=("localhost",), ip_addresses=("127.0.0.1",)
):
    """Issues a certificate from the CA in ca_dir (made there if missing) for the given names,
    by default 127.0.0.1 and localhost; returns (cert.pem, key.pem, ca.pem)."""
    ca_pem, ca_key_path = ensure_ca(ca_dir)
    with open(ca_pem, "rb") as f:
        ca_cert = x509.load_pem_x509_certificate(f.read())
    with open(ca_key_path, "rb") as f:
        ca_key = serialization.load_pem_private_key(f.read(), password=None)
    names = [x509.IPAddress(ipaddress.ip_address(a)) for a in ip_addresses]
    names += [x509.DNSName(n) for n in dns_names]
    common_name = (list(ip_addresses) + list(dns_names))[0]
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)]))
        .issuer_name(ca_cert.subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(x509.SubjectAlternativeName(names), critical=False)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), False)
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), False
        )
        .sign(ca_key, hashes.SHA256())
    )
    os.makedirs(out_dir, exist_ok=True)
    fd, cert_path = tempfile.mkstemp(prefix="server-", suffix=".pem", dir=out_dir)
    with os.fdopen(fd, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    fd, key_path = tempfile.mkstemp(prefix="server-", suffix=".key", dir=out_dir)
    with os.fdopen(fd, "wb") as f:
        f.write(_key_pem(key))
    return cert_path, key_path, ca_pem


class TlsThreadingServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    """One thread per connection; the TLS handshake runs on that thread, not on the accept loop,
    so many clients connecting at once are not served one handshake after another."""

    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 1024

    def __init__(self, handler, cert_path, key_path, host="127.0.0.1", port=0):
        super().__init__((host, port), handler)
        self.ssl_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ssl_context.load_cert_chain(cert_path, key_path)
        self._count_lock = threading.Lock()
        self.connections = 0
        self.open_connections = 0
        self.peak_open_connections = 0

    def get_request(self):
        sock, address = self.socket.accept()
        # Small answers must not wait for the client's delayed ACK.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self._count_lock:
            self.connections += 1
            self.open_connections += 1
            self.peak_open_connections = max(self.peak_open_connections, self.open_connections)
        return (
            self.ssl_context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False),
            address,
        )

    def close_request(self, request):
        super().close_request(request)
        with self._count_lock:
            self.open_connections -= 1

    def reset_peak(self):
        """The most connections open at once counts again from those open now."""
        with self._count_lock:
            self.peak_open_connections = self.open_connections

    def connection_counts(self):
        with self._count_lock:
            return {
                "connections": self.connections,
                "open": self.open_connections,
                "peak_open": self.peak_open_connections,
            }

    def handle_error(self, request, client_address):
        # Clients that hang up or refuse our certificate are part of the tests; stay quiet.
        if os.environ.get("KOLVANE_TEST_SERVER_DEBUG"):
            super().handle_error(request, client_address)

    @property
    def endpoint(self):
        host, port = self.server_address[:2]
        return f"{host}:{port}"

    def start(self):
        thread = threading.Thread(target=self.serve_forever, daemon=True)
        thread.start()
        return thread


class AnyMethodHandler(http.server.BaseHTTPRequestHandler):
    """HTTP/1.1 with keep-alive and no access log; every method goes to the subclass's _serve."""

    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - base class name
        pass

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self._serve
        raise AttributeError(name)


def control_output():
    """The real standard output, kept for control answers; anything printed elsewhere goes to
    standard error so that it cannot break the one-line-per-answer protocol."""
    out = os.fdopen(os.dup(sys.stdout.fileno()), "w", encoding="utf-8", buffering=1)
    sys.stdout.flush()
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    return out


def run_control_loop(out, commands):
    """Reads one JSON object per line ({"cmd": name, ...}) and answers each with one line:
    {"ok": true, ...} or {"ok": false, "error": text}. Returns at "quit" or end of input."""
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            message = json.loads(line)
            name = message.get("cmd")
            if name == "quit":
                out.write(json.dumps({"ok": True}) + "\n")
                out.flush()
                return
            handler = commands.get(name)
            if handler is None:
                raise ValueError(f"unknown command {name!r}")
            answer = handler(message) or {}
            answer["ok"] = True
        except Exception as error:  # noqa: BLE001 - every failure becomes an answer
            answer = {"ok": False, "error": f"{type(error).__name__}: {error}"}
        out.write(json.dumps(answer) + "\n")
        out.flush()


def serve_main(description, temp_prefix, make_service, control_commands):
    """The servers' command line: --state-dir and --ca-dir, then make_service(state_dir, ca_dir),
    its settings() as the first output line, and the control loop over control_commands(service).
    A state folder made here is removed at exit."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--state-dir", help="folder for certificates (default: a new temp folder)")
    parser.add_argument("--ca-dir", help="folder holding (or to hold) the CA shared with others")
    args = parser.parse_args()
    out = control_output()
    state_dir = args.state_dir or tempfile.mkdtemp(prefix=temp_prefix)
    try:
        service = make_service(state_dir, args.ca_dir)
        out.write(json.dumps(service.settings()) + "\n")
        out.flush()
        run_control_loop(out, control_commands(service))
    finally:
        if not args.state_dir:
            shutil.rmtree(state_dir, ignore_errors=True)
