#!/usr/bin/python3
"""HTTP as RFC 9110 and 9112 ask, over raw sockets against the tarvo program
on the bundled sample: HEAD, refused methods, strict request lines, the
absolute-form target, persistent and pipelined connections.

    http_conformance_test.py <program folder> <samples folder>
"""
import base64
import itertools
import re
import socket
import sys

from tarvo_sample import SampleServer, exchange, header, status_of

FILE = "x" * 1024
PAGES = {
    "f1k.bin": FILE,
    "fails.htm": "<% Request.Form.no_such_member.x; %>",
    # Fails once its first 40,000 bytes have left the write cache.
    "fails_late.htm": "before" + "A" * 40000 + "<% Request.Form.no_such_member.x; %>",
}
failures = []


def check(condition, what, reply=b""):
    if not condition:
        failures.append("%s\n%s" % (what, reply[:600].decode("utf-8", "replace")))


def body_of(reply):
    return reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else b""


def request(method, target, extra=b"", version=b"HTTP/1.1"):
    return (method + b" " + target + b" " + version + b"\r\nHost: 127.0.0.1\r\n"
            b"Connection: close\r\n" + extra + b"\r\n")


def message_end(data):
    """Where the first whole response in data ends (by its Content-Length or
    its chunks), or None."""
    head_end = data.find(b"\r\n\r\n")
    if head_end < 0:
        return None
    at = head_end + 4
    if header(data, b"Transfer-Encoding") != b"chunked":
        end = at + int(header(data, b"Content-Length") or b"0")
        return end if len(data) >= end else None
    while True:
        line_end = data.find(b"\r\n", at)
        if line_end < 0:
            return None
        size = int(data[at:line_end], 16)
        at = line_end + 2 + size + 2
        if size == 0:
            return at if len(data) >= at else None


def read_responses(sock, count):
    """Reads count whole responses."""
    data, answers = b"", []
    while len(answers) < count:
        end = message_end(data)
        if end is not None:
            answers.append(data[:end])
            data = data[end:]
            continue
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return answers


def check_heads():
    get = exchange(port, request(b"GET", b"/f1k.bin"))
    for path in (b"/f1k.bin", b"/hello.htm?name=x"):
        reply = exchange(port, request(b"HEAD", path))
        check(status_of(reply) == 200 and body_of(reply) == b"", "HEAD %r" % path, reply)
    reply = exchange(port, request(b"HEAD", b"/f1k.bin"))
    for name in (b"Content-Length", b"Content-Type", b"Last-Modified"):
        check(header(reply, name) == header(get, name), "HEAD's %r as GET's" % name, reply)
    check(body_of(get) == FILE.encode(), "GET /f1k.bin", get)
    check(header(get, b"Last-Modified").endswith(b" GMT"), "Last-Modified in GMT", get)


def check_refusals():
    cases = [
        # (request bytes, status, Allow header or None)
        (request(b"OPTIONS", b"/f1k.bin"), 405, b"GET, HEAD"),
        (request(b"PUT", b"/f1k.bin", b"Content-Length: 0\r\n"), 405, b"GET, HEAD"),
        (request(b"DELETE", b"/f1k.bin"), 405, b"GET, HEAD"),
        (request(b"POST", b"/f1k.bin", b"Content-Length: 3\r\n") + b"a=1", 405, b"GET, HEAD"),
        (request(b"TRACE", b"/f1k.bin"), 405, None),
        (request(b"BREW", b"/f1k.bin"), 501, None),
        (request(b"get", b"/f1k.bin"), 400, None),
        (request(b"G" * 40, b"/f1k.bin"), 400, None),
        (request(b"GET", b"/f1k.bin", version=b"HTTP/2.0"), 505, None),
        (request(b"GET", b"/f1k.bin", version=b"HTTP/1.1 x"), 400, None),
        (request(b"GET", b"/f1k.bin", version=b"http/1.1"), 400, None),
        (request(b"GET", b"/f1k\x00.bin"), 400, None),
        (request(b"GET", b"/f1k\x01.bin"), 400, None),
        (request(b"GET", b"/" + b"a" * 9000), 414, None),
        (b"GET /f1k.bin HTTP/1.1\r\nConnection: close\r\n\r\n", 400, None),  # no Host
        (request(b"GET", b"/f1k.bin", b"X-A: 1\r\n b\r\n"), 400, None),  # folded line
        (request(b"GET", b"/f1k.bin", b"X-A: a\x00b\r\n"), 400, None),
        (request(b"GET", b"/%2e%2e%5c..%5cf1k.bin"), 400, None),
    ]
    for data, status, allow in cases:
        reply = exchange(port, data)
        check(status_of(reply) == status, "%r answers %d" % (data[:60], status), reply)
        if allow is not None:
            check(allow in (header(reply, b"Allow") or b""), "Allow of %r" % data[:40], reply)
        check((header(reply, b"Content-Type") or b"").startswith(b"text/html; charset="),
              "error body type of %r" % data[:40], reply)
    # CR-only line ends: answered at once, not after the read time-out.
    reply = exchange(port, b"GET /f1k.bin HTTP/1.1\rHost: x\r\r", timeout=15.0, only_one=True)
    check(status_of(reply) == 400, "CR-only line ends", reply)


def check_accepted_forms():
    reply = exchange(port, request(b"GET", b"http://127.0.0.1/f1k.bin"))
    check(status_of(reply) == 200 and body_of(reply) == FILE.encode(), "absolute form", reply)
    reply = exchange(port, b"\r\n" + request(b"GET", b"/f1k.bin"))
    check(status_of(reply) == 200, "an empty line before the request", reply)
    reply = exchange(port, b"GET /f1k.bin HTTP/1.0\r\n\r\n")
    check(status_of(reply) == 200 and header(reply, b"Connection") == b"close",
          "HTTP/1.0 without Host, not kept", reply)


def check_persistence():
    plain = b"GET /f1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    page = b"GET /hello.htm?name=kept HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(plain + page + plain)  # pipelined
        answers = read_responses(s, 3)
        check(len(answers) == 3 and all(status_of(a) == 200 for a in answers),
              "three pipelined requests, %d answers" % len(answers), b"".join(answers))
        check(len(answers) == 3 and b"Hello, kept!" in answers[1] and
              header(answers[1], b"Transfer-Encoding") == b"chunked", "the page in chunks",
              b"".join(answers))
        s.sendall(plain)
        answers = read_responses(s, 1)
        check(len(answers) == 1 and status_of(answers[0]) == 200 and
              header(answers[0], b"Connection") != b"close",
              "the connection stays for a later request", b"".join(answers))


def check_waiting_connections():
    """Connections that wait, new ones before their first byte and kept ones
    between requests, hold no thread and hold up nobody: with 40 of them
    open, other clients are answered, and each is answered once it sends
    (the last opened first)."""
    plain = b"GET /f1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    new = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(20)]
    kept = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(20)]
    try:
        for s in kept:
            s.sendall(plain)
            check(status_of(b"".join(read_responses(s, 1))) == 200, "a kept connection's first")
        for _ in range(5):
            reply = exchange(port, request(b"GET", b"/f1k.bin"))
            check(status_of(reply) == 200, "answered beside 40 waiting connections", reply)
        for s in reversed(new + kept):
            s.sendall(plain)
            answers = read_responses(s, 1)
            check(len(answers) == 1 and status_of(answers[0]) == 200 and
                  body_of(answers[0]) == FILE.encode(), "a waiting connection's request",
                  b"".join(answers))
    finally:
        for s in new + kept:
            s.close()


def check_ranges():
    cases = [(b"bytes=0-9", 206, b"bytes 0-9/1024", 10),
             (b"bytes=-24", 206, b"bytes 1000-1023/1024", 24),
             (b"bytes=2000-", 416, b"bytes */1024", None),
             (b"bytes=0-1,4-5", 200, None, 1024)]
    for value, status, content_range, length in cases:
        reply = exchange(port, request(b"GET", b"/f1k.bin", b"Range: " + value + b"\r\n"))
        check(status_of(reply) == status and header(reply, b"Content-Range") == content_range,
              "Range %r" % value, reply)
        if length is not None:
            check(len(body_of(reply)) == length, "Range %r length" % value, reply)


def check_failed_pages():
    """On a connection that would persist, a failed page is still a whole
    answer, and the connection ends after it."""
    kept = b"GET /fails.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    reply = exchange(port, kept)
    check(status_of(reply) == 500 and header(reply, b"Connection") == b"close" and
          (header(reply, b"Content-Type") or b"").startswith(b"text/html; charset="),
          "a page that fails", reply)
    reply = exchange(port, kept.replace(b"fails", b"fails_late"))
    end = message_end(reply)
    check(status_of(reply) == 200 and end == len(reply) and b"before" in reply and
          b"<b>" in reply, "a page that fails after its head, in whole chunks", reply)


def check_closing_pages():
    """A page on a closing HTTP/1.1 connection still comes in chunks, so the
    client tells a whole answer from a cut one; HTTP/1.0 reads to the close."""
    reply = exchange(port, request(b"GET", b"/hello.htm?name=closed"))
    check(status_of(reply) == 200 and header(reply, b"Connection") == b"close" and
          header(reply, b"Transfer-Encoding") == b"chunked" and message_end(reply) == len(reply)
          and b"Hello, closed!" in reply, "a page on a closing connection, in whole chunks", reply)
    reply = exchange(port, request(b"GET", b"/fails_late.htm"))
    check(message_end(reply) == len(reply) and b"before" in reply and b"<b>" in reply,
          "a page that fails after its head on a closing connection", reply)
    reply = exchange(port, b"GET /hello.htm?name=old HTTP/1.0\r\n\r\n")
    check(status_of(reply) == 200 and header(reply, b"Transfer-Encoding") is None and
          b"Hello, old!" in body_of(reply), "an HTTP/1.0 page up to the close", reply)


def check_slow_client():
    """Header bytes that trickle in: the connection ends at the header
    deadline (set to 2 s here) however often a byte arrives."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(b"GET /f1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        reply = b""
        for _ in range(120):  # a byte every half second, one minute at most
            try:
                s.sendall(b"X-Slow: 1\r\n")
            except OSError:
                break
            s.settimeout(0.5)
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            reply += chunk
        check(status_of(reply) in (0, 408) and b"x" * 1024 not in reply,
              "a slow client is dropped at the deadline", reply)
        check(status_of(reply) == 408, "the slow client is told 408", reply)


SOAP11 = b"http://schemas.xmlsoap.org/soap/envelope/"
SOAP12 = b"http://www.w3.org/2003/05/soap-envelope"
AUTH = b"Authorization: Basic " + base64.b64encode(b"admin:sample") + b"\r\n"


def soap_call(operation, params, version, mtom, data=None):
    """One data-service call in SOAP 1.1 or 1.2, as a plain message or as an
    MTOM package (data, when given, its external part)."""
    namespace = SOAP11 if version == 11 else SOAP12
    media = b"text/xml" if version == 11 else b"application/soap+xml"
    include = (b'<Data><xop:Include xmlns:xop="http://www.w3.org/2004/08/xop/include" '
               b'href="cid:d@t"/></Data>' if data is not None else b"")
    envelope = (b'<soap:Envelope xmlns:soap="' + namespace + b'"><soap:Body><' + operation +
                b">" + params + include + b"</" + operation + b"></soap:Body></soap:Envelope>")
    if mtom:
        body = (b"--B\r\nContent-Type: application/xop+xml; type=\"" + media +
                b"\"\r\nContent-ID: <r@t>\r\n\r\n" + envelope + b"\r\n")
        if data is not None:
            body += (b"--B\r\nContent-Type: application/octet-stream\r\nContent-ID: <d@t>\r\n"
                     b"\r\n" + data + b"\r\n")
        body += b"--B--\r\n"
        content_type = (b'multipart/related; boundary="B"; type="application/xop+xml"; '
                        b'start="<r@t>"; start-info="' + media + b'"')
    else:
        body, content_type = envelope, media + b"; charset=utf-8"
    return exchange(port, b"POST /services/LdsService HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    b"Connection: close\r\n" + AUTH + b"Content-Type: " + content_type +
                    b"\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


def check_soap_versions():
    """Data-service answers, plain and MTOM, speak the SOAP version of the
    request, whether it came as a plain message or as an MTOM package; the
    server's settings reach a client line by line with CR LF, without the
    names of accounts."""
    for version, mtom in itertools.product((11, 12), (False, True)):
        what = "SOAP %d%s" % (version, " MTOM" if mtom else "")
        namespace = SOAP11 if version == 11 else SOAP12
        media = b"text/xml" if version == 11 else b"application/soap+xml"
        reply = soap_call(b"OpenSession", b"<InstallationID>t</InstallationID>", version, mtom)
        kind = header(reply, b"Content-Type") or b""
        check(status_of(reply) == 200 and kind.startswith(media) and
              b'xmlns:soap="' + namespace + b'"' in reply, what + " plain answer", reply)
        config = re.search(rb"<ServerConfig>(.*?)</ServerConfig>", reply, re.S)
        text = config.group(1) if config else b""
        check(b"PORT: " in text and text.endswith(b"&#13;&#10;&#13;&#10;") and
              text.count(b"&#10;") == text.count(b"&#13;&#10;") and b"LOGIN" not in text and
              b"admin" not in text, what + " server settings", reply)
        name = b"x-local://data/soap%d%d.txt" % (version, mtom)
        reply = soap_call(b"PutUrl", b"<Url>" + name + b"</Url>", version, True, b"stored")
        check(status_of(reply) == 200 and b'xmlns:soap="' + namespace + b'"' in reply and
              (header(reply, b"Content-Type") or b"").startswith(media), what + " PutUrl", reply)
        reply = soap_call(b"LoadUrl", b"<Url>" + name + b"</Url><UseMultipartResponse>true"
                          b"</UseMultipartResponse>", version, mtom)
        kind = header(reply, b"Content-Type") or b""
        check(status_of(reply) == 200 and kind.startswith(b"multipart/related") and
              b'start-info="' + media + b'"' in kind and b"stored" in reply and
              b'xmlns:soap="' + namespace + b'"' in reply, what + " MTOM answer", reply)


if __name__ == "__main__":
    program_dir, samples_dir = sys.argv[1], sys.argv[2]
    server = SampleServer(program_dir, samples_dir,
                          ["USE-KEEP-ALIVE: 1", "REQUEST-HEADER-TIMEOUT: 2000",
                           "LDS-ADMIN-LOGIN: root"], PAGES)
    port = server.port
    try:
        server.start()
        for step in (check_heads, check_refusals, check_accepted_forms, check_persistence,
                     check_waiting_connections,
                     check_ranges, check_failed_pages, check_closing_pages, check_slow_client,
                     check_soap_versions):
            step()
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
