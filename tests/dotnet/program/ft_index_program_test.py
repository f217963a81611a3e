#!/usr/bin/env python3
"""The program with its hosted full-text index on a sample copy: contacts
saved into the "FTI" data database become findable through a catalog query
with a full-text condition, a deleted one no longer, and the index keeps
what it holds across a restart.

Usage: ft_index_program_test.py BIN_DIR SAMPLES_DIR
Exits 77 (skipped) without a built core assembly or an installed runtime,
1 instead when TARVO_REQUIRE_DOTNET=1.
"""
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                "program"))
from dotnet_program_test import missing  # noqa: E402
from tarvo_sample import SampleServer, exchange, status_of  # noqa: E402

LIB = "var lib = OpenCodeLib('x-app://contacts/contacts_lib.js'), f = Request.Form;\n"
PAGES = {
    "ft_save.htm": "<% " + LIB + "Response.Write('saved=' + lib.SaveContact(f, '') + '\\n'); %>",
    "ft_delete.htm": ("<% " + LIB + "var r = lib.FindByKey(f.key);\n"
                      "Response.Write('deleted=' + lib.DeleteContact(r.id) + '\\n'); %>"),
    "ft_find.htm": ("<% " + LIB + "var out = [], c;\n"
                    "for (c in XQuery(\"for $c in contacts where doc-contains($c/id, 'data', '\" +"
                    " f.q + \"') return $c\")) out.push(c.key);\n"
                    "Response.Write('found=' + out.join(' ') + '\\n'); %>"),
}


def post(port, page, fields):
    body = urllib.parse.urlencode(fields).encode()
    request = (b"POST /" + page.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               str(len(body)).encode() + b"\r\n\r\n" + body)
    reply = exchange(port, request, timeout=60.0)
    text = reply.split(b"\r\n\r\n", 1)[-1].decode("utf-8", "replace")
    return status_of(reply), text


def found(server, query):
    status, text = post(server.port, "ft_find.htm", {"q": query})
    for line in text.splitlines():
        if line.startswith("found="):
            return sorted(line[len("found="):].split())
    return ["status %s: %s" % (status, text[-300:])]


def wait_found(server, query, expected):
    """The index thread sends the saved jobs after a while: asks until the
    answer is the expected one or a minute went by."""
    deadline = time.time() + 60
    answer = found(server, query)
    while answer != expected and time.time() < deadline:
        time.sleep(0.2)
        answer = found(server, query)
    return answer


def main():
    bin_dir, samples_dir = sys.argv[1:3]
    why = missing(bin_dir)
    if why:
        print("hosted .NET: " + why)
        return 1 if os.environ.get("TARVO_REQUIRE_DOTNET") == "1" else 77
    failures = []
    server = SampleServer(bin_dir, samples_dir, extra_pages=PAGES, extra_settings=["FTI: data"])
    try:
        server.start()
        contacts = [("c1", "Big Data", "one@example.org"),
                    ("c2", "Bigelow", "database@example.org"),
                    ("c3", "Big Bob", "bob@example.org")]
        for key, name, email in contacts:
            status, text = post(server.port, "ft_save.htm", {"key": key, "name": name, "email": email})
            if "saved=\n" not in text:
                failures.append("saving %s answered %s: %s" % (key, status, text[-300:]))
        # Both prefixes in any field: c3 holds only one.
        answer = wait_found(server, "big data", ["c1", "c2"])
        if answer != ["c1", "c2"]:
            failures.append("'big data' found %r" % answer)
        if found(server, "\"big data\"") != ["c1"]:
            failures.append("the phrase found %r" % found(server, "\"big data\""))
        status, text = post(server.port, "ft_delete.htm", {"key": "c1"})
        if "deleted=true" not in text:
            failures.append("deleting c1 answered %s: %s" % (status, text[-300:]))
        answer = wait_found(server, "big data", ["c2"])
        if answer != ["c2"]:
            failures.append("after the deletion 'big data' found %r" % answer)
        rc = server.stop()
        if rc != 0:
            failures.append("the stop ended with %r" % rc)
        server.start()
        answer = found(server, "big")
        if answer != ["c2", "c3"]:
            failures.append("after a restart 'big' found %r" % answer)
        if "Error initializing FT ftProvider." in server.logs() + server.output():
            failures.append("the index did not load")
    except AssertionError as error:
        failures.append(str(error))
    finally:
        if server.alive():
            server.stop()
        failures += ["sanitizer: " + marker for marker in server.sanitizer_reports()]
    if failures:
        print("\n".join(failures))
        print(server.output()[-3000:])
        print(server.logs()[-3000:])
        server.remove()
        return 1
    server.remove()
    print("hosted full-text index program test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
