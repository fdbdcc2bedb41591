#!/usr/bin/env python3
"""The station's page in a real browser: Debian's chromium, headless, driven
by chromium-driver through python3-selenium, against korvat-web-demo (four
scripted slots, one with a hostile serial number).

    browser_test.py KORVAT_WEB_DEMO SCREENSHOT_FOLDER

Exit status 0 passed, 1 failed, 77 skipped (no chromium, chromedriver or
selenium: scripts/setup test installs them)."""

import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
HOSTILE = "<img src=x onerror=alert(1)>"
SUCCESS_COLOUR = "rgb(0, 0, 255)"  # the window's clBlue
ERROR_COLOUR = "rgb(255, 0, 0)"    # the window's clRed

# Before any script of the page: what an injected script would leave behind.
HOOKS = """
window.__alerts = []; window.__errors = []; window.__violations = [];
window.alert = function (m) { window.__alerts.push(String(m)); };
window.confirm = window.prompt = window.alert;
window.addEventListener('error', function (e) { window.__errors.push(String(e.message || e.type)); }, true);
document.addEventListener('securitypolicyviolation', function (e) { window.__violations.push(e.violatedDirective); });
"""


def skip(why):
    print("SKIPPED: " + why + " (scripts/setup test installs it)")
    sys.exit(77)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")
for program in (CHROMIUM, CHROMEDRIVER):
    if not os.access(program, os.X_OK):
        skip(program + " is not installed")


class Demo:
    """korvat-web-demo as a child process; port 0 chooses a free port."""

    def __init__(self, program, port, station):
        self.process = subprocess.Popen(
            [program, "--port", str(port), "--station", station, "--seconds", "60"],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 2 or line[0] != "port":
            self.stop()
            raise RuntimeError("korvat-web-demo did not say its port")
        self.port = int(line[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def wait(driver, what, condition, seconds=15):
    return WebDriverWait(driver, seconds, poll_frequency=0.1).until(
        lambda d: condition(d), message=what)


def cards(driver):
    return driver.execute_script("""
        return Array.from(document.querySelectorAll('#slots .card')).map(function (c) {
          var result = c.querySelector('.result');
          return {place: c.dataset.place, progress: parseFloat(c.dataset.progress),
                  label: c.querySelector('.label').textContent,
                  serial: c.querySelector('.serial').textContent,
                  result: result.textContent, resultClass: result.className,
                  colour: getComputedStyle(result).color,
                  reason: c.querySelector('.reason').textContent,
                  images: c.querySelectorAll('img').length,
                  children: c.querySelector('.serial').children.length};
        });""")


def attempt_serials(driver):
    """The serial column of the attempts table, read in one go (the table is
    redrawn whenever an attempt arrives)."""
    return driver.execute_script("""
        return Array.from(document.querySelectorAll('#attempts tr')).map(function (r) {
          return r.children[2].textContent; });""")


def finished(card):
    return "success" in card["resultClass"] or "error" in card["resultClass"]


def counters_shown(driver):
    return driver.execute_script("""
        var shown = {};
        document.querySelectorAll('[data-counter]').forEach(function (e) {
          shown[e.dataset.counter] = e.textContent; });
        return shown;""")


def counters_expected(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/api/summary" % port, timeout=5) as answer:
        summary = json.load(answer)
    expected = {}
    for group in ("since_start", "today"):
        values = summary[group]
        expected[group + ".succeeded"] = str(values["succeeded"])
        expected[group + ".failed"] = str(values["failed"])
        expected[group + ".yield_pct"] = (
            "-" if values["yield_pct"] is None else "%.1f %%" % values["yield_pct"])
        expected[group + ".devices_per_hour"] = "%.1f" % values["devices_per_hour"]
    return expected, summary


def view(driver, width, height, mobile=False):
    """The page's viewport, exactly: a window's size would include its frame."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})


def screenshot(driver, path):
    """The whole page, not only what the viewport shows."""
    driver.execute_script("window.scrollTo(0, 0)")
    shot = driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})
    with open(path, "wb") as out:
        out.write(base64.b64decode(shot["data"]))


def main():
    demo_program, shots = sys.argv[1], sys.argv[2]
    os.makedirs(shots, exist_ok=True)
    for old in os.listdir(shots):
        os.remove(os.path.join(shots, old))
    profile = tempfile.mkdtemp(prefix="korvat-web-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,800", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium's sandbox refuses root
    demo = Demo(demo_program, 0, "bench A")
    driver = None
    try:
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": HOOKS})
        view(driver, 1280, 800)
        url = "http://127.0.0.1:%d/" % demo.port
        driver.get(url)

        wait(driver, "the four cards", lambda d: len(cards(d)) == 4)
        first = {c["place"]: c["progress"] for c in cards(driver)}
        wait(driver, "the progress advances",
             lambda d: all(c["progress"] > first[c["place"]] or finished(c) for c in cards(d)))
        screenshot(driver, os.path.join(shots, "mid-run.png"))

        wait(driver, "every result", lambda d: all(finished(c) for c in cards(d)))
        for card in cards(driver):
            if card["label"] == "A3":
                assert card["result"] == "programming error", card
                assert card["colour"] == ERROR_COLOUR, card
                assert card["reason"] == "at erase 0x000A40 (ERR_LINK)", card
            else:
                assert card["result"] == "success", card
                assert card["colour"] == SUCCESS_COLOUR, card
                assert card["reason"] == "", card

        # The counters shown are the model's (the summary follows the results).
        def counters_match(d):
            expected, _ = counters_expected(demo.port)
            return counters_shown(d) == expected
        wait(driver, "the counters match /api/summary", counters_match, 5)
        expected, summary = counters_expected(demo.port)
        assert expected["since_start.succeeded"] == "3" and expected["since_start.failed"] == "1", expected
        assert driver.find_element(By.ID, "station").text == "bench A"
        assert driver.find_element(By.ID, "image-sha256").text == summary["image_sha256"]

        # The hostile serial number: its characters, no element, no script.
        hostile = [c for c in cards(driver) if c["label"] == "A2"][0]
        assert hostile["serial"] == HOSTILE, hostile
        assert hostile["images"] == 0 and hostile["children"] == 0, hostile
        wait(driver, "the hostile serial in the attempts", lambda d: HOSTILE in attempt_serials(d))
        assert driver.execute_script("return document.querySelectorAll('img').length") == 0
        for hook in ("__alerts", "__errors", "__violations"):
            assert driver.execute_script("return window.%s" % hook) == [], hook

        rows = len(attempt_serials(driver))
        assert 0 < rows <= 50, rows
        driver.find_element(By.ID, "serial-filter").send_keys("KV000001")
        wait(driver, "the serial filter", lambda d: set(attempt_serials(d)) == {"KV000001"})
        driver.find_element(By.ID, "serial-filter").clear()
        driver.execute_script("document.getElementById('serial-filter').dispatchEvent(new Event('input'))")
        # An attempt may still arrive meanwhile: the whole list is the API's.
        def latest_count():
            url = "http://127.0.0.1:%d/api/attempts?limit=50" % demo.port
            with urllib.request.urlopen(url, timeout=5) as answer:
                return len(json.load(answer))
        wait(driver, "the filter cleared", lambda d: len(attempt_serials(d)) == latest_count())
        screenshot(driver, os.path.join(shots, "end.png"))
        view(driver, 390, 844, True)
        width = driver.execute_script("return document.documentElement.scrollWidth")
        assert width <= 390, "the page is %d px wide on a phone" % width
        screenshot(driver, os.path.join(shots, "phone.png"))
        view(driver, 1280, 800)

        # The station restarts: the page says so, reconnects by itself and
        # fetches the new state.
        port = demo.port
        demo.stop()
        wait(driver, "the page notices", lambda d: d.find_element(By.ID, "status").text == "reconnecting")
        demo = Demo(demo_program, port, "bench A again")
        wait(driver, "the page reconnects",
             lambda d: d.find_element(By.ID, "station").text == "bench A again"
             and d.find_element(By.ID, "status").text == "live")
        assert int(driver.execute_script("return document.body.dataset.opens")) >= 2
        # The new station's slots, whatever phase a loaded machine finds them in.
        wait(driver, "live again", lambda d: len(cards(d)) == 4)
        for hook in ("__alerts", "__errors", "__violations"):
            assert driver.execute_script("return window.%s" % hook) == [], hook
        print("web_browser: passed; screenshots in " + shots)
        return 0
    except Exception as error:  # any failure: say what, keep a picture of it
        if driver is not None:
            driver.save_screenshot(os.path.join(shots, "failed.png"))
        print("web_browser: FAILED: %s: %s" % (type(error).__name__, error))
        return 1
    finally:
        if driver is not None:
            driver.quit()
        demo.stop()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
