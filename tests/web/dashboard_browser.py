#!/usr/bin/env python3
"""The whole site's page (korvat-flash dashboard) in a real browser: Debian's
chromium, headless, through chromium-driver and python3-selenium, against a
dashboard that tests/central/dashboard_browser_test.cpp started over a real
PostgreSQL holding three stations' attempts (one with a hostile name).

    dashboard_browser.py URL SCREENSHOT_PATH

Exit status 0 passed, 1 failed, 77 skipped (as browser_test.py, whose
helpers it shares)."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Skips (77) when selenium, chromium or chromedriver is missing.
from browser_test import CHROMEDRIVER, CHROMIUM, HOOKS, screenshot, view, wait  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

HOSTILE = "<img src=x onerror=alert(1)>"
STATIONS = ["bench-a", "bench-b", HOSTILE]


def station_rows(driver):
    return driver.execute_script("""
        return Array.from(document.querySelectorAll('#stations tr')).map(function (r) {
          return Array.from(r.children).map(function (c) { return c.textContent; }); });""")


def main():
    url, shot = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.dirname(shot), exist_ok=True)
    profile = tempfile.mkdtemp(prefix="korvat-dashboard-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,800", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium's sandbox refuses root
    driver = None
    try:
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": HOOKS})
        view(driver, 1280, 800)
        driver.get(url)
        wait(driver, "a row per station", lambda d: len(station_rows(d)) == len(STATIONS))
        rows = station_rows(driver)
        assert sorted(r[0] for r in rows) == sorted(STATIONS), rows
        by_name = {r[0]: r for r in rows}
        # Station, host, last seen, image, SHA-256, succeeded, failed, yield, running.
        assert by_name["bench-a"][1] == "pc-1" and by_name["bench-a"][5:8] == ["4", "0", "100.0 %"], rows
        assert by_name["bench-b"][5:9] == ["2", "1", "66.7 %", "1"], rows
        assert driver.find_element(By.ID, "station").text == "The whole site"
        assert not driver.find_element(By.ID, "slots-section").is_displayed()
        assert driver.find_element(By.ID, "stations-section").is_displayed()
        assert driver.find_element(By.ID, "notice").is_displayed() is False
        wait(driver, "the attempts with their stations", lambda d: d.execute_script(
            "return document.querySelectorAll('#attempts td.site-only').length") > 0)
        shown = set(driver.execute_script("""
            return Array.from(document.querySelectorAll('#attempts td.site-only')).map(
              function (c) { return c.textContent; });"""))
        assert shown == set(STATIONS), shown
        # The hostile name is its characters: no element, no script.
        assert driver.execute_script("return document.querySelectorAll('img').length") == 0
        for hook in ("__alerts", "__errors", "__violations"):
            assert driver.execute_script("return window.%s" % hook) == [], hook
        screenshot(driver, shot)
        print("dashboard_browser: passed; screenshot " + shot)
        return 0
    except Exception as error:  # any failure: say what, keep a picture of it
        if driver is not None:
            driver.save_screenshot(shot)
        print("dashboard_browser: FAILED: %s: %s" % (type(error).__name__, error))
        return 1
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
