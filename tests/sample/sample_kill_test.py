#!/usr/bin/python3
"""Contacts saved through the sample's contact page hold names and keys
that a text form of a record cannot carry (line breaks of every kind,
forged log lines, every control byte, markup, a long value). The program
is killed with SIGKILL before its agent flushes the block file, started
again, and every value is read back, from the document and from the
catalog record, by a page that writes them URL-encoded: byte for byte what
was saved. A stop with SIGTERM and another start give the same bytes.
Zero bytes in parameters are refused before the page runs (nothing of
them is stored), a file part keeps them, and a response header holding one
answers 500.

    sample_kill_test.py <program folder> <samples folder>
"""
import glob
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web",
                                "program"))
import tarvo_sample  # noqa: E402

# One line per contact: id, then the record's key and name, then the
# document's, each URL-encoded.
DUMP_PAGE = """<%
var lib = OpenCodeLib('x-app://contacts/contacts_lib.js');
var record, top, out = '';
for (record in contacts) {
  top = OpenDoc(lib.ContactUrl(record.id)).TopElem;
  out += record.id + ' ' + UrlEncode(record.key) + ' ' + UrlEncode(record.name) + ' ' +
         UrlEncode(top.key) + ' ' + UrlEncode(top.name) + '\\n';
}
%><%= out %>"""


def hostile_texts():
    controls = bytes(range(1, 0x20)) + b"\x7f"
    return [
        b"Na\r\nb\x01c",
        b"lone\rCR",
        b"only\nLF",
        b"\r\n",
        b"Na\r\nTransaction: 99\r\nKeyValue: 'x'N",
        b"Content-Length: 5\r\n\r\nABCDE",
        b"\r\nEntryType: TransactionCommit\r\n",
        controls,
        b"\x01ctl\x1f",
        b"]]>",
        b"&#0;",
        "line\u2028sep".encode(),
        b"q\"'\\\\'",
        b"x" * 100000,
    ]


def table():
    """(key, name) pairs as posted. The page trims both: every text sits
    between two letters."""
    rows = []
    for i, text in enumerate(hostile_texts()):
        rows.append((b"k%d" % i, b"N" + text + b"N"))
    rows.append((b"kc\r\nrl", b"key with a line break"))
    rows.append((b"k\x01\r\x1f" + b"]]>", b"N\rN"))
    return rows


def post(port, key, name):
    body = b"&".join(field + b"=" + urllib.parse.quote_from_bytes(value, safe="").encode()
                     for field, value in ((b"id", b""), (b"key", key), (b"name", name),
                                          (b"email", b"e")))
    request = (b"POST /contact.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\n"
               b"Content-Length: %d\r\n\r\n" % len(body)) + body
    return tarvo_sample.exchange(port, request, timeout=120)


# A file part is the one road by which a zero byte reaches a page's text.
HEADER_PAGE = """<% Request.AddRespHeader('X-T', Request.Form.file); %>body"""
FILE_PAGE = """<%= Request.Form.file.FileName %>:<%= UrlEncode(Request.Form.file) %>"""


def multipart(port, path, fields):
    """fields: (name, file name or None, bytes)."""
    boundary = b"ZeroByteBoundary7"
    body = b""
    for name, file_name, value in fields:
        body += b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"" + name + b"\""
        if file_name is not None:
            body += b"; filename=\"" + file_name + b"\"\r\nContent-Type: application/octet-stream"
        body += b"\r\n\r\n" + value + b"\r\n"
    body += b"--" + boundary + b"--\r\n"
    request = (b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               b"Content-Type: multipart/form-data; boundary=" + boundary + b"\r\n"
               b"Content-Length: %d\r\n\r\n" % len(body)) + body
    return tarvo_sample.exchange(port, request, timeout=120)


def zero_byte_faults(server):
    """Zero bytes in parameters: refused with 400 before the page runs, so
    nothing is stored; a file keeps them; a response header holding one
    answers 500."""
    faults = []
    port = server.port
    refused = [
        ("url-encoded value", post(port, b"hk15", b"NUL\x00byte")),
        ("query value", tarvo_sample.get(port, b"/contact.htm?id=%00")),
        ("query name", tarvo_sample.get(port, b"/contact.htm?i%00d=1")),
        ("url-encoded name", tarvo_sample.exchange(
            port, b"POST /contact.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 30\r\n\r\n"
            b"id=&key=hk16&name=n&e%00mail=e")),
        ("multipart text field", multipart(port, b"/contact.htm", [
            (b"id", None, b""), (b"key", None, b"hk17"), (b"name", None, b"NUL\x00byte"),
            (b"email", None, b"e")])),
    ]
    for what, reply in refused:
        if tarvo_sample.status_of(reply) != 400 or b"Contact saved." in reply:
            faults.append("zero byte in a %s answered %r" % (what, reply[:300]))
    upload = multipart(port, b"/file.htm", [(b"file", b"z.bin", b"a\x00b\x00\x00c")])
    if tarvo_sample.status_of(upload) != 200 or b"z.bin:a%00b%00%00c" not in upload:
        faults.append("a file holding zero bytes answered %r" % upload[:400])
    header = multipart(port, b"/header.htm", [(b"file", b"h.txt", b"a\x00b")])
    message = tarvo_sample.header(header, b"X-Error-Message") or b""
    if (tarvo_sample.status_of(header) != 500 or
            not message.startswith(b"Response header holds a control character") or
            tarvo_sample.header(header, b"X-T") is not None):
        faults.append("a response header holding a zero byte answered %r" % header[:400])
    return faults


def dump(server):
    reply = tarvo_sample.get(server.port, b"/dump.htm")
    if tarvo_sample.status_of(reply) != 200:
        raise AssertionError("the dump page answered %r" % reply[:2000])
    body = reply.split(b"\r\n\r\n", 1)[1]
    if tarvo_sample.header(reply, b"Transfer-Encoding") == b"chunked":
        body = unchunk(body)
    stored = {}
    for line in body.split(b"\n"):
        if not line.strip():
            continue
        parts = line.split(b" ")
        values = [urllib.parse.unquote_to_bytes(p) for p in parts[1:]]
        if len(values) != 4:
            raise AssertionError("a dump line of %d values: %r" % (len(values), line[:200]))
        record_key, record_name, doc_key, doc_name = values
        if (record_key, record_name) != (doc_key, doc_name):
            raise AssertionError("record and document differ: %r" % line[:300])
        stored[doc_key] = doc_name
    return stored


def unchunk(body):
    out = b""
    while body:
        size_line, _, rest = body.partition(b"\r\n")
        size = int(size_line.split(b";")[0], 16)
        if size == 0:
            break
        out += rest[:size]
        body = rest[size + 2:]
    return out


def compare(what, stored, expected):
    faults = []
    for key, name in expected:
        if key not in stored:
            faults.append("%s: key %r missing" % (what, key[:40]))
        elif stored[key] != name:
            faults.append("%s: key %r holds %r, saved %r" %
                          (what, key[:40], stored[key][:80], name[:80]))
    if len(stored) != len(expected):
        faults.append("%s: %d contacts, %d saved" % (what, len(stored), len(expected)))
    return faults


def run(program_dir, samples):
    server = tarvo_sample.SampleServer(program_dir, samples,
                                       extra_pages={"dump.htm": DUMP_PAGE,
                                                    "header.htm": HEADER_PAGE,
                                                    "file.htm": FILE_PAGE})
    faults = []
    try:
        server.start()
        expected = table()
        for key, name in expected:
            page = post(server.port, key, name)
            if b"Contact saved." not in page:
                raise AssertionError("key %r was not saved: %r" % (key[:40], page[-1500:]))
        faults += zero_byte_faults(server)
        before = dump(server)
        # Strings of the sample's forms keep 255 bytes (the object model's
        # default length): the long name is cut by its element on
        # assignment, before any storage sees it.
        expected = [(key, name[:255]) for key, name in expected]
        faults += compare("acknowledged", before, expected)
        logs = [p for p in glob.glob(os.path.join(server.work, "data", "**", "*.tlog"),
                                     recursive=True) if os.path.getsize(p) > 0]
        if not logs:
            raise AssertionError("no transaction log holds the saves: the kill proves nothing")
        server.process.kill()  # SIGKILL: nothing is flushed
        server.process.wait()
        server.process = None
        server.start()
        faults += compare("after SIGKILL", dump(server), expected)
        if server.stop() != 0:
            faults.append("SIGTERM did not end the program cleanly")
        server.start()
        faults += compare("after SIGTERM", dump(server), expected)
        if server.stop() != 0:
            faults.append("the last SIGTERM did not end the program cleanly")
        faults += ["sanitizer: " + r for r in server.sanitizer_reports()]
    finally:
        if server.alive():
            server.process.kill()
            server.process.wait()
    if faults:
        print("\n".join(faults))
        print(server.output()[-3000:])
        return 1
    server.remove()
    print("ok: %d contacts read back whole after SIGKILL and after SIGTERM" % len(table()))
    return 0


if __name__ == "__main__":
    sys.exit(run(sys.argv[1], sys.argv[2]))
