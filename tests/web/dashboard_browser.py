#!/usr/bin/env python3
"""The whole site's page (korvat-flash dashboard) in a real browser: Debian's
chromium, headless, through chromium-driver and python3-selenium, against a
dashboard that tests/web/dashboard_browser_test.cpp started over a real
PostgreSQL holding three stations' attempts (one with a hostile name).

    dashboard_browser.py URL SCREENSHOT_PATH

Exit status 0 passed, 1 failed, 77 skipped (as the station's browser
tests, whose helpers it shares)."""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# Skips (77) when selenium, chromium or chromedriver is missing.
from browser_support import Browser, no_script_ran, screenshot, wait  # noqa: E402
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
    browser = None
    driver = None
    try:
        browser = Browser()
        driver = browser.driver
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
        no_script_ran(driver)
        screenshot(driver, shot)
        print("dashboard_browser: passed; screenshot " + shot)
        return 0
    except Exception as error:  # any failure: say what, keep a picture of it
        if driver is not None:
            driver.save_screenshot(shot)
        print("dashboard_browser: FAILED: %s: %s" % (type(error).__name__, error))
        return 1
    finally:
        if browser is not None:
            browser.close()


if __name__ == "__main__":
    sys.exit(main())
