#!/usr/bin/python3
"""The tarvo program on the bundled sample under the traffic that hurts a
server: more connections than it serves, connections that come and go,
bodies that trickle in, large bodies, files that change while they are
cached, TLS clients that ask for old protocols, and TLS clients that
resume their sessions.

    traffic_test.py <program folder> <samples folder>

Limits are set small (four connections, 64 KB of body memory per request,
a 1 MB budget, 1000 bytes/s after 2 s) so that each bound is reached with
little traffic. Every wait has a generous ceiling; no time is measured.
"""
import base64
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from tarvo_sample import (LOGIN, PASSWORD, SampleServer, exchange, free_port, get, header,
                         status_of)

CAP = 4
PAGES = {
    "f1k.bin": "x" * 1024,
    "big.bin": "b" * 300000,
    "bodylen.htm": "<% Response.Write(String(Request.Body.length)); %>",
    # Reads its body only after the pace's grace has passed.
    "late_reader.htm": "<% var last = Date().Second; var turns = 0; var now = last; "
                       "while (turns < 4) { now = Date().Second; "
                       "if (now != last) { turns++; last = now; } } "
                       "Response.Write(String(Request.Body.length)); %>",
}
SETTINGS = [
    "USE-KEEP-ALIVE: 1",
    "STATUS-PAGE-LOGINS: " + LOGIN,
    "MAX-CONNECTION-THREADS: %d" % CAP,
    "IDLE-CONNECTION-THREADS: 2",
    "MIN-BODY-RATE: 1000",
    "BODY-RATE-GRACE: 2000",
    "REQUEST-BODY-MEMORY: 65536",
    "REQUEST-BODY-MEMORY-BUDGET: 1000000",
]
failures = []


def check(condition, what, reply=b""):
    if not condition:
        failures.append("%s\n%s" % (what, reply[:600].decode("utf-8", "replace")))


def body_of(reply):
    """The body, its chunks joined when it came in chunks."""
    body = reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else b""
    if header(reply, b"Transfer-Encoding") != b"chunked":
        return body
    joined = b""
    while b"\r\n" in body:
        size_text, body = body.split(b"\r\n", 1)
        size = int(size_text, 16)
        if size == 0:
            break
        joined, body = joined + body[:size], body[size + 2:]
    return joined


def request(method, target, extra=b""):
    return (method + b" " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
            extra + b"\r\n")


def wait_until(condition, ceiling=60.0):
    deadline = time.time() + ceiling
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def thread_ids(pid):
    try:
        return set(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return set()


def check_warm_threads():
    """Connections one after another are served by threads that wait for
    them, not by a new thread each."""
    pid = server.process.pid
    for _ in range(3):
        exchange(port, request(b"GET", b"/f1k.bin"))
    seen = thread_ids(pid)
    new = set()
    for _ in range(30):
        reply = exchange(port, request(b"GET", b"/f1k.bin"))
        check(status_of(reply) == 200, "a connection after another", reply)
        new |= thread_ids(pid) - seen
    check(len(new) <= 3, "30 connections started %d threads" % len(new))


def check_connection_cap():
    """Past the cap a connection is told 503 at once and closed: of CAP + 2
    connections that never finish their request, at least two are refused
    (at most CAP are served, whatever thread was still finishing); once
    they leave, connections are served again."""
    holders = []
    for _ in range(CAP + 2):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(b"GET /f1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # and no more
        holders.append(s)
    refused = {}
    deadline = time.time() + 30
    while len(refused) < 2 and time.time() < deadline:
        ready, _, _ = select.select([s for s in holders if s not in refused], [], [], 1.0)
        for s in ready:
            reply = b""
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    reply += chunk
            except OSError:
                pass
            refused[s] = reply
    check(len(refused) >= 2, "%d of %d connections refused" % (len(refused), CAP + 2))
    for reply in refused.values():
        check(status_of(reply) == 503 and header(reply, b"Connection") == b"close" and
              (header(reply, b"Content-Type") or b"").startswith(b"text/html; charset="),
              "a connection past the cap", reply)
    for s in holders:
        s.close()
    # A loaded machine may take a while to see the holders go: the next
    # checks need their places back, not merely one of them.
    check(wait_until(lambda: server_sockets() == 0), "the holders' sockets closed by the server")
    check(wait_until(lambda: status_of(exchange(port, request(b"GET", b"/f1k.bin"))) == 200),
          "served again once the holders left")
    check("Too many concurrent connections" in server.logs(), "the refusal is logged")


def server_sockets():
    """The server's connected sockets on the port (established, or closed
    by the client and not yet by the server)."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            local_port = int(fields[1].rsplit(":", 1)[1], 16)
            if local_port == port and fields[3] in ("01", "08"):
                count += 1
    return count


def slow_upload(head, pieces):
    """Sends head, then the pieces a tenth of a second apart; the answer."""
    reply = b""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(head)
        for piece in pieces:
            try:
                s.sendall(piece)
            except OSError:
                break
            s.settimeout(0.1)
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            reply += chunk
        s.settimeout(30)
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        except OSError:
            pass
    return reply


def check_slow_bodies():
    """A body that comes at 50 bytes/s is dropped with 408 after the grace,
    however regularly its bytes arrive (600 pieces would take a minute)."""
    head = (b"POST /bodylen.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            b"Content-Type: application/octet-stream\r\n")
    reply = slow_upload(head + b"Content-Length: 100000\r\n\r\n", [b"y" * 5] * 600)
    check(status_of(reply) == 408 and header(reply, b"Connection") == b"close",
          "a slow body by length", reply)
    reply = slow_upload(head + b"Transfer-Encoding: chunked\r\n\r\n", [b"5\r\nyyyyy\r\n"] * 600)
    check(status_of(reply) == 408, "a slow chunked body", reply)
    # A body that came at once is no slow client, however late the page
    # reads it.
    reply = exchange(port, head.replace(b"bodylen", b"late_reader") +
                     b"Connection: close\r\nContent-Length: 10\r\n\r\n0123456789")
    check(status_of(reply) == 200 and body_of(reply).strip().endswith(b"10"),
          "a body read late by its page", reply)


def rss_kb():
    with open("/proc/%d/status" % server.process.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def chunked(data, size=65536):
    out = b""
    for at in range(0, len(data), size):
        piece = data[at:at + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def check_large_bodies():
    """Bodies beyond a request's memory share go to a file and still reach
    the page whole; pipelined requests after them are answered; a page that
    needs more body memory than the budget leaves gets 503."""
    head = (b"POST /bodylen.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            b"Content-Type: application/octet-stream\r\n")
    body = b"z" * 300000
    reply = exchange(port, head + b"Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     chunked(body))
    check(status_of(reply) == 200 and body_of(reply).strip().endswith(b"300000"),
          "a chunked body past the memory share", reply)
    # Left unread by a static file's 405 and kept aside: the next request
    # on the connection starts where the body ends.
    post = b"POST /f1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    for framing, data in ((b"Transfer-Encoding: chunked\r\n", chunked(body)),
                          (b"Content-Length: 300000\r\n", body)):
        reply = exchange(port, post + framing + b"\r\n" + data + request(b"GET", b"/f1k.bin"))
        check(status_of(reply) == 405 and reply.count(b"HTTP/1.1 ") == 2 and
              reply.endswith(b"\r\n\r\n" + b"x" * 1024), "the request after a kept body", reply)
    reply = exchange(port, head + b"Connection: close\r\nContent-Length: 2000000\r\n\r\n" +
                     b"z" * 2000000)
    check(status_of(reply) == 503, "a body larger than the memory budget", reply)

    # Many large uploads at once: the server's memory stays far below what
    # the bodies weigh together (16 x 16 MB).
    before = rss_kb()
    big = chunked(b"q" * (16 << 20), 1 << 20)
    results = []

    def upload():
        results.append(exchange(port, b"POST /hello.htm?name=q HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                b"Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n" + big,
                                timeout=120.0))

    threads = [threading.Thread(target=upload) for _ in range(CAP)]
    for _ in range(4):
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        threads = [threading.Thread(target=upload) for _ in range(CAP)]
    grown_mb = (rss_kb() - before) / 1024.0
    check(sum(status_of(r) == 200 for r in results) >= 12,
          "large uploads served: %s" % [status_of(r) for r in results])
    check(grown_mb < 128, "the server grew by %.0f MB for 256 MB of bodies" % grown_mb)


def check_deflated_bodies():
    """A deflated body is kept as it inflates, like a chunked one: a small
    message that inflates to megabytes goes to a file, a page that needs it
    in memory past the budget gets 503, and many at once leave the server's
    memory near where it was. A small deflated form still reaches its page."""
    form = zlib.compress(b"name=inflated")
    reply = exchange(port, b"POST /hello.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                     b"Content-Type: application/x-www-form-urlencoded\r\n"
                     b"Content-Encoding: deflate\r\nContent-Length: %d\r\n\r\n" % len(form) + form)
    check(status_of(reply) == 200 and b"Hello, inflated!" in reply, "a small deflated form", reply)
    head = (b"POST /bodylen.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            b"Content-Type: application/octet-stream\r\nContent-Encoding: deflate\r\n")
    middle = zlib.compress(b"m" * 300000, 9)
    reply = exchange(port, head + b"Content-Length: %d\r\n\r\n" % len(middle) + middle)
    check(status_of(reply) == 200 and body_of(reply).strip().endswith(b"300000"),
          "a deflated body past the memory share", reply)
    chunked_form = chunked(middle, 1000)
    reply = exchange(port, head + b"Transfer-Encoding: chunked\r\n\r\n" + chunked_form)
    check(status_of(reply) == 200 and body_of(reply).strip().endswith(b"300000"),
          "a chunked deflated body", reply)
    bomb = zlib.compress(bytes(60 << 20), 9)
    peak = [rss_kb()]
    before = peak[0]
    done = threading.Event()

    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kb())
            time.sleep(0.01)

    results = []

    def upload():
        results.append(exchange(port, head + b"Content-Length: %d\r\n\r\n" % len(bomb) + bomb,
                                timeout=120.0))

    watcher = threading.Thread(target=watch)
    watcher.start()
    for _ in range(4):
        threads = [threading.Thread(target=upload) for _ in range(CAP)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    done.set()
    watcher.join()
    check(all(status_of(r) == 503 for r in results),
          "60 MB inflated past a 1 MB budget: %s" % [status_of(r) for r in results])
    grown_mb = (peak[0] - before) / 1024.0
    check(grown_mb < 64, "the server grew by %.0f MB for 16 deflated 60 MB bodies" % grown_mb)


def check_changed_files():
    """A cached open file is never served after the file changed: replaced,
    rewritten in place at the same size, grown or removed."""
    path = os.path.join(server.root, "web", "change.bin")
    versions = [b"a" * 50000, b"b" * 50000, b"c" * 70000, b"d" * 70000, b"e" * 90000]
    for number, data in enumerate(versions):
        if number % 2 == 0:
            with open(path + ".new", "wb") as f:
                f.write(data)
            os.replace(path + ".new", path)
        else:
            with open(path, "r+b") as f:  # the same file, written over in place
                f.write(data)
            stamp = time.time() + number
            os.utime(path, (stamp, stamp))
        for _ in range(2):
            reply = exchange(port, request(b"GET", b"/change.bin"))
            check(status_of(reply) == 200 and body_of(reply) == data,
                  "version %d of a changed file" % number, reply[:200])
    os.remove(path)
    reply = exchange(port, request(b"GET", b"/change.bin"))
    check(status_of(reply) == 404, "a removed file", reply)
    reply = exchange(port, request(b"GET", b"/big.bin", b"Range: bytes=100000-100009\r\n"))
    check(status_of(reply) == 206 and body_of(reply) == b"b" * 10, "a range of a large file", reply)
    reply = exchange(port, request(b"GET", b"/big.bin"))
    check(status_of(reply) == 200 and body_of(reply) == b"b" * 300000, "a large file", reply[:200])


def s_client(tls_port, *args):
    result = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % tls_port,
                             "-servername", "localhost"] + list(args),
                            input=b"Q\n", capture_output=True, timeout=60)
    text = result.stdout.decode("utf-8", "replace")
    found = re.search(r"^New, (TLSv[0-9.]+), Cipher is ", text, re.M)
    protocol = found.group(1) if found else ""
    return result.returncode == 0 and "Cipher is (NONE)" not in text, protocol, text


def check_tls_policy(tls_port):
    ok, protocol, text = s_client(tls_port, "-tls1_3")
    check(ok and protocol == "TLSv1.3", "TLS 1.3 accepted", text.encode())
    ok, protocol, text = s_client(tls_port, "-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256")
    check(ok and protocol == "TLSv1.2", "TLS 1.2 with a forward-secret suite", text.encode())
    for refused in (["-tls1_2", "-cipher", "AES128-GCM-SHA256"],
                    ["-tls1_2", "-cipher", "AES128-SHA"],
                    ["-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"]):
        ok, protocol, text = s_client(tls_port, *refused)
        check(not ok, "refused: %s" % " ".join(refused), text.encode())
    result = subprocess.run(["curl", "-sk", "https://127.0.0.1:%d/f1k.bin" % tls_port],
                            capture_output=True, timeout=60)
    check(result.stdout == b"x" * 1024, "a file over TLS", result.stdout[:200])


def full_handshakes():
    """The status page's count of full TLS handshakes."""
    auth = base64.b64encode(("%s:%s" % (LOGIN, PASSWORD)).encode())
    reply = get(port, b"/tarvo_info", b"Authorization: Basic " + auth + b"\r\n")
    found = re.search(rb"full TLS handshakes: (\d+)", reply)
    check(found is not None, "the status page counts full TLS handshakes", reply[:300])
    return int(found.group(1)) if found else -1


def check_resumed_handshakes(tls_port):
    """A full handshake hands its set on before its signature; one that
    resumes with a ticket is over sooner than that and does not."""
    with tempfile.TemporaryDirectory() as folder:
        saved = os.path.join(folder, "session.pem")
        for version in ("-tls1_3", "-tls1_2"):
            outcomes = []
            for option in ("-sess_out", "-sess_in"):
                before = full_handshakes()
                result = subprocess.run(
                    ["openssl", "s_client", "-connect", "127.0.0.1:%d" % tls_port, "-ign_eof",
                     version, option, saved],
                    input=b"GET /f1k.bin HTTP/1.0\r\n\r\n", capture_output=True, timeout=60)
                text = result.stdout.decode("utf-8", "replace")
                found = re.search(r"^(New|Reused), ", text, re.M)
                outcomes.append((found.group(1) if found else text[-300:],
                                 full_handshakes() - before))
            check(outcomes == [("New", 1), ("Reused", 0)],
                  "%s: a new session counted as a full handshake, a resumed one not: %r"
                  % (version, outcomes))


def program_with_certificate(program_dir, work):
    """The program's folder as a copy that holds a certificate: the
    program itself linked, its neighbours symlinked."""
    folder = os.path.join(work, "bin")
    os.makedirs(os.path.join(folder, "config", "cert", "test"))
    for name in os.listdir(program_dir):
        source = os.path.join(os.path.abspath(program_dir), name)
        target = os.path.join(folder, name)
        if name == "tarvo":
            try:
                os.link(source, target)
            except OSError:
                subprocess.run(["cp", source, target], check=True)
        elif name != "config":
            os.symlink(source, target)
    base = os.path.join(folder, "config", "cert", "test", "test")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", base + ".key", "-out", base + ".crt"],
                   check=True, capture_output=True)
    return folder


if __name__ == "__main__":
    program_dir, samples_dir = sys.argv[1], sys.argv[2]
    tls_port = free_port()
    server = SampleServer(program_dir, samples_dir,
                          SETTINGS + ["PORT-2: %d" % tls_port, "PORT-2-CERT: test"], PAGES)
    server.program = os.path.join(program_with_certificate(program_dir, server.work), "tarvo")
    port = server.port
    try:
        server.start()
        for step in (check_warm_threads, check_connection_cap, check_slow_bodies,
                     check_large_bodies, check_deflated_bodies, check_changed_files,
                     lambda: check_tls_policy(tls_port),
                     lambda: check_resumed_handshakes(tls_port)):
            step()
            check(server.alive(), "the server still runs after %s" % step.__name__)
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
