#!/usr/bin/python3
"""The tarvo program on the bundled sample as a data server, and clients
that vanish without CloseSession (as a killed client-mode server does):
a client that opens a session again naming the same installation frees
at once what its earlier session locked; a session of another
installation keeps its locks.

    installation_locks_test.py <program folder> <samples folder>
"""
import base64
import os
import re
import sys
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                "program"))
from tarvo_sample import LOGIN, PASSWORD, SampleServer  # noqa: E402

NS = "http://schemas.xmlsoap.org/soap/envelope/"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def call(port, operation, params):
    inner = "".join("<%s>%s</%s>" % (k, v, k) for k, v in params)
    body = ('<soap:Envelope xmlns:soap="%s"><soap:Body><%s>%s</%s></soap:Body></soap:Envelope>'
            % (NS, operation, inner, operation)).encode()
    request = urllib.request.Request("http://127.0.0.1:%d/services/LdsService?rnd=1" % port,
                                     data=body, method="POST")
    request.add_header("Content-Type", "text/xml; charset=utf-8")
    request.add_header("Authorization", "Basic " + base64.b64encode(
        ("%s:%s" % (LOGIN, PASSWORD)).encode()).decode())
    try:
        with urllib.request.urlopen(request, timeout=120) as reply:
            return reply.status, reply.read().decode(errors="replace")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode(errors="replace")


def field(text, name):
    found = re.search("<%s>(.*?)</%s>" % (name, name), text, re.S)
    return found.group(1) if found else None


def open_session(port, installation):
    status, reply = call(port, "OpenSession", [("InstallationID", installation)])
    check(status == 200 and field(reply, "SessionID"), "open %s: %s" % (installation, reply))
    return field(reply, "SessionID")


def try_lock(port, session, url):
    """Whether the session holds the URL's lock after asking for it (the
    multipart answer tells)."""
    status, reply = call(port, "LoadUrl", [("SessionID", session), ("Url", url), ("TryLock", "1"),
                                           ("UseMultipartResponse", "1")])
    check(status == 200, "load %s: %s" % (url, reply[:300]))
    return field(reply, "LockFailed") != "true"


if __name__ == "__main__":
    program_dir, samples_dir = sys.argv[1], sys.argv[2]
    server = SampleServer(program_dir, samples_dir)
    os.makedirs(os.path.join(server.work, "data"), exist_ok=True)
    for name in ("a.txt", "b.txt"):
        with open(os.path.join(server.work, "data", name), "w") as f:
            f.write(name)
    port = server.port
    a, b = "x-local://data/a.txt", "x-local://data/b.txt"
    try:
        server.start()
        killed = open_session(port, "tarvo-host-one")
        check(try_lock(port, killed, a), "the first client locks a")
        other = open_session(port, "tarvo-host-two")
        check(try_lock(port, other, b), "another installation locks b")
        check(not try_lock(port, other, a), "a stays locked while its client may live")
        # The first client was killed; started again, it opens a session.
        again = open_session(port, "tarvo-host-one")
        check(try_lock(port, other, a), "a is free once the same installation opens again")
        check(not try_lock(port, again, b), "b stays with the other installation")
        status, reply = call(port, "CloseSession", [("SessionID", killed)])
        check(status == 500, "the earlier session is gone: %s %s" % (status, reply[:200]))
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
