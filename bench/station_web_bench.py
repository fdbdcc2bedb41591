#!/usr/bin/env python3
"""The station's page under load: korvat-flash --all --fast over 16
korvat-devsim pseudo-terminals at 9600 baud, as bench/station_bench.cpp runs
them, once without a page, once with --http and the page open in a headless
chromium (target: at most 1.01x the wall time without), and the station's own
CPU with --http and no client against 10 followers of /events (9 plain HTTP
clients and the browser). Exits non-zero when a device fails or a target is
missed.

    station_web_bench.py KORVAT_FLASH KORVAT_DEVSIM"""

import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from browser_support import Browser, wait  # noqa: E402  (it skips without chromium)

DEVICES = 16
PLAIN_CLIENTS = 9
PAGE_AT = re.compile(r"the station's page is at http://127\.0\.0\.1:(\d+)/")


class Follower(threading.Thread):
    """A plain client of /events that reads every event until the station
    ends the stream."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.events = 0
        self.bytes = 0
        self.connected = threading.Event()

    def run(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        try:
            connection.request("GET", "/events")
            answer = connection.getresponse()
            if answer.status != 200:
                return
            self.connected.set()
            for line in answer:
                self.events += line.startswith(b"event: ")
                self.bytes += len(line)
        except OSError:
            pass
        finally:
            connection.close()


def run_station(flash, devsim, folder, page=False, browser=None, plain=0):
    """One run of 16 fresh devices; returns the wall time, the station's CPU
    seconds and whether every device succeeded."""
    sims, ports = [], []
    for _ in range(DEVICES):
        sim = subprocess.Popen([devsim], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
        sims.append(sim)
        ports.append(sim.stdout.readline().strip())
    log = os.path.join(folder, "station.sqlite")
    args = [flash, "--all", "--fast", "--json", "--log", log]
    for port in ports:
        args += ["--port", port]
    if page:
        args += ["--http", "0"]
    err_path = os.path.join(folder, "station.err")
    followers = []
    try:
        with open(err_path, "w") as err:
            start = time.monotonic()
            station = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=err, text=True)
        if page:
            port = 0
            while port == 0 and station.poll() is None:
                with open(err_path, errors="replace") as err:
                    found = PAGE_AT.search(err.read())
                port = int(found.group(1)) if found else 0
                time.sleep(0.02)
            followers = [Follower(port) for _ in range(plain)]
            for follower in followers:
                follower.start()
            if browser is not None:
                browser.driver.get("http://127.0.0.1:%d/" % port)
                wait(browser.driver, "the page live", lambda d: d.execute_script(
                    "return document.getElementById('status').textContent") == "live")
        out, _ = station.communicate(timeout=600)
        wall = time.monotonic() - start
    finally:
        if browser is not None:
            # Away from the ended station's page, which would knock on its
            # port, and on the next station's should it get the same one.
            browser.driver.get("about:blank")
        for follower in followers:
            follower.join(10)
        for sim in sims:
            sim.send_signal(signal.SIGTERM)
        for sim in sims:
            sim.wait()
            sim.stdout.close()
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(log + suffix):
                os.remove(log + suffix)
    summary = json.loads(out.splitlines()[-1]) if out.strip() else {}
    connected = all(f.connected.is_set() for f in followers)
    ok = station.returncode == 0 and summary.get("succeeded") == DEVICES and connected
    read = (sum(f.events for f in followers) / len(followers),
            sum(f.bytes for f in followers) / len(followers)) if followers else None
    return wall, summary.get("station_cpu_s", -1.0), ok, read


def main():
    flash, devsim = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="korvat-station-web-bench-")
    browser = Browser()
    ok = True
    try:
        print("korvat-flash --all --fast over %d korvat-devsim ptys at 9600 baud, "
              "the station's page served (--http)\n" % DEVICES)
        print("%-34s %8s %8s %12s %12s" % ("run", "wall s", "x none", "station CPU", "station CPU"))
        print("%-34s %8s %8s %12s %12s" % ("", "", "", "s", "%"))
        # The pair that makes the ratio runs twice, alternating; the fastest
        # of each counts, as the least disturbed by the rest of the machine.
        with_page = {"page": True, "browser": browser}
        runs = [("no page", {}), ("page open in headless chromium", with_page),
                ("no page", {}), ("page open in headless chromium", with_page),
                ("--http, no client", {"page": True}),
                ("--http, 10 clients of /events", dict(with_page, plain=PLAIN_CLIENTS))]
        walls, cpus = {}, {}
        for name, how in runs:
            wall, cpu, run_ok, read = run_station(flash, devsim, folder, **how)
            walls.setdefault(name, []).append(wall)
            cpus[name] = cpu
            print("%-34s %8.2f %8.3f %12.3f %11.2f%%  %s" % (
                name, wall, wall / min(walls["no page"]), cpu, 100.0 * cpu / wall,
                "" if run_ok else "FAILED"))
            if read:
                print("  each plain client read %.0f events, %.1f MB" % (read[0], read[1] / 1e6))
            sys.stdout.flush()
            ok = ok and run_ok
        ratio = min(walls["page open in headless chromium"]) / min(walls["no page"])
        print("\nwall time with the page open: %.3fx without (the fastest of two each)" % ratio)
        if ratio > 1.01:
            print("  above 1.01x: MISSED")
            ok = False
        idle, busy = cpus["--http, no client"], cpus["--http, 10 clients of /events"]
        print("10 clients of /events cost the station %.3f s of CPU over the run (%.3f s -> %.3f s)"
              % (busy - idle, idle, busy))
    finally:
        browser.close()
        shutil.rmtree(folder, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
