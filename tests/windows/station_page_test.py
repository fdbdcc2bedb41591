#!/usr/bin/env python3
"""A Windows station's page: korvat-flash.exe station --simulate --http
127.0.0.1:PORT under Wine (Winsock underneath), driven by a headless
chromium on the Linux side with the station browser test's helpers
(tests/web/browser_support.py).

    station_page_test.py WINE-RUN KORVAT-FLASH.EXE SCREENSHOT_FOLDER

Three simulated devices, one of which fails at its erase and one whose
serial number is markup, and a slot label that is markup: the page shows
the three cards, the results in the window's colours and the counters the
log holds, every label and serial number as its characters with no script
run. A second station on the same port is refused. A Ctrl-C (SIGINT, which
Wine hands to the console control handler) stops the station and its page:
the page says it is reconnecting, and the port is free again.
Exit status 0 passed, 1 failed, 77 skipped."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
from browser_support import (HOSTILE_SERIAL, cards, cards_match_log, counters_shown, finished,
                             fresh_screenshots, run_in_browser, no_script_ran, screenshot, wait)

from selenium.webdriver.common.by import By

# A slots file's label holds anything but "=" and "#".
HOSTILE_LABEL = "<b>A1</b><script>alert(1)</script>"
FAILING_SERIAL = "KV000203"
# 115200 baud with --fast: a few seconds an upgrade under Wine; the faulty
# device stops answering during its erase pass.
SCENARIO = """baud = 115200
device = Nembra, KV000201
device = Nembra, %s
device = Nembra, %s
faulty_serial = %s
device.unplug_after_requests = 40
""" % (HOSTILE_SERIAL, FAILING_SERIAL, FAILING_SERIAL)
# The simulated library places its devices at loc 0x0011 onwards.
SLOTS = "%s = loc 0x0011\nA2 = loc 0x0012\nA3 = loc 0x0013\n" % HOSTILE_LABEL
SHOTS = ("windows-station.png", "windows-station-failed.png")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def port_is_free(port):
    """Whether nothing listens on `port` (the connections the server closed
    may linger, as a restarted station allows for)."""
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


class Station:
    """korvat-flash.exe station under Wine, its standard error in a file."""

    def __init__(self, winerun, exe, folder, port, run):
        self.err_path = os.path.join(folder, "station-%d.err" % run)
        # Wine reads a Linux path through its Z: drive.
        with open(self.err_path, "w") as err:
            self.process = subprocess.Popen(
                [winerun, exe, "station", "--simulate", "--fast", "--settle", "0",
                 "--log", "Z:" + os.path.join(folder, "station.sqlite"),
                 "--slots", "Z:" + os.path.join(folder, "slots.txt"),
                 "--http", "127.0.0.1:%d" % port],
                cwd=folder,
                env=dict(os.environ, KORVAT_SIM_SCENARIO="Z:" + os.path.join(folder, "scenario.txt")),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)

    def err(self):
        with open(self.err_path, errors="replace") as err:
            return err.read().replace("\r", "")

    def wait_for_page(self, port):
        at = "the station's page is at http://127.0.0.1:%d/" % port
        end = time.monotonic() + 60
        while time.monotonic() < end and self.process.poll() is None:
            if at in self.err():
                return
            time.sleep(0.05)
        raise RuntimeError("the station said no page address:\n" + self.err())

    def wait(self, seconds=30):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("the station did not end:\n" + self.err())

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def logged_attempts(winerun, exe, folder):
    exported = subprocess.run(
        [winerun, exe, "log", "--log", "Z:" + os.path.join(folder, "station.sqlite"),
         "--format", "jsonl"], capture_output=True, text=True, timeout=60, check=True)
    return [json.loads(line) for line in exported.stdout.splitlines() if line.strip()]


def main():
    winerun, exe, shots = (os.path.abspath(a) for a in sys.argv[1:4])
    fresh_screenshots(shots, SHOTS)
    folder = tempfile.mkdtemp(prefix="korvat-windows-page-")
    with open(os.path.join(folder, "scenario.txt"), "w") as out:
        out.write(SCENARIO)
    with open(os.path.join(folder, "slots.txt"), "w") as out:
        out.write(SLOTS)
    station = None

    def check(driver):
        nonlocal station
        port = free_port()
        station = Station(winerun, exe, folder, port, 1)
        station.wait_for_page(port)
        driver.get("http://127.0.0.1:%d/" % port)

        wait(driver, "the three cards", lambda d: len(cards(d)) == 3, 30)
        wait(driver, "every result", lambda d: all(finished(c) for c in cards(d)), 90)
        logged = {a["serial"]: a for a in logged_attempts(winerun, exe, folder)}
        assert len(logged) == 3, logged
        cards_match_log(driver, logged, FAILING_SERIAL)
        wait(driver, "the counters match the log", lambda d: all(
            counters_shown(d)[group + ".succeeded"] == "2" and
            counters_shown(d)[group + ".failed"] == "1" for group in ("since_start", "today")), 10)

        # The label and the serial number are their characters: no element,
        # no script.
        labels = [c["label"] for c in cards(driver)]
        assert HOSTILE_LABEL in labels, labels
        assert driver.execute_script(
            "return Array.from(document.querySelectorAll('#slots .card .label'))"
            ".every(function (l) { return l.children.length === 0; })")
        hostile = [c for c in cards(driver) if c["label"] == "A2"][0]
        assert hostile["serial"] == HOSTILE_SERIAL and hostile["children"] == 0, hostile
        assert driver.execute_script(
            "return document.querySelectorAll('img, b, #slots script').length") == 0
        no_script_ran(driver)
        screenshot(driver, os.path.join(shots, "windows-station.png"))

        # The port is this station's alone (SO_EXCLUSIVEADDRUSE).
        second = Station(winerun, exe, folder, port, 2)
        status = second.wait(60)
        assert status == 2 and "cannot listen on 127.0.0.1:%d" % port in second.err(), \
            (status, second.err())

        # Ctrl-C: the station ends by its own stop path, the page with it.
        station.process.send_signal(signal.SIGINT)
        status = station.wait()
        # Nothing was running: no upgrade was cut off, so 0 (130 only when one was).
        assert status == 0, (status, station.err())
        assert "Ctrl-C or Ctrl-Break" in station.err(), station.err()
        wait(driver, "the page notices", lambda d: d.find_element(By.ID, "status").text
             == "reconnecting")
        assert port_is_free(port), "the port is still held after the station ended"
        no_script_ran(driver)
        print("windows_station_page: passed; screenshot in " + shots)

    def cleanup():
        if station is not None:
            station.stop()
        shutil.rmtree(folder, ignore_errors=True)

    return run_in_browser("windows_station_page",
                          os.path.join(shots, "windows-station-failed.png"), check,
                          told=lambda: station.err() if station is not None else "",
                          cleanup=cleanup)


if __name__ == "__main__":
    sys.exit(main())
