#!/usr/bin/python3
"""Hostile requests against the tarvo program on the bundled sample: each
request an attacker was found to send, over raw sockets, with its answer
checked; after each one the server must still serve GET /default.htm with
200. At the end SIGTERM must stop it cleanly with its last log lines, and
the sanitizer build must have reported nothing.

    hostile_requests_test.py <program folder> <samples folder>
"""
import base64
import itertools
import os
import re
import sys
from xml.etree import ElementTree

from tarvo_sample import (LOGIN, PASSWORD, SampleServer, exchange, get, header, status_of)

AUTH = b"Authorization: Basic " + base64.b64encode(
    (LOGIN + ":" + PASSWORD).encode()) + b"\r\n"
SMUGGLED = b"GET /hello.htm?name=smuggled HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"

PAGES = {
    # A page whose content type carries a line break.
    "crlf.htm": "<% Response.ContentType = 'text/html\\r\\nX-Injected: 1'; %>body",
    # A page that fails: its error must not show the server's folders.
    "broken.htm": "<% Request.Form.no_such_member.x; %>",
    # Pages that fail after their first output: within the write cache,
    # and past it (40,000 bytes leave before the failure).
    "fails_held.htm": "held text<% Request.Form.no_such_member.x; %>",
    "fails_sent.htm": "A" * 40000 + "<% Request.Form.no_such_member.x; %>",
    # A plain text file, served from the page cache.
    "notes.txt": "one two three four five six seven\n",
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


def ntlm(message_type, rest=b""):
    """An NTLM message of the type after the signature, Base64-encoded."""
    return base64.b64encode(b"NTLMSSP\x00" + bytes([message_type, 0, 0, 0]) + rest)


def strict_framing_cases():
    """Requests that a lenient reader would take one way and a strict front
    end another: each is refused with one 400 (401 for credentials), and
    no byte of its body is ever read as a second request."""
    post = b"POST /hello.htm?name=first HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    chunked_head = post + b"Transfer-Encoding: chunked\r\n\r\n"
    cases = []
    # Only space and tab stand between a colon and a value.
    for blank in (b"\x0b", b"\x0c"):
        for line in (b"Content-Length: " + blank + b"%d",
                     b"Content-Length:" + blank + b"%d",
                     b"Content-Length: %d" + blank):
            line = line % len(SMUGGLED)
            cases.append(("Content-Length %r" % line, post + line + b"\r\n\r\n" + SMUGGLED))
        for line in (b"Transfer-Encoding: " + blank + b"chunked",
                     b"Transfer-Encoding:" + blank + b"chunked",
                     b"Transfer-Encoding: chunked" + blank):
            cases.append(("Transfer-Encoding %r" % line, post + line + b"\r\n\r\n0\r\n\r\n" +
                          SMUGGLED))
        cases.append(("Host %r" % blank, b"GET /hello.htm?name=x HTTP/1.1\r\nHost: " + blank +
                      b"127.0.0.1\r\n\r\n" + SMUGGLED))
    # chunk-size [chunk-ext] CRLF, and data no longer than its size.
    for body in (b"3 junk\r\nabc\r\n0\r\n\r\n", b"3;a=\"x\r\nabc\r\n0\r\n\r\n",
                 b"3\nabc\n0\n\n", b"3\r\nabc\n0\r\n\r\n", b"3\r\nabcdef\r\n0\r\n\r\n",
                 b"3 \r\nabc\r\n0\r\n\r\n", b"3;\r\nabc\r\n0\r\n\r\n", b"x3\r\nabc\r\n0\r\n\r\n",
                 b"3\r\nabc\r\n0\r\nX\r\n\r\n", b"3\r\nabc\r\n0\r\n\x0bX: 1\r\n\r\n"):
        cases.append(("chunks %r" % body, chunked_head + body + SMUGGLED))
    # Host and absolute-form authority: uri-host [":" port] on this scheme.
    for host in (b"a:99999", b"[::1", b"x:80:90", b"x%2fevil", b"%00", b"a:-1", b"a:8o",
                 b"[::1]x", b"[zz]", b"a:123456", b":80", b"a:", b""):
        cases.append(("Host %r" % host, b"GET /hello.htm?name=x HTTP/1.1\r\nHost: " + host +
                      b"\r\n\r\n" + SMUGGLED))
    for target in (b"https://127.0.0.1/hello.htm?name=x", b"http://a:99999/hello.htm?name=x",
                   b"http://x%2fevil/hello.htm?name=x", b"http://[::1/hello.htm?name=x",
                   b"http://:80/hello.htm?name=x"):
        cases.append(("target %r" % target, b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n\r\n" +
                      SMUGGLED))
    # NTLM messages out of order, malformed, or of types no client sends.
    for token in (ntlm(3), ntlm(3, bytes(64)), ntlm(3, b"\xff" * 56), ntlm(2, bytes(40)),
                  ntlm(99), b"TlRMTVNTUAADAAAA", b"!!!!", b"", b"TlRMTVNTUAABAAAA" + b"!" * 4):
        cases.append(("NTLM %r" % token[:24], b"GET /admin.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      b"Authorization: NTLM " + token + b"\r\n\r\n" + SMUGGLED))
    return cases


def run_strict_framing():
    for name, request in strict_framing_cases():
        reply = exchange(port, request)
        expected = (400, 401) if name.startswith("NTLM") else (400,)
        check(status_of(reply) in expected and reply.count(b"HTTP/1.1 ") == 1 and
              b"smuggled" not in reply, name, reply)
        yield name
    # The valid forms still answer.
    valid = [
        b"POST /hello.htm?name=ok HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length:\t 0\r\n"
        b"Connection: close\r\n\r\n",
        b"POST /hello.htm?name=ok HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
        b"Connection: close\r\n\r\n3;a=b ; c = \"d\\\"e\"\r\nx=1\r\n0\r\nT: v\r\n\r\n",
        b"GET /hello.htm?name=ok HTTP/1.1\r\nHost: [::1]:65535\r\nConnection: close\r\n\r\n",
        b"GET http://127.0.0.1:8/hello.htm?name=ok HTTP/1.1\r\nHost: x\r\n"
        b"Connection: close\r\n\r\n",
    ]
    for request in valid:
        reply = exchange(port, request)
        check(status_of(reply) == 200 and b"Hello, ok" in reply, "valid %r" % request, reply)
        yield "valid %r" % request[:60]
    # The WSDL names the host that the request named, once it passed.
    reply = exchange(port, b"GET /services/contacts_service?wsdl HTTP/1.1\r\n"
                     b"Host: good.example:8080\r\nConnection: close\r\n\r\n")
    check(b'location="http://good.example:8080/services/contacts_service"' in reply, "WSDL", reply)
    yield "WSDL address"


def run_zone_and_text_files():
    kiosk = b"X-Qarso-Restricted-Zone: kiosk\r\n"
    # A zone's caller reads the forms of its catalogs, not the server's code.
    info = get(port, b"/api/qarso2/get_app_info", kiosk)
    check(status_of(info) == 200 and b"file:" not in info, "kiosk get_app_info", info)
    check(b"file:" not in get(port, b"/api/qarso2/get_app_info", AUTH), "get_app_info file:")
    forms = re.findall(rb'"form_url":"([^"]+)"', info)
    check(forms != [], "kiosk catalogs have forms", info)
    partner = AUTH + b"X-Qarso-Restricted-Zone: partner\r\n"
    for form in forms:
        # The form of a catalog made from an object type has no file: it is
        # written from the form the catalog holds, for the zone and for a
        # login; a zone that does not list the catalog is refused.
        for who, extra in (("kiosk", kiosk), ("login", AUTH)):
            reply = get(port, b"/api/qarso2/get_form?url=" + form, extra)
            body = reply.split(b"\r\n\r\n", 1)[-1]
            try:
                root = ElementTree.fromstring(body)
            except ElementTree.ParseError:
                root = None
            check(status_of(reply) == 200 and root is not None and root.tag == "QARSO-FORM" and
                  root.find("./*/*/id") is not None,
                  "%s catalog form %r" % (who, form), reply)
        reply = get(port, b"/api/qarso2/get_form?url=" + form, partner)
        check(b"Not allowed in restricted zone" in reply and b"QARSO-FORM" not in reply,
              "partner catalog form %r" % form, reply)
    reply = get(port, b"/api/qarso2/get_form?url=x-app://contacts/missing.xmd", kiosk)
    check(b"Not allowed in restricted zone" in reply, "kiosk missing form", reply)
    for url in (b"x-app://contacts/contacts_lib.js", b"x-app://contacts/contacts_module.js",
                b"x-app://contacts/contacts_app.xmd", b"x-app://app/qa_app_config.xmd",
                b"x-local://contacts/contacts_lib.js", b"x-app://contacts/contacts_api.js"):
        reply = get(port, b"/api/qarso2/get_form?url=" + url, kiosk)
        check(b"Not allowed in restricted zone" in reply and b"function" not in reply,
              "kiosk get_form %r" % url, reply)
        # Outside the zone a login still reads them.
        reply = get(port, b"/api/qarso2/get_form?url=" + url, AUTH)
        check(status_of(reply) == 200, "login get_form %r" % url, reply)
    yield "restricted zone design files"

    # Text files that the page cache holds answer as static files.
    css = get(port, b"/sample.css")
    size = len(css.split(b"\r\n\r\n", 1)[1])
    for path in (b"/sample.css", b"/notes.txt"):
        reply = post(path, b"application/x-www-form-urlencoded", b"x=1")
        check(status_of(reply) == 405 and header(reply, b"Allow") == b"GET, HEAD",
              "POST %r" % path, reply)
        reply = get(port, path, b"Range: bytes=0-9\r\n")
        check(status_of(reply) == 206 and len(reply.split(b"\r\n\r\n", 1)[1]) == 10 and
              header(reply, b"Content-Range").endswith(b"/" + str(
                  size if path == b"/sample.css" else len(PAGES["notes.txt"])).encode()),
              "range of %r" % path, reply)
        reply = get(port, path, b"Range: bytes=999999-\r\n")
        check(status_of(reply) == 416, "unsatisfiable range of %r" % path, reply)
        modified = header(get(port, path), b"Last-Modified")
        reply = get(port, path, b"If-Modified-Since: " + modified + b"\r\n")
        check(status_of(reply) == 304, "If-Modified-Since of %r" % path, reply)
    yield "text files"


def desktop(lines, payload=b""):
    body = b"".join(line + b"\r\n" for line in lines) + b"\r\n" + payload
    return exchange(port, b"POST /tarvo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                    AUTH + b"Content-Length: %d\r\n\r\n" % len(body) + body)


def run_desktop_stores():
    """The desktop protocol stores and deletes data, never the application's
    code and forms: the data service's rule, before the body is read."""
    design = [b"contacts_lib.js", b"contacts_api.js", b"contact.xmd", b"contacts_application.xml"]
    kept = {}
    for name in design:
        with open(os.path.join(server.root, "app", "contacts", name.decode()), "rb") as f:
            kept[name] = f.read()
    marker = b"INJECTED-CODE-RAN"
    planted = b'function ContactCount() { return "' + marker + b'"; }\n'
    for name in design:
        url = b"Url: x-local://contacts/" + name
        for lines, payload in (([b"Action: PutUrl", url], planted),
                               ([b"Action: DeleteUrl", url], b"")):
            reply = desktop(lines, payload)
            check(status_of(reply) == 500 and
                  b"Database does not allow storing data: contacts" in reply and
                  b"Result: ok" not in reply, "desktop %r" % lines, reply)
        with open(os.path.join(server.root, "app", "contacts", name.decode()), "rb") as f:
            check(f.read() == kept[name], "design file %r unchanged" % name)
    yield "desktop design URLs"
    # Data URLs store and delete as before.
    for name, payload, stored in ((b"files/a.txt", b"data file", b"\r\n\r\ndata file"),
                                  (b"notes/n1.xml", b"<note/>", b"<note/>")):
        url = b"Url: x-local://data/" + name
        reply = desktop([b"Action: PutUrl", url], payload)
        check(b"Result: ok" in reply, "desktop PutUrl of data %r" % name, reply)
        reply = desktop([b"Action: GetUrl", url])
        check(stored in reply, "desktop GetUrl of data %r" % name, reply)
        reply = desktop([b"Action: DeleteUrl", url])
        check(b"Result: ok" in reply, "desktop DeleteUrl of data %r" % name, reply)
    yield "desktop data URLs"
    # A restart loads the code that is on disk: still the sample's own.
    check(server.stop() == 0, "SIGTERM before the restart")
    server.start()
    for path in (b"/default.htm", b"/hello.htm?name=x"):
        check(marker not in get(port, path), "planted code ran for %r" % path)
    yield "restart"


def run_reproducers():
    # An MTOM part that claims more bytes than the message holds.
    for length in (b"99999999999999", b"18446744073709551615", b"-5"):
        reply = post(b"/services/contacts_service",
                     b'multipart/related; boundary="B"; type="application/xop+xml"',
                     mtom_body(length))
        check(status_of(reply) in (200, 400, 401, 500), "MTOM part length %r" % length, reply)
        yield "MTOM part of length %r" % length

    # SOAP parameters: elements inside a text parameter must close, and a
    # declared encoding of any length is named only in part.
    def envelope(params, declaration=b""):
        return (declaration + b'<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope">'
                b"<soap:Body><FindContactName>" + params + b"</FindContactName></soap:Body>"
                b"</soap:Envelope>")
    for name, body, text in (
            ("100,000 unclosed tags in a parameter",
             envelope(b"<key>" + b"<a>" * 100000 + b"x</key>"),
             b"Element nesting is deeper than 256 levels"),
            ("tags of a parameter closed out of order", envelope(b"<key><a><b></a></b></key>"),
             b"Element &lt;b&gt; is not closed"),
            ("an encoding name of 100 KB",
             envelope(b"<key>k1</key>", b'<?xml version="1.0" encoding="' + b"x" * 100000 + b'"?>'),
             b"Unknown charset: " + b"x" * 64 + b"...<")):
        reply = post(b"/services/contacts_service", b"application/soap+xml", body)
        check(status_of(reply) == 500 and text in reply and len(reply) < 4096, name, reply)
        yield name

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

    # A page that fails while all its output is held answers the error
    # response alone; once bytes left, the error text follows them and the
    # connection closes. Either way the request behind it gets no answer.
    after = b"GET /hello.htm?name=second HTTP/1.1\r\nHost: x\r\n\r\n"
    for target, held in ((b"/hello.htm", b"Hello"), (b"/fails_held.htm", b"held text")):
        for method in (b"GET", b"HEAD"):
            reply = exchange(port, method + b" " + target + b" HTTP/1.1\r\nHost: x\r\n"
                             b"Connection: keep-alive\r\n\r\n" + after)
            check(status_of(reply) == 500 and held not in reply and b"second" not in reply and
                  reply.count(b"HTTP/1.1 ") == 1 and header(reply, b"X-Error-Message") is not None,
                  "failed page %r %r" % (method, target), reply)
    reply = exchange(port, b"GET /fails_sent.htm HTTP/1.1\r\nHost: x\r\n"
                     b"Connection: keep-alive\r\n\r\n" + after)
    check(status_of(reply) == 200 and reply.count(b"HTTP/1.1 ") == 1 and
          b"A" * 16384 in reply and b"<b>" in reply and b"second" not in reply,
          "page failed after its output left", reply)
    yield "failed pages"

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

    # Code-library API bodies that are no parameter object: the client's
    # fault, answered 400 with the reader's message, with or without a login.
    # Text that is not JSON is refused the same way: text after the value,
    # loose numbers, broken escapes, invalid UTF-8.
    for body in (b"", b"{", b"[]", b"[" * 100000 + b"]" * 100000, b"5", b"@",
                 b'{"who": ' + b"[" * 100000, b'{"who": ' + b'{"a": ' * 100000,
                 b'{"who": {"name": "x"}} xyz', b'{"who": {"name": "x"}}{"who": {}}',
                 b'{"who": {"name": 1.}}', b'{"who": {"name": 0001}}',
                 b'{"who": {"name": "\\uZZZZ"}}', b'{"who": {"name": "\\u12"}}',
                 b'{"who": {"name": "\xff\xfe"}}', b'{"who": {"name": "\xed\xa0\x80"}}'):
        for extra in (b"", AUTH):
            reply = post(b"/myapi/Hello", b"application/json", body, extra)
            check(status_of(reply) == 400 and b"Error in request data" in reply,
                  "code-library API body %r" % body[:20], reply)
    reply = post(b"/myapi/Hello", b"application/json", b'{"who": {"name": "ann"}}')
    check(status_of(reply) == 200 and b"Hello, ann!" in reply, "code-library API call", reply)
    yield "code-library API bodies"

    # A document with anything after its root, or cut inside it, is not
    # stored in part: PutDoc refuses it and names the cause.
    put = b"/api/qarso/PutDoc?DocUrl=x-local%3A%2F%2Fdata%2Fatt%2Fafter.xml"
    for body in (b"<r><a/></r>\n<r/>", b"<r><a/></r> xyz", b"<r>" + b"<a>" * 1000):
        reply = post(put, b"text/xml", body, AUTH)
        check(status_of(reply) != 200 and b"Success" not in reply, "PutDoc %r" % body[:20], reply)
    reply = post(put, b"text/xml", b"<r><a/></r>\n<!-- fine -->\n", AUTH)
    check(status_of(reply) == 200, "PutDoc of a whole document", reply)
    yield "documents after their root"


if __name__ == "__main__":
    program_dir, samples_dir = sys.argv[1], sys.argv[2]
    server = SampleServer(program_dir, samples_dir, ["USE-KEEP-ALIVE: 1"], PAGES)
    port = server.port
    try:
        server.start()
        for name in itertools.chain(run_desktop_stores(), run_reproducers(),
                                    run_strict_framing(), run_zone_and_text_files()):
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
