#!/usr/bin/env python3
"""Local demo bucket: the TLS test bucket on loopback, seeded with a small catalogue.

Usage: python3 scripts/demo-bucket.py --state-dir DIR
Prints the bucket settings as shell assignments (KOLVANE_R2_*=...), one per line, then serves
until killed. Pictures come from a second small HTTP server on loopback that allows any origin,
so the page can read their pixels. Keys are throwaway values made at start.
"""

import argparse
import http.server
import json
import os
import shlex
import shutil
import signal
import struct
import sys
import threading
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # keep the source tree clean when run by hand
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import s3_server  # noqa: E402
import server_common  # noqa: E402

# The versions are small shell scripts: started, they say so and change nothing else.
LAUNCHER = """#!/bin/sh
# Demo program {product} {version}: shows that it started, then exits.
here=$(cd "$(dirname "$0")" && pwd)
echo "$(date '+%Y-%m-%d %H:%M:%S') {product} {version} started in $(pwd)" >>"$here/launch.log"
text="{name} {version} started."
if [ -n "${{DISPLAY:-}}" ]; then
  if command -v zenity >/dev/null 2>&1; then
    zenity --info --title="{name}" --text="$text" >/dev/null 2>&1 &
  elif command -v xmessage >/dev/null 2>&1; then
    xmessage -center -timeout 10 "$text" >/dev/null 2>&1 &
  fi
fi
exit 0
"""

# (folder, display name, hue in degrees, versions, data files {path: bytes})
PRODUCTS = [
    ("aurora", "Aurora Studio", 265, ["1.0.exe", "1.1.exe", "1.2.0.exe"],
     {"README.txt": b"Aurora Studio demo files.\n",
      "data/settings.ini": b"[display]\ntheme=dark\n"}),
    ("borealis", "Borealis", 190, ["2.0.exe", "2.1.exe", "old/1.9.exe"],
     {"data/assets.bin": bytes(range(256)) * 32768}),  # 8 MiB: the progress bar has time to move
    ("cinder", "Cinder", 18, ["0.9.exe", "1.0.EXE"], {"notes.txt": b"Cinder release notes.\n"}),
    ("delta-tools", "Delta Tools", 140, ["3.0.exe", "3.0.1.exe"], {"plugins/readme.md": b"# Plugins\n"}),
    ("echo", "Echo", 330, ["1.0.exe"], {}),
    ("fjord", "fjord", None, ["0.1.exe", "0.2.exe"], {}),
    ("glacier", "Glacier", 210, ["5.0.exe"], {}),
    ("halo", "\u00c9lan Halo", 48, ["1.0.exe", "1.10.exe", "1.9.exe"], {"data/empty.dat": b""}),
]


def hsv_to_rgb(hue, saturation, value):
    h = (hue % 360) / 60
    c = value * saturation
    x = c * (1 - abs(h % 2 - 1))
    r, g, b = [(c, x, 0), (x, c, 0), (0, c, x), (0, x, c), (x, 0, c), (c, 0, x)][int(h) % 6]
    m = value - c
    return tuple(round((channel + m) * 255) for channel in (r, g, b))


def png(width, height, pixel):
    """An RGB PNG; pixel(x, y) gives (r, g, b)."""
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height)
    )

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def product_picture(hue, size=160):
    """A saturated disc on a darker diagonal gradient of the same hue."""
    centre = size / 2

    def pixel(x, y):
        dx, dy = x - centre, y - centre
        if dx * dx + dy * dy < (size * 0.3) ** 2:
            return hsv_to_rgb(hue, 0.75, 0.95)
        return hsv_to_rgb(hue + 20 * (x + y) / size, 0.6, 0.25 + 0.35 * (x + y) / (2 * size))

    return png(size, size, pixel)


class PictureHandler(http.server.BaseHTTPRequestHandler):
    pictures = {}

    def log_message(self, format, *args):  # noqa: A002 - base class name
        pass

    def do_GET(self):  # noqa: N802 - base class name
        body = self.pictures.get(self.path.partition("?")[0])
        self.send_response(200 if body is not None else 404)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Type", "image/png" if body is not None else "text/plain")
        body = body if body is not None else b"not found\n"
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def start_picture_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PictureHandler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_address[1]}"


def seed(service, picture_base):
    for folder, name, hue, versions, files in PRODUCTS:
        if hue is not None:
            PictureHandler.pictures[f"/{folder}.png"] = product_picture(hue)
        for version in versions:
            number = version.rsplit("/", 1)[-1].rsplit(".", 1)[0]
            script = LAUNCHER.format(product=folder, name=name, version=number)
            service.put(f"{folder}/{version}", script.encode())
        for path, data in files.items():
            service.put(f"{folder}/{path}", data)

    def image(folder):
        return f"{picture_base}/{folder}.png"

    root_info = {
        "products": {
            "aurora": {"name": "Aurora Studio", "image": image("aurora"), "featured": True,
                       "order": 1, "store": "https://example.com/store/aurora"},
            "borealis": {"name": "Borealis", "image": image("borealis"), "order": 2,
                         "store": "https://example.com/store/borealis"},
            "cinder": {"name": "Cinder", "image": "  " + image("cinder") + "  ", "order": 3,
                       "store": "http://example.com/not-https-so-hidden"},
            # The picture link answers 404: the tile falls back to the initial.
            "glacier": {"name": "Glacier", "image": f"{picture_base}/missing.png", "order": 7},
            "halo": {"name": "\u00c9lan Halo", "image": image("halo")},
        },
        "resellers": [
            {"name": "Northwind Keys", "url": "https://example.com/resellers/northwind",
             "products": ["aurora", "borealis", "halo"], "payments": ["Card", " PayPal ", "Card"],
             "order": 2},
            {"name": "Contoso Licensing", "url": "https://example.com/resellers/contoso",
             "products": ["aurora", "delta-tools"], "payments": ["Card", "Bank transfer", "Crypto"],
             "order": 1},
            {"name": "Plain Link Shop", "url": "http://example.com/resellers/plain",
             "products": ["aurora"], "payments": ["Cash"]},
        ],
    }
    service.put("info.json", json.dumps(root_info, indent=2).encode())
    # Products missing from the root file describe themselves, in either record form.
    service.put("delta-tools/info.json", json.dumps(
        {"name": "Delta Tools", "image": image("delta-tools"), "order": 4,
         "store": "https://example.com/store/delta"}).encode())
    service.put("echo/info.json", json.dumps(
        ["Echo", image("echo"), False, 5, "https://example.com/store/echo"]).encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state-dir", required=True, help="folder for the CA and certificates")
    args = parser.parse_args()
    state_dir = os.path.abspath(args.state_dir)
    os.makedirs(state_dir, exist_ok=True)

    out = server_common.control_output()
    service = s3_server.BucketService(state_dir)
    ca_file = os.path.join(state_dir, "ca.pem")
    shutil.copyfile(service.ca_file, ca_file)
    seed(service, start_picture_server())

    for name, value in [
        ("KOLVANE_R2_ENDPOINT", service.endpoint),
        ("KOLVANE_R2_ACCESS_KEY_ID", service.access_key_id),
        ("KOLVANE_R2_SECRET_ACCESS_KEY", service.secret_access_key),
        ("KOLVANE_R2_CA_FILE", ca_file),
    ]:
        out.write(f"{name}={shlex.quote(value)}\n")
    out.flush()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
