#!/usr/bin/python3
"""Hostile requests against the tarvo program on the bundled sample: each
request an attacker was found to send, over raw sockets, with its answer
checked; after each one the server must still serve GET /default.htm with
200. At the end SIGTERM must stop it cleanly with its last log lines, and
the sanitizer build must have reported nothing.

    hostile_requests_test.py <program folder> <samples folder>
"""
import base64
import sys

from tarvo_sample import (LOGIN, PASSWORD, SampleServer, exchange, get, header, status_of)

AUTH = b"Authorization: Basic " + base64.b64encode(
    (LOGIN + ":" + PASSWORD).encode()) + b"\r\n"
SMUGGLED = b"GET /hello.htm?name=smuggled HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"

PAGES = {
    # A page whose content type carries a line break.
    "crlf.htm": "<% Response.ContentType = 'text/html\\r\\nX-Injected: 1'; %>body",
    # A page that fails: its error must not show the server's folders.
    "broken.htm": "<% Request.Form.no_such_member.x; %>",
}

failures = []


def check(condition, what, reply=b""):
    if not condition:
        failures.append("%s\n%s" % (what, reply[:600].decode("utf-8", "replace")))


def post(path, content_type, body, extra=b""):
    return exchange(port, b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    b"Connection: close\r\nContent-Type: " + content_type + b"\r\n" + extra +
                    b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


def mtom_body(length):
    envelope = (b'<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" '
                b'xmlns:xop="http://www.w3.org/2004/08/xop/include"><soap:Body><FindContactName>'
                b'<key><xop:Include href="cid:p1"/></key></FindContactName></soap:Body>'
                b'</soap:Envelope>')
    return (b"--B\r\nContent-Type: application/xop+xml\r\n\r\n" + envelope +
            b"\r\n--B\r\nContent-ID: <p1>\r\nContent-Length: " + length + b"\r\n\r\nk1\r\n--B--\r\n")


def framing_cases():
    head = b"POST /hello.htm HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n"
    framings = [
        b"Content-Length: 3\r\nContent-Length: 47\r\n",
        b"Transfer-Encoding: gzip, chunked\r\n",
        b"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n",
        b"Content-Length: -3\r\n",
        b"Content-Length: +3\r\n",
        b"Content-Length: 3 \r\n",
        b"Content-Length : 3\r\n",
        b"Content-Length: 0x3\r\n",
        b"Content-Length: 18446744073709551619\r\n",
    ]
    for framing in framings:
        yield ("framing %r" % framing, head + framing + b"\r\nabc" + SMUGGLED)


def run_reproducers():
    # An MTOM part that claims more bytes than the message holds.
    for length in (b"99999999999999", b"18446744073709551615", b"-5"):
        reply = post(b"/services/contacts_service",
                     b'multipart/related; boundary="B"; type="application/xop+xml"',
                     mtom_body(length))
        check(status_of(reply) in (200, 400, 401, 500), "MTOM part length %r" % length, reply)
        yield "MTOM part of length %r" % length

    # Framing two readers could read two ways: one 400, never a second answer.
    for name, request in framing_cases():
        reply = exchange(port, request)
        check(status_of(reply) == 400 and reply.count(b"HTTP/1.1 ") == 1 and
              b"smuggled" not in reply, name, reply)
        yield name
    reply = exchange(port, b"POST /hello.htm HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked"
                     b"\r\n\r\nffffffffffffffffff\r\nabc\r\n0\r\n\r\n")
    check(status_of(reply) == 400 and b"Hello" not in reply, "chunk size overflow", reply)
    yield "chunk size overflow"

    # A Host header that would move text into the routed path.
    for host in (b"x/tarvo_info?", b"x/admin.htm?", b"a@b", b"a\\b", b"a b", b"a#b"):
        reply = get(port, b"/default.htm", b"Host: " + host + b"\r\n")
        check(status_of(reply) == 400, "Host %r" % host, reply)
        yield "Host %r" % host

    # Every spelling of the page that needs a login asks for it.
    for path in (b"/admin.htm", b"/%61dmin.htm", b"/x/../admin.htm", b"//admin.htm",
                 b"/./admin.htm", b"/admin%2Ehtm"):
        reply = get(port, path)
        check(status_of(reply) == 401, "login page as %r" % path, reply)
        yield "login page as %r" % path
    for path in (b"/%2e%2e/%2e%2e/etc/passwd", b"/..%2Fadmin.htm", b"/a%5C..%5Cadmin.htm",
                 b"/admin.htm%00.css"):
        reply = get(port, path)
        check(status_of(reply) in (400, 404) and b"root:" not in reply, "path %r" % path, reply)
        yield "path %r" % path

    # The status page: never to a plain login, and no session drop by GET.
    for request in (b"/tarvo_info", b"/tarvo_info?x=drop_sessions=1"):
        reply = get(port, request, AUTH)
        check(status_of(reply) == 403 and b"HTTP requests" not in reply, "status page", reply)
        yield "status page %r" % request

    # get_app_info gives no secret and no folder of the server.
    reply = get(port, b"/api/qarso2/get_app_info", AUTH)
    check(status_of(reply) == 200, "get_app_info answers", reply)
    for secret in (b"PASSWORD", b"DB-DIR", b"LOG-DIR", b"WEB-DIR", server.work.encode()):
        check(secret not in reply, "get_app_info shows %r" % secret, reply)
    yield "get_app_info"

    # Design files: no date without files, 404 for a missing one.
    reply = get(port, b"/api/qarso2/get_preloaded_design_files", AUTH)
    check(b"Last-Modified: ," not in reply, "design files without a date", reply)
    reply = get(port, b"/api/qarso2/get_form?url=x-app://contacts/missing.xmd", AUTH)
    check(status_of(reply) == 404, "missing design file", reply)
    yield "design files"

    # A content type with a line break: a 500 without the injected header.
    reply = get(port, b"/crlf.htm")
    check(status_of(reply) == 500 and header(reply, b"X-Injected") is None, "content type", reply)
    yield "content type with a line break"

    # An error answer names no folder of the server.
    reply = get(port, b"/broken.htm")
    check(status_of(reply) == 500 and server.root.encode() not in reply, "error text", reply)
    yield "error text"

    # Uploads keep the base name only; the sample's page without a file.
    upload = (b"--F\r\nContent-Disposition: form-data; name=\"file\"; "
              b"filename=\"../../etc/passwd\"\r\n\r\nabc\r\n--F--\r\n")
    reply = post(b"/upload.htm", b"multipart/form-data; boundary=F", upload)
    check(b"Received passwd: abc" in reply, "upload file name", reply)
    reply = post(b"/upload.htm", b"multipart/form-data; boundary=F", b"--F--\r\n")
    check(status_of(reply) == 200 and b"Send a file" in reply, "upload without a file", reply)
    yield "uploads"

    # Bodies of too many names or parts: 413 before they are parsed.
    names = b"&".join(b"n%d=" % i for i in range(20000))
    reply = post(b"/hello.htm", b"application/x-www-form-urlencoded", names)
    check(status_of(reply) == 413, "too many form fields", reply)
    parts = b"".join(b"--F\r\nContent-Disposition: form-data; name=\"p%d\"\r\n\r\nx\r\n" % i
                     for i in range(3000)) + b"--F--\r\n"
    reply = post(b"/hello.htm", b"multipart/form-data; boundary=F", parts)
    check(status_of(reply) == 413, "too many parts", reply)
    yield "form caps"


if __name__ == "__main__":
    program_dir, samples_dir = sys.argv[1], sys.argv[2]
    server = SampleServer(program_dir, samples_dir, ["USE-KEEP-ALIVE: 1"], PAGES)
    port = server.port
    try:
        server.start()
        for name in run_reproducers():
            reply = get(port, b"/default.htm")
            if status_of(reply) != 200:
                failures.append("after %s the server no longer serves /default.htm" % name)
                break
        rc = server.stop()
        check(rc == 0, "SIGTERM stops the server with 0, not %r" % rc)
        logs = server.logs()
        check("Terminating..." in logs and "STOPPED" in logs, "the stop's log lines")
        check(not server.sanitizer_reports(),
              "sanitizer reports %s:\n%s" % (server.sanitizer_reports(), server.output()[-4000:]))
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
