#!/usr/bin/env python3
"""The loader end to end in a real window: from the product grid to a started program.

Usage: install_launch_test.py --loader PATH --s3-server PATH --artefacts DIR [--keep]

Starts its own X server (Xvfb picks a free display itself, so parallel runs never collide), the
TLS test bucket seeded with three products, and the loader with a report probe (kolvane-e2e).
Presses on the window with xdotool the way a user would: a tile, a version row, "Install &
Launch"; then checks that the version started in its folder, what landed on disk, and that the
row reads "installed · ". Screenshots go to the artefacts folder.
"""

import argparse
import base64
import ctypes
import json
import os
import queue
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# Guards against a stage that never comes; generous, since the whole suite runs in parallel.
STAGE_TIMEOUT = 120
CLICK_RETRY_AFTER = 20
POLL = 0.1
PR_SET_PDEATHSIG = 1

PRODUCT = "alpha"
PRODUCT_NAME = "Alpha Suite"
VERSION = "1.0.exe"
OLDER_VERSION = "0.9.exe"
DATA_FILE = "data/readme.txt"
DATA_BYTES = b"Alpha Suite data file.\n"
NAMES = {"alpha": PRODUCT_NAME, "beta": "Beta Tools", "gamma": "gamma"}


class Failure(Exception):
    pass


class TimedOut(Failure):
    pass


def version_script(marker):
    # Written aside and renamed, so that the driver never reads half a marker.
    return (
        "#!/bin/sh\n"
        "# Started by the loader: leaves the folder it ran in as proof.\n"
        f"pwd >'{marker}.tmp' && mv '{marker}.tmp' '{marker}'\n"
    ).encode()


def objects(marker, wrong_marker):
    return {
        "alpha/info.json": json.dumps({"name": PRODUCT_NAME, "order": 2}).encode(),
        f"alpha/{VERSION}": version_script(marker),
        f"alpha/{OLDER_VERSION}": version_script(wrong_marker),
        f"alpha/{DATA_FILE}": DATA_BYTES,
        "beta/info.json": json.dumps({"name": "Beta Tools", "featured": True, "order": 1}).encode(),
        "beta/2.0.exe": b"#!/bin/sh\nexit 0\n",
        "gamma/3.1.exe": b"#!/bin/sh\nexit 0\n",
    }


class LineServer:
    """A control process that answers one JSON line per JSON line on its standard input."""

    def __init__(self, argv, stderr):
        self.process = subprocess.Popen(
            argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, text=True,
            bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def next_line(self, what):
        try:
            line = self.lines.get(timeout=STAGE_TIMEOUT)
        except queue.Empty:
            raise Failure(f"no answer from the test bucket for {what}") from None
        if line is None:
            raise Failure(f"the test bucket ended (status {self.process.poll()}) before {what}")
        return json.loads(line)

    def command(self, **message):
        self.process.stdin.write(json.dumps(message) + "\n")
        self.process.stdin.flush()
        answer = self.next_line(message["cmd"])
        if not answer.get("ok"):
            raise Failure(f"test bucket command {message['cmd']} failed: {answer.get('error')}")
        return answer

    def stop(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


def end_with_parent():
    # Should the driver be killed outright, the X server goes too, and the loader with it; the
    # bucket ends when its input closes.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_x_server(log):
    """Runs before any thread starts, as preexec_fn requires."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log, preexec_fn=end_with_parent)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + STAGE_TIMEOUT
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([pipe], [], [], left)[0]:
                server.kill()
                raise Failure("Xvfb did not report its display")
            chunk = os.read(pipe.fileno(), 16)
            if not chunk:
                raise Failure(f"Xvfb failed to start (status {server.wait()})")
            number += chunk
    return server, ":" + number.decode().strip()


def stop_process(process, grace=10):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Run:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.report_path = os.path.join(work, "report.json")
        self.last_report = None
        self.loader = None
        self.bucket = None
        self.window = None
        self.settling = {}

    # --- what the page shows

    def report(self):
        if self.loader is not None and self.loader.poll() is not None:
            raise Failure(f"the loader ended with status {self.loader.returncode}")
        try:
            with open(self.report_path, encoding="utf-8") as file:
                self.last_report = json.load(file)
        except (FileNotFoundError, json.JSONDecodeError):
            pass
        return self.last_report

    def wait_for(self, what, found, timeout=STAGE_TIMEOUT):
        """Polls until found(report) gives something other than None or False, and returns it."""
        deadline = time.monotonic() + timeout
        while True:
            report = self.report()
            value = found(report) if report is not None else None
            if value is not None and value is not False:
                return value
            if time.monotonic() > deadline:
                raise TimedOut(f"timed out waiting for {what}")
            time.sleep(POLL)

    def settled(self, key, rect, sequence):
        """True once the rectangle has stayed put over three reports and a press would hit it."""
        place = (rect["x"], rect["y"], rect["width"], rect["height"])
        first = self.settling.get(key)
        if first is None or first[0] != place:
            self.settling[key] = (place, sequence)
            return False
        return rect["hit"] and rect["width"] > 0 and sequence - first[1] >= 3

    @staticmethod
    def button(report, test):
        return next((b for b in report["buttons"] if test(b)), None)

    # --- presses

    def find_window(self):
        def search(_report):
            found = subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", "^Kolvane$"],
                capture_output=True, text=True, check=False).stdout.split()
            return found[0] if found else None
        self.window = self.wait_for("the window titled Kolvane", search)

    def press(self, rect, scale):
        x = round((rect["x"] + rect["width"] / 2) * scale)
        y = round((rect["y"] + rect["height"] / 2) * scale)
        subprocess.run(
            ["xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1"],
            check=True, capture_output=True)

    def press_until(self, what, target, outcome):
        """Presses target's centre once it has settled; presses again only if outcome never
        shows (a press lost while the window was still being fitted to its products)."""
        for attempt in range(3):
            def ready(report):
                element = target(report)
                if element is None or element.get("disabled"):
                    return None
                if not self.settled(what, element["rect"], report["sequence"]):
                    return None
                return element, report["viewport"]["scale"] or 1
            element, scale = self.wait_for(f"{what} to settle where it can be pressed", ready)
            self.press(element["rect"], scale)
            try:
                return self.wait_for(f"the outcome of pressing {what}", outcome,
                                     timeout=CLICK_RETRY_AFTER if attempt < 2 else STAGE_TIMEOUT)
            except TimedOut:
                if attempt == 2:
                    raise
                self.settling.pop(what, None)
                print(f"note: pressing {what} showed nothing yet; pressing again")

    def screenshot(self, name):
        """Saves the screen once it has stayed the same for a while: the window paints some
        time after the page's state changes, and animations run in between."""
        os.makedirs(self.args.artefacts, exist_ok=True)
        path = os.path.join(self.args.artefacts, name)
        capture = ["import", "-window", "root", "-depth", "8", "rgb:-"]
        previous, same = None, 0
        for _ in range(60):
            pixels = subprocess.run(capture, capture_output=True, check=False).stdout
            same = same + 1 if pixels and pixels == previous else 0
            previous = pixels
            if same >= 5:
                break
            time.sleep(0.3)
        if previous:
            subprocess.run(["convert", "-size", "1600x1000", "-depth", "8", "rgb:-", path],
                           input=previous, capture_output=True, check=False)
            print(f"screenshot: {path}")

    # --- the run

    def main(self, display):
        marker = os.path.join(self.work, "started-marker")
        wrong_marker = os.path.join(self.work, "older-version-started")
        data_home = os.path.join(self.work, "data")
        product_dir = os.path.join(data_home, "com.kolvane.loader", "products", PRODUCT)

        bucket = LineServer(
            [sys.executable, "-B", self.args.s3_server, "--state-dir",
             os.path.join(self.work, "s3")],
            open(os.path.join(self.work, "s3.log"), "w"))
        self.bucket = bucket
        settings = bucket.next_line("its settings")
        bucket.command(cmd="reset")
        for key, data in objects(marker, wrong_marker).items():
            bucket.command(cmd="put", key=key, data_base64=base64.b64encode(data).decode())

        env = {k: v for k, v in os.environ.items()
               if not k.startswith("KOLVANE_") and k != "WAYLAND_DISPLAY"}
        env.update({
            "DISPLAY": display,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "XDG_DATA_HOME": data_home,
            "XDG_CACHE_HOME": os.path.join(self.work, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "KOLVANE_R2_ENDPOINT": settings["endpoint"],
            "KOLVANE_R2_ACCESS_KEY_ID": settings["access_key_id"],
            "KOLVANE_R2_SECRET_ACCESS_KEY": settings["secret_access_key"],
            "KOLVANE_R2_CA_FILE": settings["ca_file"],
            "KOLVANE_E2E_REPORT": self.report_path,
        })
        self.loader = subprocess.Popen(
            [self.args.loader], env=env, cwd=self.work, stdin=subprocess.DEVNULL,
            stdout=open(os.path.join(self.work, "loader.out"), "w"),
            stderr=open(os.path.join(self.work, "loader.err"), "w"))

        # The grid shows the bucket's products.
        def grid(report):
            ids = {tile["id"] for tile in report["tiles"]}
            return ids == set(NAMES) and all(name in report["text"] for name in NAMES.values())
        self.wait_for("the grid to show the products " + ", ".join(NAMES.values()), grid)
        print("ok: the grid shows the bucket's products")
        self.find_window()

        # A press on the tile opens the product's panel with its versions.
        def tile(report):
            return next((t for t in report["tiles"] if t["id"] == PRODUCT), None)

        def panel(report):
            dialog = next((d for d in report["dialogs"] if d["label"] == PRODUCT_NAME), None)
            rows = {b["version"] for b in report["buttons"] if b["version"]}
            # Compared without case: the style sheet may set the label in capitals.
            return dialog is not None and "versions" in dialog["text"].casefold() and \
                rows == {VERSION, OLDER_VERSION}
        self.press_until(f"the tile of {PRODUCT_NAME}", tile, panel)
        print("ok: pressing the tile opens its panel with both versions")

        # A press on a version row selects it.
        def row(report, path=VERSION):
            return self.button(report, lambda b: b["version"] == path)

        self.press_until(f"the row of {VERSION}", row,
                         lambda report: (row(report) or {}).get("pressed") == "true")
        self.screenshot("panel-open.png")

        def install_button(report):
            return self.button(report, lambda b: b["text"] == "Install & Launch")

        self.press_until("Install & Launch", install_button,
                         lambda report: os.path.exists(marker) or install_button(report) is None)

        # The version starts, in its own folder, from the per-user data folder.
        self.wait_for("the started version's marker file", lambda _r: os.path.exists(marker))
        with open(marker, encoding="utf-8") as file:
            ran_in = file.read().strip()
        if os.path.realpath(ran_in) != os.path.realpath(product_dir):
            raise Failure(f"the version ran in {ran_in}, not in {product_dir}")
        print("ok: the version started in its product folder")

        def installed_row(report):
            text = (row(report) or {}).get("text", "")
            return "installed · " in text.casefold() and "Launched successfully." in report["text"]
        self.wait_for('the row to read "installed · " and the launch to be reported',
                      installed_row)
        print('ok: the row reads "installed · " and the page reports the launch')
        # The install's last progress event reached the page before the command's answer.
        if self.report()["progress"] != ["100"]:
            raise Failure(f"the progress bar ends at {self.last_report['progress']}, not 100")
        self.screenshot("installed.png")

        # Every file of the folder but the other versions: its info.json too.
        expected = {path.removeprefix(PRODUCT + "/"): data
                    for path, data in objects(marker, wrong_marker).items()
                    if path.startswith(PRODUCT + "/") and not path.endswith(OLDER_VERSION)}
        for path, data in expected.items():
            full = os.path.join(product_dir, path)
            with open(full, "rb") as file:
                if file.read() != data:
                    raise Failure(f"{full} does not hold the bucket's bytes")
        left = sorted(os.path.relpath(os.path.join(d, f), product_dir)
                      for d, _, files in os.walk(product_dir) for f in files)
        if left != sorted(expected):
            raise Failure(f"the product folder holds {left}, expected {sorted(expected)}")
        older = row(self.report(), OLDER_VERSION)
        if "installed" in older["text"].casefold() or os.path.exists(wrong_marker):
            raise Failure(f"the older version was touched: row {older['text']!r}")
        print("ok: only the chosen version and the data file were installed")

        errors = self.report()["errors"]
        if errors:
            raise Failure("the page reported errors: " + "; ".join(errors))


def show_failure(run, message):
    print(f"FAILED: {message}")
    if run.last_report is not None:
        print("last report from the page:")
        print(json.dumps(run.last_report, indent=1, ensure_ascii=False)[:6000])
        os.makedirs(run.args.artefacts, exist_ok=True)
        with open(os.path.join(run.args.artefacts, "last-report.json"), "w") as file:
            json.dump(run.last_report, file, indent=1, ensure_ascii=False)
    else:
        print("the page never reported")
    for name in ("loader.err", "loader.out"):
        path = os.path.join(run.work, name)
        if os.path.exists(path) and os.path.getsize(path):
            with open(path, errors="replace") as file:
                print(f"--- {name}\n{file.read()[-4000:]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--loader", required=True)
    parser.add_argument("--s3-server", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="kolvane-e2e-")
    run = Run(args, work)
    # Screenshots of an earlier run would mislead.
    shutil.rmtree(args.artefacts, ignore_errors=True)
    x_server = None
    status = 1
    # A terminating ctest still gets every process stopped and the folder removed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        x_server, display = start_x_server(open(os.path.join(work, "xvfb.log"), "w"))
        os.environ["DISPLAY"] = display
        run.main(display)
        print("PASSED")
        status = 0
    except Failure as failure:
        if x_server is not None:
            run.screenshot("failure.png")
        show_failure(run, str(failure))
    finally:
        stop_process(run.loader)
        if run.bucket is not None:
            run.bucket.stop()
        stop_process(x_server)
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
