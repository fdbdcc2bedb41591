#!/usr/bin/env python3
"""The station's page in a real browser against a real station: korvat-flash
station --simulate --http with four simulated devices, one of which fails
at its erase, one whose serial number is markup, and an image file whose
name is a script.

    station_browser_test.py KORVAT_FLASH FIRMWARE_HEX SCREENSHOT_FOLDER

The page must show the four cards, the progress advancing, the results in
the window's colours, the counters the station log holds, every device- and
file-given value as its characters with no script run, and the new station
after a restart on the same port without a reload. Exit status 0 passed,
1 failed, 77 skipped."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
from browser_support import (HOSTILE_SERIAL, cards, cards_match_log, counters_shown, finished,
                             fresh_screenshots, no_script_ran, run_in_browser, screenshot, wait)

from selenium.webdriver.common.by import By

# A file name holds the whole script.
HOSTILE_FILE = "<img src=x onerror=alert(1)>.hex"
FAILING_SERIAL = "KV000103"
# 38400 baud: an upgrade takes about 10 s with --fast, long enough to see
# it advance, short enough for CI; the failing device ends at its erase.
SCENARIO = """baud = 38400
device = Nembra, KV000101
device = Nembra, %s
device = Nembra, %s
device = Nembra, KV000104
faulty_serial = %s
device.unplug_after_requests = 60
""" % (HOSTILE_SERIAL, FAILING_SERIAL, FAILING_SERIAL)
# The simulated library places its devices at loc 0x0011 onwards.
SLOTS = "".join("A%d = loc 0x%04X\n" % (i + 1, 0x11 + i) for i in range(4))
SHOTS = ("station-mid.png", "station-end.png", "station-failed.png")
PAGE_AT = re.compile(r"the station's page is at http://127\.0\.0\.1:(\d+)/")


class Station:
    """korvat-flash station as a child process in a session of its own
    (its workers with it); its standard error goes to a file, read for the
    page's address."""

    def __init__(self, flash, folder, port, run):
        self.err_path = os.path.join(folder, "station-%d.err" % run)
        with open(self.err_path, "w") as err:
            self.process = subprocess.Popen(
                [flash, "station", "--simulate", "--fast", "--settle", "0",
                 "--log", "station.sqlite", "--slots", "slots.txt", "--hex", HOSTILE_FILE,
                 "--http", str(port)],
                cwd=folder, env=dict(os.environ, KORVAT_SIM_SCENARIO="scenario.txt"),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                start_new_session=True)
        end = time.monotonic() + 30
        while time.monotonic() < end and self.process.poll() is None:
            found = PAGE_AT.search(self.err())
            if found:
                self.port = int(found.group(1))
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("the station said no page address:\n" + self.err())

    def err(self):
        with open(self.err_path, errors="replace") as err:
            return err.read()

    def stop(self):
        """SIGTERM, as a service manager stops it; the session is killed only
        when the station does not end by itself."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        return self.process.returncode


def logged_attempts(flash, folder):
    """The log's attempts, as its export has them."""
    exported = subprocess.run([flash, "log", "--log", "station.sqlite", "--format", "jsonl"],
                              cwd=folder, capture_output=True, text=True, timeout=30, check=True)
    return [json.loads(line) for line in exported.stdout.splitlines() if line]


def counters_are(driver, succeeded, failed):
    shown = counters_shown(driver)
    return all(shown[group + ".succeeded"] == str(succeeded) and
               shown[group + ".failed"] == str(failed) for group in ("since_start", "today"))


def main():
    flash, firmware, shots = (os.path.abspath(a) for a in sys.argv[1:4])
    fresh_screenshots(shots, SHOTS)
    folder = tempfile.mkdtemp(prefix="korvat-station-browser-")
    with open(os.path.join(folder, "scenario.txt"), "w") as out:
        out.write(SCENARIO)
    with open(os.path.join(folder, "slots.txt"), "w") as out:
        out.write(SLOTS)
    shutil.copyfile(firmware, os.path.join(folder, HOSTILE_FILE))
    station = None

    def check(driver):
        nonlocal station
        station = Station(flash, folder, 0, 1)
        driver.get("http://127.0.0.1:%d/" % station.port)

        wait(driver, "the four cards", lambda d: len(cards(d)) == 4)
        assert [c["label"] for c in cards(driver)] == ["A1", "A2", "A3", "A4"], cards(driver)
        first = {c["place"]: c["bar"] for c in cards(driver)}
        wait(driver, "every bar advances",
             lambda d: all(c["bar"] > first[c["place"]] or finished(c) for c in cards(d)))
        # Mid-run: the failed device red and in the attempts, the others a
        # good way on.
        wait(driver, "the failure shown while the others run",
             lambda d: sum(finished(c) for c in cards(d)) == 1
             and all(c["bar"] >= 25 for c in cards(d) if not finished(c))
             and d.execute_script("return document.querySelectorAll('#attempts tr').length") == 1, 20)
        screenshot(driver, os.path.join(shots, "station-mid.png"))

        wait(driver, "every result", lambda d: all(finished(c) for c in cards(d)), 40)
        # Each card's result is its device's row in the log.
        logged = {a["serial"]: a for a in logged_attempts(flash, folder)}
        assert len(logged) == 4, logged
        cards_match_log(driver, logged, FAILING_SERIAL)

        # The counters are the log's: three succeeded, one failed.
        succeeded = sum(a["result"] == "success" for a in logged.values())
        failed = len(logged) - succeeded
        assert (succeeded, failed) == (3, 1), (succeeded, failed)
        wait(driver, "the counters match the log", lambda d: counters_are(d, succeeded, failed), 5)

        # Device- and file-given values: their characters, no element, no script.
        hostile = [c for c in cards(driver) if c["label"] == "A2"][0]
        assert hostile["serial"] == HOSTILE_SERIAL, hostile
        assert hostile["images"] == 0 and hostile["children"] == 0, hostile
        image = driver.find_element(By.ID, "image-name")
        assert image.text == "korvat.hex + " + HOSTILE_FILE, image.text
        assert driver.execute_script(
            "return document.getElementById('image-name').children.length") == 0
        wait(driver, "the hostile serial in the attempts", lambda d: d.execute_script(
            "var serial = arguments[0];"
            "return Array.from(document.querySelectorAll('#attempts tr'))"
            ".some(function (r) { return r.children[2].textContent === serial; })",
            HOSTILE_SERIAL))
        assert driver.execute_script("return document.querySelectorAll('img').length") == 0
        no_script_ran(driver)
        screenshot(driver, os.path.join(shots, "station-end.png"))

        # The station stops and starts again on the same port: the page
        # reconnects by itself and shows the new station's run.
        port = station.port
        station.stop()
        wait(driver, "the page notices", lambda d: d.find_element(By.ID, "status").text == "reconnecting")
        station = Station(flash, folder, port, 2)
        wait(driver, "the page reconnects", lambda d: d.find_element(By.ID, "status").text == "live"
             and int(d.execute_script("return document.body.dataset.opens")) >= 2, 20)
        # The old station ended with every card finished and 3 succeeded
        # since its start; the new one starts from none and upgrades again.
        wait(driver, "the new station's run", lambda d: len(cards(d)) == 4
             and any(0 < c["bar"] < 100 and not finished(c) for c in cards(d))
             and counters_shown(d)["since_start.succeeded"] == "0"
             and counters_shown(d)["today.succeeded"] == str(succeeded), 20)
        first = {c["place"]: c["bar"] for c in cards(driver)}
        wait(driver, "a bar of the new station advances",
             lambda d: any(c["bar"] > first[c["place"]] for c in cards(d)))
        no_script_ran(driver)
        print("web_station_browser: passed; screenshots in " + shots)

    def cleanup():
        if station is not None:
            station.stop()
        shutil.rmtree(folder, ignore_errors=True)

    return run_in_browser("web_station_browser", os.path.join(shots, "station-failed.png"), check,
                          told=lambda: station.err() if station is not None else "",
                          cleanup=cleanup)


if __name__ == "__main__":
    sys.exit(main())
