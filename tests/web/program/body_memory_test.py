#!/usr/bin/python3
"""The tarvo program on the bundled sample under bodies whose handling
builds more than the body itself: a deflated JSON body that inflates to
megabytes posted to the sample's JSON API, the same JSON plain, several at
once, and a url-encoded form with one long value. What a request builds
from its body counts against the body memory budget (set small here), so
the server grows by less than the budget plus 64 MB and answers each
request 200 or 503. A small form and a small JSON call still work.

    body_memory_test.py <program folder> <samples folder>
"""
import base64
import sys
import threading
import time
import zlib

from tarvo_sample import SampleServer, exchange, status_of

BUDGET_MB = 24
NODES = 5000
SETTINGS = ["REQUEST-BODY-MEMORY-BUDGET: %d" % (BUDGET_MB << 20), "XML-NODES-LIMIT: %d" % NODES]
ADMIN = b"Authorization: Basic " + base64.b64encode(b"admin:sample") + b"\r\n"
failures = []


def check(condition, what, reply=b""):
    if not condition:
        failures.append("%s\n%s" % (what, reply[:600].decode("utf-8", "replace")))


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def post(port, path, content_type, body, extra=b""):
    return exchange(port, b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    b"Connection: close\r\nContent-Type: " + content_type + b"\r\n" + extra +
                    b"Content-Length: %d\r\n\r\n" % len(body) + body, timeout=300.0)


def peak_growth(server, rounds, at_once, send):
    """Runs send() at_once at a time for rounds rounds; answers the replies
    and the largest growth of the server's memory meanwhile, in MB."""
    pid = server.process.pid
    before = rss_kb(pid)
    peak = [before]
    done = threading.Event()

    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kb(pid))
            time.sleep(0.01)

    watcher = threading.Thread(target=watch)
    watcher.start()
    replies = []
    for _ in range(rounds):
        threads = [threading.Thread(target=lambda: replies.append(send()))
                   for _ in range(at_once)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    done.set()
    watcher.join()
    return replies, (peak[0] - before) / 1024.0


def check_shape(server, name, rounds, at_once, send):
    replies, grown = peak_growth(server, rounds, at_once, send)
    statuses = [status_of(r) for r in replies]
    check(all(s in (200, 503) for s in statuses), "%s: answers %s" % (name, statuses),
          next((r for r in replies if status_of(r) not in (200, 503)), b""))
    check(grown < BUDGET_MB + 64, "%s: the server grew by %.0f MB" % (name, grown))


if __name__ == "__main__":
    program_dir, samples_dir = sys.argv[1], sys.argv[2]
    server = SampleServer(program_dir, samples_dir, SETTINGS)
    port = server.port
    try:
        server.start()
        small = post(port, b"/myapi/Hello", b"application/json", b'{"who": {"name": "Ann"}}')
        check(status_of(small) == 200 and b"Hello, Ann!" in small, "a small JSON call", small)
        small = post(port, b"/hello.htm", b"application/x-www-form-urlencoded", b"name=Ann")
        check(status_of(small) == 200 and b"Ann" in small, "a small form", small)

        json = b'{"who": {"name": "' + b"a" * (16 << 20) + b'"}}'
        deflated = zlib.compress(json, 9)
        check_shape(server, "deflated JSON", 4, 4,
                    lambda: post(port, b"/myapi/Hello", b"application/json", deflated,
                                 b"Content-Encoding: deflate\r\n"))
        check_shape(server, "plain JSON", 1, 4,
                    lambda: post(port, b"/myapi/Hello", b"application/json", json))
        form = b"name=" + b"x" * (10 << 20)
        check_shape(server, "url-encoded form", 1, 1,
                    lambda: post(port, b"/hello.htm", b"application/x-www-form-urlencoded", form))

        # Values cost far more than their bytes: a body of empty objects is
        # refused by its count of values before one is built.
        many = b'{"who": {"name": "x", "a": [' + b",".join([b"{}"] * 150000) + b"]}}"
        replies, grown = peak_growth(server, 1, 4, lambda: post(
            port, b"/myapi/Hello", b"application/json", many))
        check(all(status_of(r) == 413 and b"too many values" in r for r in replies),
              "many values: answers %s" % [status_of(r) for r in replies], replies[0])
        check(grown < BUDGET_MB + 64, "many values: the server grew by %.0f MB" % grown)

        # A document of more elements than the limit is refused whole, four
        # at once too; one within it is stored.
        put = b"/api/qarso/PutDoc?DocUrl=x-local%3A%2F%2Fdata%2Fatt%2Fbig.xml"
        big = b"<r>" + b"<a/>" * (NODES * 4) + b"</r>"
        replies, grown = peak_growth(server, 1, 4, lambda: post(
            port, put, b"text/xml", big, ADMIN))
        check(all(status_of(r) == 413 and b"XML-NODES-LIMIT" in r for r in replies),
              "too many elements: answers %s" % [status_of(r) for r in replies], replies[0])
        check(grown < BUDGET_MB + 64, "too many elements: the server grew by %.0f MB" % grown)
        fits = post(port, put, b"text/xml", b"<r>" + b"<a/>" * 100 + b"</r>", ADMIN)
        check(status_of(fits) == 200, "a document within the limit", fits)

        small = post(port, b"/myapi/Hello", b"application/json", b'{"who": {"name": "Bo"}}')
        check(status_of(small) == 200 and b"Hello, Bo!" in small, "a JSON call afterwards", small)
        check(server.alive(), "the server still runs")
        check(not server.sanitizer_reports(), "sanitizer reports:\n" + server.output()[-4000:])
    finally:
        server.stop()
        if not failures:
            server.remove()
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        print("work folder kept:", server.work)
        sys.exit(1)
    print("ok")
