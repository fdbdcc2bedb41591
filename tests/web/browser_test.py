#!/usr/bin/env python3
"""The station's page in a real browser against korvat-web-demo (four
scripted slots, one with a hostile serial number longer than a chip's): what
a real station cannot hold still, the exact texts of a scripted failure, the
serial filter over known attempts, and the layouts at 1280x800 and on a
phone. tests/web/station_browser_test.py runs the page against a real
station, and its restart.

    browser_test.py KORVAT_WEB_DEMO SCREENSHOT_FOLDER

Exit status 0 passed, 1 failed, 77 skipped (no chromium, chromedriver or
selenium: scripts/setup test installs them)."""

import json
import os
import sys
import urllib.request

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
from browser_support import (ERROR_COLOUR, SUCCESS_COLOUR, cards, counters_shown,
                             finished, fresh_screenshots, no_script_ran, run_in_browser,
                             screenshot, view, wait)

from selenium.webdriver.common.by import By
from web_demo_process import Demo

HOSTILE = "<img src=x onerror=alert(1)>"
SHOTS = ("mid-run.png", "end.png", "phone.png", "failed.png")


def attempt_serials(driver):
    """The serial column of the attempts table, read in one go (the table is
    redrawn whenever an attempt arrives)."""
    return driver.execute_script("""
        return Array.from(document.querySelectorAll('#attempts tr')).map(function (r) {
          return r.children[2].textContent; });""")


def counters_expected(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/api/summary" % port, timeout=5) as answer:
        summary = json.load(answer)
    expected = {}
    for group in ("since_start", "today"):
        values = summary[group]
        expected[group + ".succeeded"] = str(values["succeeded"])
        expected[group + ".failed"] = str(values["failed"])
        expected[group + ".stopped"] = str(values["stopped"])
        expected[group + ".yield_pct"] = (
            "-" if values["yield_pct"] is None else "%.1f %%" % values["yield_pct"])
        expected[group + ".devices_per_hour"] = (
            "-" if values["devices_per_hour"] is None else "%.1f" % values["devices_per_hour"])
    return expected, summary


def attempt_cells(driver):
    """The attempts' cells as shown: their text, class and where they sit."""
    return driver.execute_script("""
        return Array.from(document.querySelectorAll('#attempts tr')).map(function (r) {
          return Array.from(r.children).map(function (c) {
            var box = c.getBoundingClientRect();
            return {text: c.textContent, label: c.dataset.label, kind: c.className,
                    shown: getComputedStyle(c).display !== 'none',
                    left: box.left, right: box.right, width: box.width};
          });
        });""")


def layout(driver, width, height, mobile):
    """The page at this viewport: its width, and the cards' rows (their tops)."""
    view(driver, width, height, mobile)
    return driver.execute_script("""
        return {width: document.documentElement.scrollWidth,
                tops: Array.from(document.querySelectorAll('#slots .card')).map(function (c) {
                  return Math.round(c.getBoundingClientRect().top); })};""")


def main():
    demo_program, shots = sys.argv[1], sys.argv[2]
    fresh_screenshots(shots, SHOTS)
    demo = Demo(demo_program, 0, "bench A")

    def check(driver):
        driver.get("http://127.0.0.1:%d/" % demo.port)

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
        # The demo's history holds one operator's stop: its own count, no failure.
        assert expected["today.stopped"] == "1", expected
        rate = driver.find_element(By.CSS_SELECTOR, '[data-title="today.devices_per_hour"]').text
        assert rate == "Devices/h, last %d min" % summary["rate_window_min"], rate
        # The tab says whose page it is and what its slots do.
        wait(driver, "the title", lambda d: d.title == "bench A \u00b7 1 failed - Korvat")
        # Result codes by the protocol's names, in the chart and the table.
        chart = driver.find_element(By.ID, "failures").text
        assert "erase / ERR_LINK" in chart and "code -1" not in chart, chart
        rows = attempt_cells(driver)
        codes = {row[5]["text"] for row in rows}
        assert "ERR_LINK" in codes and not any(c.startswith("code") for c in codes), codes
        # The icon is the page's own: no request for one goes unanswered.
        assert driver.execute_script(
            "return document.querySelector('link[rel=icon]').href.startsWith('data:image/svg')")
        with urllib.request.urlopen("http://127.0.0.1:%d/favicon.ico" % demo.port, timeout=5) as icon:
            assert icon.status == 200 and icon.headers["Content-Type"] == "image/svg+xml"
        assert driver.find_element(By.ID, "image-sha256").text == summary["image_sha256"]

        # The hostile serial number: its characters, no element, no script.
        hostile = [c for c in cards(driver) if c["label"] == "A2"][0]
        assert hostile["serial"] == HOSTILE, hostile
        assert hostile["images"] == 0 and hostile["children"] == 0, hostile
        wait(driver, "the hostile serial in the attempts", lambda d: HOSTILE in attempt_serials(d))
        assert driver.execute_script("return document.querySelectorAll('img').length") == 0
        no_script_ran(driver)

        rows = len(attempt_serials(driver))
        assert 0 < rows <= 50, rows
        driver.find_element(By.ID, "serial-filter").send_keys("KV000001")
        wait(driver, "the serial filter", lambda d: set(attempt_serials(d)) == {"KV000001"})
        driver.find_element(By.ID, "serial-filter").clear()
        # Part of a serial number, in either case, finds every device holding it.
        driver.find_element(By.ID, "serial-filter").send_keys("kv0000")
        wait(driver, "part of a serial number",
             lambda d: len(set(attempt_serials(d))) > 3
             and all(s.startswith("KV0000") for s in attempt_serials(d)))
        driver.find_element(By.ID, "serial-filter").clear()
        driver.execute_script("document.getElementById('serial-filter').dispatchEvent(new Event('input'))")
        # An attempt may still arrive meanwhile: the whole list is the API's.
        def latest_count():
            url = "http://127.0.0.1:%d/api/attempts?limit=50" % demo.port
            with urllib.request.urlopen(url, timeout=5) as answer:
                return len(json.load(answer))
        wait(driver, "the filter cleared", lambda d: len(attempt_serials(d)) == latest_count())

        # 1280x800: the four cards side by side; a phone: one above another;
        # neither wider than its screen.
        desk = layout(driver, 1280, 800, False)
        assert desk["width"] <= 1280 and len(set(desk["tops"])) == 1, desk
        screenshot(driver, os.path.join(shots, "end.png"))
        phone = layout(driver, 390, 844, True)
        assert phone["width"] <= 390, "the page is %d px wide on a phone" % phone["width"]
        assert len(set(phone["tops"])) == 4, phone
        # Every column of every attempt is on the phone's screen, named.
        for row in attempt_cells(driver):
            for cell in row:
                if cell["text"] and cell["shown"]:
                    assert cell["width"] > 0 and cell["left"] >= 0 and cell["right"] <= 390, cell
                    assert cell["label"], cell
            assert all(c["shown"] for c in row[:4]), row
        stopped = [row for row in attempt_cells(driver) if row[3]["text"] == "stopped"]
        assert len(stopped) == 1 and stopped[0][3]["kind"] == "stopped", stopped
        screenshot(driver, os.path.join(shots, "phone.png"))
        no_script_ran(driver)
        print("web_browser: passed; screenshots in " + shots)

    return run_in_browser("web_browser", os.path.join(shots, "failed.png"), check,
                          cleanup=demo.stop)


if __name__ == "__main__":
    sys.exit(main())
