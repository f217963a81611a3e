#!/usr/bin/python3
"""The tarvo program on the bundled sample while one client address holds
more connections with half a request head than the server has threads, and
while another floods it with wrong passwords: a client from a second
address is answered throughout.

    connection_hold_test.py <program folder> <samples folder>

Eight threads, 64 connections, 16 of them per address. Every wait has a
generous ceiling; no time is measured.
"""
import base64
import select
import socket
import sys
import threading
import time

from tarvo_sample import SampleServer, header, status_of

THREADS = 8
PER_ADDRESS = 16
SETTINGS = [
    "USE-KEEP-ALIVE: 1",
    "MAX-CONNECTION-THREADS: %d" % THREADS,
    "MAX-CONNECTIONS: 64",
    "MAX-CONNECTIONS-PER-ADDRESS: %d" % PER_ADDRESS,
]
failures = []


def check(condition, what, reply=b""):
    if not condition:
        failures.append("%s\n%s" % (what, reply[:600].decode("utf-8", "replace")))


def connect_from(source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(60)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def read_to_close(s):
    reply = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    except OSError:
        pass
    return reply


def ask(source, target, extra=b""):
    """One request from the source address on a connection of its own."""
    with connect_from(source) as s:
        s.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                  extra + b"\r\n")
        return read_to_close(s)


def probe(what):
    """The second address is served, whatever the first does meanwhile."""
    for _ in range(5):
        reply = ask("127.0.0.2", b"/default.htm")
        check(status_of(reply) == 200, "a client from another address " + what, reply)


def check_half_heads():
    """More half heads than threads from one address: those past the
    address's cap are told 503 at once, the others wait without a thread,
    and each is served once its head is whole."""
    # An address of its own: the start-up's probe from 127.0.0.1 may still
    # be counted while the first of these arrive.
    opened = []
    for _ in range(PER_ADDRESS + 4):
        s = connect_from("127.0.0.4")
        s.sendall(b"GET /default.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # and no more for now
        opened.append(s)
    # Which ones are past the cap depends on the order the accepts counted
    # them in: the four that are answered.
    refused = {}
    deadline = time.time() + 60
    while len(refused) < 4 and time.time() < deadline:
        ready, _, _ = select.select([s for s in opened if s not in refused], [], [], 1.0)
        for s in ready:
            refused[s] = read_to_close(s)
    check(len(refused) == 4, "%d of %d connections refused" % (len(refused), len(opened)))
    for reply in refused.values():
        check(status_of(reply) == 503 and header(reply, b"Connection") == b"close",
              "a connection past its address's cap", reply)
    held = [s for s in opened if s not in refused]
    probe("while the first holds half heads")
    for s in held:
        s.sendall(b"Connection: close\r\n\r\n")
    for s in held:
        reply = read_to_close(s)
        check(status_of(reply) == 200, "a held head once whole", reply)
    for s in opened:
        s.close()
    check("Too many connections from one address (127.0.0.4)" in server.logs(),
          "the refusal is logged")


def check_wrong_password_flood():
    """Refused logins wait out their pause without their threads: twice as
    many at once as there are threads, and the other address is served."""
    bad = b"Authorization: Basic " + base64.b64encode(b"admin:wrong") + b"\r\n"
    replies = []
    lock = threading.Lock()

    def refused_login():
        reply = ask("127.0.0.3", b"/admin.htm", bad)
        with lock:
            replies.append(reply)

    flood = [threading.Thread(target=refused_login) for _ in range(2 * THREADS)]
    for t in flood:
        t.start()
    probe("during a wrong-password flood")
    for t in flood:
        t.join(120)
    check(len(replies) == 2 * THREADS, "every refused login answered")
    for reply in replies:
        check(status_of(reply) == 401, "a wrong password", reply)


if __name__ == "__main__":
    program_dir, samples_dir = sys.argv[1], sys.argv[2]
    server = SampleServer(program_dir, samples_dir, SETTINGS)
    port = server.port
    try:
        server.start()
        check_half_heads()
        check_wrong_password_flood()
        check(server.alive(), "the server still runs")
    finally:
        server.stop()
    reports = server.sanitizer_reports()
    check(not reports, "sanitizer reports: %s" % reports)
    if failures:
        print("\n\n".join(failures))
        print("output:\n" + server.output()[-3000:])
        sys.exit(1)
    server.remove()
    print("ok")
