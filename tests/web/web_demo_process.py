"""korvat-web-demo as a child process, for the tests that run the page
against it (stdlib only: a test that needs no browser imports it alone)."""

import os
import signal
import subprocess


class Demo:
    """korvat-web-demo as a child process; port 0 chooses a free port. It
    ends by itself after `seconds`, should the test die first. A Windows
    build's runs under the program that KORVAT_TEST_RUNNER names (Wine)."""

    def __init__(self, program, port=0, station="bench A", seconds=60):
        runner = [os.environ["KORVAT_TEST_RUNNER"]] if os.environ.get("KORVAT_TEST_RUNNER") else []
        self.process = subprocess.Popen(
            runner + [program, "--port", str(port), "--station", station, "--seconds", str(seconds)],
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
        self.process.stdout.close()
