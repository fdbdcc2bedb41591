"""What the browser tests of the station's page share: Debian's chromium,
headless, driven by chromium-driver through python3-selenium; the hooks that
catch an injected script; and readers of the page's cards and counters.

Importing it skips the test or bench (exit status 77, the reason on its
own line) where chromium, chromedriver or selenium is absent: scripts/setup
test (or bench) installs them."""

import base64
import os
import shutil
import sys
import tempfile

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
SUCCESS_COLOUR = "rgb(0, 0, 255)"  # the window's clBlue
ERROR_COLOUR = "rgb(255, 0, 0)"    # the window's clRed
# A chip's serial number holds 15 characters at most: the markup that fits.
HOSTILE_SERIAL = '"><img src=x>'

# Before any script of the page: what an injected script would leave behind.
HOOKS = """
window.__alerts = []; window.__errors = []; window.__violations = [];
window.alert = function (m) { window.__alerts.push(String(m)); };
window.confirm = window.prompt = window.alert;
window.addEventListener('error', function (e) { window.__errors.push(String(e.message || e.type)); }, true);
document.addEventListener('securitypolicyviolation', function (e) { window.__violations.push(e.violatedDirective); });
"""


def skip(why):
    print("SKIPPED: " + why + " (scripts/setup test, or bench, installs it)")
    sys.exit(77)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")
for _program in (CHROMIUM, CHROMEDRIVER):
    if not os.access(_program, os.X_OK):
        skip(_program + " is not installed")


class Browser:
    """A headless chromium with a profile of its own, the hooks installed,
    its viewport 1280x800; close() leaves nothing behind."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="korvat-web-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1280,800", "--hide-scrollbars",
                     "--user-data-dir=" + self.profile):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # chromium's sandbox refuses root
        try:
            self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        except Exception:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": HOOKS})
        view(self.driver, 1280, 800)

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)


def wait(driver, what, condition, seconds=15):
    return WebDriverWait(driver, seconds, poll_frequency=0.1).until(
        lambda d: condition(d), message=what)


def cards(driver):
    """Each card as shown, read in one go (a card is redrawn by every event)."""
    return driver.execute_script("""
        return Array.from(document.querySelectorAll('#slots .card')).map(function (c) {
          var result = c.querySelector('.result');
          return {place: c.dataset.place, progress: parseFloat(c.dataset.progress),
                  bar: parseInt(c.querySelector('.bar').getAttribute('aria-valuenow'), 10),
                  label: c.querySelector('.label').textContent,
                  serial: c.querySelector('.serial').textContent,
                  phase: c.querySelector('.phase').textContent,
                  result: result.textContent, resultClass: result.className,
                  colour: getComputedStyle(result).color,
                  reason: c.querySelector('.reason').textContent,
                  images: c.querySelectorAll('img').length,
                  children: c.querySelector('.serial').children.length};
        });""")


def finished(card):
    return "success" in card["resultClass"] or "error" in card["resultClass"]


def cards_match_log(driver, logged, failing_serial):
    """Asserts that each card's result is its device's row in `logged`
    ({serial: attempt}, the log's export): the failing device's red and
    failed at its erase, every other one's a success in blue, its bar full."""
    for card in cards(driver):
        row = logged[card["serial"]]
        assert card["result"] == row["result"], (card, row)
        if card["serial"] == failing_serial:
            assert "error" in card["resultClass"] and card["colour"] == ERROR_COLOUR, card
            assert row["failed_step"] == "erase" and "at erase" in card["reason"], (card, row)
        else:
            assert card["result"] == "success", card
            assert card["colour"] == SUCCESS_COLOUR, card
            assert card["bar"] == 100, card


def counters_shown(driver):
    return driver.execute_script("""
        var shown = {};
        document.querySelectorAll('[data-counter]').forEach(function (e) {
          shown[e.dataset.counter] = e.textContent; });
        return shown;""")


def no_script_ran(driver):
    """Asserts that nothing called alert, threw, or tripped the page's policy."""
    for hook in ("__alerts", "__errors", "__violations"):
        assert driver.execute_script("return window.%s" % hook) == [], hook


def view(driver, width, height, mobile=False):
    """The page's viewport, exactly: a window's size would include its frame."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})


def screenshot(driver, path):
    """The whole page, not only what the viewport shows."""
    driver.execute_script("window.scrollTo(0, 0)")
    shot = driver.execute_cdp_cmd("Page.captureScreenshot",
                                  {"format": "png", "captureBeyondViewport": True})
    with open(path, "wb") as out:
        out.write(base64.b64decode(shot["data"]))


def fresh_screenshots(folder, names):
    """The folder, without this test's pictures of an earlier run (another
    test's stay: the web tests run side by side)."""
    os.makedirs(folder, exist_ok=True)
    for name in names:
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass


def run_in_browser(name, failed_shot, test, told=lambda: "", cleanup=lambda: None):
    """Runs test(driver) in a fresh Browser. Returns 0 when it returns, 1
    when it raises: then says what, as NAME: FAILED, with what told() adds,
    and keeps a picture of the page in failed_shot. The browser is closed
    and cleanup() called either way."""
    browser = None
    try:
        browser = Browser()
        test(browser.driver)
        return 0
    except Exception as error:  # any failure: say what, keep a picture of it
        if browser is not None:
            browser.driver.save_screenshot(failed_shot)
        print("%s: FAILED: %s: %s" % (name, type(error).__name__, error))
        more = told()
        if more:
            print(more)
        return 1
    finally:
        if browser is not None:
            browser.close()
        cleanup()
