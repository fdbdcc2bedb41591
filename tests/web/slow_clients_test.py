#!/usr/bin/env python3
"""The station's page against clients that are slow, silent or too many, on
loopback (korvat-web-demo as the station): while they hold their
connections, the API answers at once; each is then cut off at its own
time-out. Bounded: at most 200 sockets at once, about 25 s in all.

    slow_clients_test.py KORVAT_WEB_DEMO

Exit status 0 passed, 1 failed."""

import json
import select
import socket
import sys
import time

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
from web_demo_process import Demo

# The page's bounds (web/station_web_server.h, web/guarded_http_server.h).
FOLLOWERS_MOST = 32
PER_ADDRESS = 64
IDLE_S = 5
REQUEST_S = 10
# How long the test waits for what the server must do: its deadline, not
# a measure of the server's speed.
PATIENCE_S = 5


class Client:
    """One raw connection from `source` (any 127.x.y.z is this machine)."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", port))
        self.received = b""
        self.closed = False

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            self.closed = True

    def poll(self):
        """Takes what has come; notes the server's close."""
        while not self.closed and select.select([self.sock], [], [], 0)[0]:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.closed = True
            self.received += data

    def status(self):
        head = self.received.split(b"\r\n", 1)[0].split()
        return int(head[1]) if len(head) >= 2 and head[0].startswith(b"HTTP/") else None

    def close(self):
        self.sock.close()


failures = []


def check(condition, what):
    print(("ok: " if condition else "FAILED: ") + what, flush=True)
    if not condition:
        failures.append(what)


def wait_until(clients, done, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for c in clients:
            c.poll()
        if done():
            return True
        time.sleep(0.05)
    return False


def api_answers(port, source="127.0.0.1"):
    """Whether /api/slots answers 200 with the slots, within the test's patience."""
    try:
        c = Client(port, source)
        c.send(b"GET /api/slots HTTP/1.1\r\nHost: station\r\nConnection: close\r\n\r\n")
        wait_until([c], lambda: c.closed, PATIENCE_S)
        c.close()
        return c.status() == 200 and isinstance(json.loads(c.received.split(b"\r\n\r\n", 1)[1]), list)
    except (OSError, ValueError, IndexError):
        return False


def tricklers(port):
    """60 connections that send a header line every 2 s, as a slowloris does."""
    clients = [Client(port) for _ in range(60)]
    for c in clients:
        c.send(b"GET /api/slots HTTP/1.1\r\nHost: station\r\n")
    begun = time.monotonic()
    answered_while_held = False
    line = 0
    while time.monotonic() - begun < REQUEST_S + PATIENCE_S:
        for c in clients:
            c.poll()
        if not answered_while_held and time.monotonic() - begun > 1:
            answered = api_answers(port)
            held = sum(not c.closed for c in clients)
            check(answered and held == 60,
                  "/api/slots answers while 60 tricklers hold their connections (%d held)" % held)
            answered_while_held = True
        if all(c.closed for c in clients):
            break
        if time.monotonic() - begun > line * 2:
            for c in clients:
                c.send(b"X-Line-%d: slow\r\n" % line)
            line += 1
        time.sleep(0.05)
    statuses = [c.status() for c in clients]
    check(statuses == [408] * 60,
          "every trickler is answered 408 and closed once its head is overdue (%s)"
          % sorted(set(map(str, statuses))))
    for c in clients:
        c.close()


def silent(port):
    """200 connections that send nothing."""
    clients = [Client(port) for _ in range(200)]
    time.sleep(0.5)
    check(api_answers(port), "/api/slots answers beside 200 silent connections")
    for c in clients:
        c.poll()
    displaced = sum(c.closed for c in clients)
    check(displaced >= 200 - PER_ADDRESS,
          "one address keeps at most %d connections: %d of the 200 displaced"
          % (PER_ADDRESS, displaced))
    closed = wait_until(clients, lambda: all(c.closed for c in clients), IDLE_S + PATIENCE_S)
    check(closed and all(c.received == b"" for c in clients),
          "a connection that never begins a request is closed without an answer")
    for c in clients:
        c.close()


def followers(port):
    """100 followers of /events at once, each asking as it connects."""
    clients = []
    for _ in range(100):
        clients.append(Client(port))
        clients[-1].send(b"GET /events HTTP/1.1\r\nHost: station\r\n\r\n")
    wait_until(clients, lambda: all(c.status() is not None for c in clients), PATIENCE_S)
    statuses = [c.status() for c in clients]
    check(statuses.count(200) == FOLLOWERS_MOST and statuses.count(503) == 100 - FOLLOWERS_MOST,
          "of 100 followers %d follow and the rest are answered 503 (%d, %d, %d unanswered)"
          % (FOLLOWERS_MOST, statuses.count(200), statuses.count(503), statuses.count(None)))
    check(api_answers(port), "/api/slots answers while %d follow /events" % FOLLOWERS_MOST)
    following = [c for c in clients if c.status() == 200]
    for c in following:
        c.poll()
    check(all(not c.closed for c in following), "the followers still follow")
    for c in clients:
        c.close()


def other_address(port):
    """One address's flood displaces its own connections, not another's."""
    mine = Client(port, "127.0.0.3")
    flood = [Client(port, "127.0.0.2") for _ in range(PER_ADDRESS + 10)]
    time.sleep(0.5)
    check(wait_until(flood, lambda: sum(c.closed for c in flood) >= 10, PATIENCE_S),
          "the flood's oldest connections make room for its newest")
    mine.poll()
    check(not mine.closed, "another address's connection is left alone")
    check(api_answers(port, "127.0.0.3"), "another address is answered beside the flood")
    for c in flood + [mine]:
        c.close()


def main():
    demo = Demo(sys.argv[1], seconds=120)
    try:
        for scenario in (followers, silent, other_address, tricklers):
            scenario(demo.port)
    finally:
        demo.stop()
    if failures:
        print("%d failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
