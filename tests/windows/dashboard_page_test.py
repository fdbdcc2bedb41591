#!/usr/bin/env python3
"""The whole site's page from Windows: korvat-flash.exe dashboard --central
CONNINFO --http 127.0.0.1:PORT under Wine (libpq and Winsock underneath),
over a PostgreSQL on the Linux side (korvat-test-postgres) that a Linux and
a Windows station have uploaded to.

    dashboard_page_test.py WINE-RUN KORVAT-FLASH.EXE LINUX-FLASH TEST-POSTGRES SCREENSHOT_FOLDER

The Linux korvat-flash dashboard runs beside it over the same record:
/api/summary, /api/stations and /api/attempts give the same JSON from both.
The Windows page opens in a headless chromium on the Linux side (the
station browser tests' helpers, tests/web/browser_support.py) and shows
every attempt with its station, and the station names, which are markup, as
their characters. A Ctrl-C stops it as it stops the Linux one: exit status
0, the page gone and its port free.
Exit status 0 passed, 1 failed, 77 skipped."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "web"))
sys.path.insert(0, here)
from browser_support import fresh_screenshots, no_script_ran, run_in_browser, screenshot, wait
from station_page_test import Station, free_port, port_is_free

# Station names are the operators' text: a page shows them as characters.
LINUX_STATION = "<b>linux-d</b>"
WINDOWS_STATION = "<img src=x onerror=alert(1)>"
# Fast devices; the Linux station's second device stops answering in its
# erase pass, so the record holds a failure too.
FAILING_SERIAL = "KV870002"
LINUX_SCENARIO = """baud = 3000000
erase_service_us = 0
write_service_us = 0
device = Nembra, KV870001
device = Nembra, %s
device = Nembra, KV870003
faulty_serial = %s
device.unplug_after_requests = 40
""" % (FAILING_SERIAL, FAILING_SERIAL)
WINDOWS_SCENARIO = """baud = 3000000
erase_service_us = 0
write_service_us = 0
device = Nembra, KV880001
"""
SHOTS = ("windows-dashboard.png", "windows-dashboard-failed.png")
PAGE_AT = "the site's page is at http://127.0.0.1:%d/"


class Program(Station):
    """A program started with its standard error in a file of the folder;
    err, wait and stop as the station's."""

    def __init__(self, name, folder, command, env=None):
        self.err_path = os.path.join(folder, name + ".err")
        with open(self.err_path, "w") as err:
            self.process = subprocess.Popen(
                command, cwd=folder, env=dict(os.environ, **(env or {})),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)

    def wait_for(self, text, seconds=60):
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.process.poll() is None:
            if text in self.err():
                return
            time.sleep(0.05)
        raise RuntimeError("no '%s':\n%s" % (text, self.err()))


class Record:
    """korvat-test-postgres: the server on 127.0.0.1, gone with its input."""

    def __init__(self, postgres):
        self.process = subprocess.Popen([postgres], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        answer = self.process.stdout.readline().strip()
        if not answer.startswith("port "):
            status = self.process.wait()
            if status == 77:
                sys.exit(77)
            raise RuntimeError("the server did not start (%d)" % status)
        self.conninfo = "host=127.0.0.1 port=%s dbname=korvat user=postgres" % answer[5:]

    def close(self):
        self.process.stdin.close()
        self.process.wait(60)


def api(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as answer:
        return json.loads(answer.read())


def main():
    winerun, exe, linux, postgres, shots = (os.path.abspath(a) for a in sys.argv[1:6])
    fresh_screenshots(shots, SHOTS)
    folder = tempfile.mkdtemp(prefix="korvat-windows-dashboard-")
    for name, text in (("linux.scenario", LINUX_SCENARIO), ("windows.scenario", WINDOWS_SCENARIO)):
        with open(os.path.join(folder, name), "w") as out:
            out.write(text)
    record = None
    programs = []

    def start(name, command, env=None):
        programs.append(Program(name, folder, command, env))
        return programs[-1]

    def check(driver):
        nonlocal record
        record = Record(postgres)
        uploads = [
            start("linux-station", [linux, "--all", "--simulate", "--fast",
                                    "--log", os.path.join(folder, "linux.sqlite"),
                                    "--central", record.conninfo,
                                    "--station-name", LINUX_STATION],
                  {"KORVAT_SIM_SCENARIO": os.path.join(folder, "linux.scenario")}),
            start("windows-station", [winerun, exe, "--all", "--simulate", "--fast",
                                      "--log", "Z:" + os.path.join(folder, "windows.sqlite"),
                                      "--central", record.conninfo,
                                      "--station-name", WINDOWS_STATION],
                  {"KORVAT_SIM_SCENARIO": "Z:" + os.path.join(folder, "windows.scenario")})]
        # --all: 1 when a device failed.
        for upload, expected in zip(uploads, (1, 0)):
            status = upload.wait(120)
            assert status == expected, (status, upload.err())

        # "Since start" counts what ended in or after the second a dashboard
        # started: once that second is past every upload's, both count none.
        time.sleep(1.1)
        linux_port, windows_port = free_port(), free_port()
        linux_page = start("linux-dashboard", [linux, "dashboard", "--central", record.conninfo,
                                               "--http", "127.0.0.1:%d" % linux_port])
        windows_page = start("windows-dashboard", [winerun, exe, "dashboard", "--central",
                                                   record.conninfo, "--http",
                                                   "127.0.0.1:%d" % windows_port])
        linux_page.wait_for(PAGE_AT % linux_port)
        windows_page.wait_for(PAGE_AT % windows_port)

        # The same answers from both, over the same record, filters included.
        answers = {}
        for path in ("/api/summary", "/api/stations", "/api/attempts",
                     "/api/attempts?serial=" + FAILING_SERIAL,
                     "/api/attempts?serial_part=kv88&limit=1"):
            answers[path] = api(windows_port, path)
            assert answers[path] == api(linux_port, path), (path, answers[path])
        assert len(answers["/api/attempts"]) == 4, answers
        assert [a["result"] for a in answers["/api/attempts?serial=" + FAILING_SERIAL]] == \
            ["programming error"], answers
        assert [a["serial"] for a in answers["/api/attempts?serial_part=kv88&limit=1"]] == \
            ["KV880001"], answers
        today = answers["/api/summary"]["today"]
        assert (today["succeeded"], today["failed"]) == (3, 1), today

        driver.get("http://127.0.0.1:%d/" % windows_port)
        wait(driver, "the four attempts", lambda d: d.execute_script(
            "return document.querySelectorAll('#attempts tr').length") == 4, 30)
        shown = driver.execute_script("""
            return Array.from(document.querySelectorAll('#attempts td.site-only')).map(
              function (c) { return c.textContent; });""")
        assert sorted(shown) == sorted([LINUX_STATION] * 3 + [WINDOWS_STATION]), shown
        assert driver.execute_script(
            "return document.querySelectorAll('img, #attempts b, #stations b').length") == 0
        rows = driver.execute_script("""
            return Array.from(document.querySelectorAll('#stations tr')).map(function (r) {
              return r.children[0].textContent; });""")
        assert sorted(rows) == sorted([LINUX_STATION, WINDOWS_STATION]), rows
        no_script_ran(driver)
        screenshot(driver, os.path.join(shots, "windows-dashboard.png"))

        # Ctrl-C: both end alike, and the Windows page's port is free again.
        for page in (windows_page, linux_page):
            page.process.send_signal(signal.SIGINT)
            status = page.wait()
            assert status == 0, (status, page.err())
        assert "the site's page stopped" in windows_page.err(), windows_page.err()
        assert port_is_free(windows_port), "the port is still held after the dashboard ended"
        print("windows_central_dashboard: passed; screenshot in " + shots)

    def cleanup():
        for program in programs:
            program.stop()
        if record is not None:
            record.close()
        shutil.rmtree(folder, ignore_errors=True)

    return run_in_browser("windows_central_dashboard",
                          os.path.join(shots, "windows-dashboard-failed.png"), check,
                          told=lambda: "\n".join("%s:\n%s" % (os.path.basename(p.err_path), p.err())
                                                 for p in programs),
                          cleanup=cleanup)


if __name__ == "__main__":
    sys.exit(main())
