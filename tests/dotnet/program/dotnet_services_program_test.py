"""The program on a copy of the sample with the hosted runtime and its
session store: a session keeps its members across requests through the
store, one pushed out of the list by newer clients was dropped from the
store with it and comes back empty; the code cache still starts and the
log lines keep their form. With inv_id and inv_url (a file URL or an http
URL) the hosted side names the settings file.

usage: dotnet_services_program_test.py BIN_DIR SAMPLES_DIR
Exits 77 (skipped) without a built core assembly or an installed runtime,
1 instead when TARVO_REQUIRE_DOTNET=1.
"""
import functools
import http.server
import os
import re
import shutil
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                "program"))
from dotnet_program_test import missing, page_body  # noqa: E402
from tarvo_sample import SampleServer, get, header, status_of  # noqa: E402

PAGES = {
    "session_set.htm": "<% Request.Session.kept = 'yes'; Response.Write('set=1\\n'); %>",
    "session_show.htm": ("<% var kept = 'none'; try { kept = Request.Session.kept; } catch (e) {}\n"
                         "Response.Write('kept=' + kept + '\\n'); %>"),
    # The call map's collector stays the program's own with the runtime loaded.
    "call_map.htm": ("<% var started = CollectCallMap(true); CollectCallMap(false);\n"
                     "Response.Write('callmap=' + started + '\\n'); %>"),
}


def cookie_of(reply):
    value = header(reply, b"Set-Cookie") or b""
    match = re.search(rb"SessionID=(\d+)", value)
    return match.group(1) if match else None


def visit(port, page, cookie=None):
    extra = b"Cookie: SessionID=" + cookie + b"\r\n" if cookie else b""
    reply = get(port, b"/" + page.encode(), extra)
    return status_of(reply), page_body(reply), cookie_of(reply)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def invocation_run(bin_dir, samples_dir, over_http):
    """inv_id and an inv_url (a file URL, or an http URL whose answer the
    hosted side saves in a temporary file): the start-up reads the file the
    hosted side names."""
    failures = []
    server = SampleServer(bin_dir, samples_dir)
    invoked = os.path.join(server.work, "invoked settings.ini")
    shutil.copyfile(server.ini, invoked)
    web = None
    if over_http:
        handler = functools.partial(QuietHandler, directory=server.work)
        web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=web.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/invoked%%20settings.ini" % web.server_address[1]
    else:
        url = "file://" + invoked.replace(" ", "%20")
    os.environ["inv_id"] = "7"
    os.environ["inv_url"] = url
    try:
        server.start()
        server.stop()
        logs = server.logs()
        match = re.search(r"Tarvo application server: app sample_hostile, settings (.*)\r\n", logs)
        read = match.group(1) if match else None
        if over_http:
            if read is None or read == invoked or not os.path.isfile(read):
                failures.append("over http the start-up read %r:\n%s" % (read, logs[-2000:]))
            elif open(read).read() != open(invoked).read():
                failures.append("the fetched settings file differs from the served one")
            if read and os.path.isfile(read):
                os.remove(read)
        elif read != invoked:
            failures.append("the invocation read %r:\n%s" % (read, logs[-2000:]))
    except AssertionError as e:
        failures.append("the invocation run (%s): %s" % (url, e))
    finally:
        del os.environ["inv_id"]
        del os.environ["inv_url"]
        if web is not None:
            web.shutdown()
        if server.alive():
            server.stop()
        shutil.rmtree(server.work, ignore_errors=True)
    return failures


def main():
    bin_dir, samples_dir = sys.argv[1:3]
    why = missing(bin_dir)
    if why:
        print("hosted .NET: " + why)
        return 1 if os.environ.get("TARVO_REQUIRE_DOTNET") == "1" else 77
    failures = []
    server = SampleServer(bin_dir, samples_dir, extra_pages=PAGES, extra_settings=[
        "WEB-SESSION-STORE-HOOK: 1", "MAX-SESSIONS: 2", "CODE-CACHE: 1"])
    try:
        server.start()
        status, body, cookie = visit(server.port, "session_set.htm")
        if status != 200 or cookie is None:
            failures.append("the first client got %s without a cookie: %s" % (status, body))
        else:
            status, body, _ = visit(server.port, "session_show.htm", cookie)
            if body != "kept=yes":
                failures.append("the session answered %r on its next request" % body)
            for _ in range(2):  # two newer clients push the first out of the list
                visit(server.port, "session_show.htm")
            status, body, again = visit(server.port, "session_show.htm", cookie)
            if body != "kept=none" or again != cookie:
                failures.append("the pushed-out session came back as %r with %r" % (body, again))
        status, body, _ = visit(server.port, "call_map.htm")
        if body != "callmap=1":
            failures.append("the call map's Init answered %r (%s)" % (body, status))
        rc = server.stop()
        if rc != 0:
            failures.append("the program ended with %s" % rc)
        logs = server.logs()
        if "Code Cache Initialized. Minimal code size: 2048" not in logs:
            failures.append("the code cache did not start:\n" + logs[-2000:])
        if "not started" in logs:
            failures.append("the runtime stayed off:\n" + logs[-2000:])
        tarvo = [name for name in os.listdir(os.path.join(server.work, "logs"))
                 if name.startswith("tarvo")]
        for name in tarvo:
            with open(os.path.join(server.work, "logs", name), "rb") as f:
                lines = f.read().split(b"\r\n")[:-1]
                for line in lines[2:]:  # after the file's header
                    if not re.match(rb"\d\d:\d\d:\d\d\t", line):
                        failures.append("%s holds a line out of form: %r" % (name, line))
                        break
        if not tarvo:
            failures.append("no tarvo log was written")
        reports = server.sanitizer_reports()
        if reports:
            failures.append("sanitizer reports: %s" % reports)
    finally:
        if server.alive():
            server.stop()
        shutil.rmtree(server.work, ignore_errors=True)

    failures += invocation_run(bin_dir, samples_dir, over_http=False)
    failures += invocation_run(bin_dir, samples_dir, over_http=True)
    for failure in failures:
        print("FAIL: " + failure)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
