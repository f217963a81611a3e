"""The program on a copy of the sample with the hosted runtime and its
session store: a session keeps its members across requests through the
store, one pushed out of the list by newer clients was dropped from the
store with it and comes back empty; the code cache still starts and the
log lines keep their form. With inv_id and inv_url the hosted side names
the settings file.

usage: dotnet_services_program_test.py BIN_DIR SAMPLES_DIR
Exits 77 (skipped) without a built core assembly or an installed runtime,
1 instead when TARVO_REQUIRE_DOTNET=1.
"""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                "program"))
from dotnet_program_test import missing, page_body  # noqa: E402
from tarvo_sample import SampleServer, get, header, status_of  # noqa: E402

PAGES = {
    "session_set.htm": "<% Request.Session.kept = 'yes'; Response.Write('set=1\\n'); %>",
    "session_show.htm": ("<% var kept = 'none'; try { kept = Request.Session.kept; } catch (e) {}\n"
                         "Response.Write('kept=' + kept + '\\n'); %>"),
}


def cookie_of(reply):
    value = header(reply, b"Set-Cookie") or b""
    match = re.search(rb"SessionID=(\d+)", value)
    return match.group(1) if match else None


def visit(port, page, cookie=None):
    extra = b"Cookie: SessionID=" + cookie + b"\r\n" if cookie else b""
    reply = get(port, b"/" + page.encode(), extra)
    return status_of(reply), page_body(reply), cookie_of(reply)


def invocation_run(bin_dir, samples_dir):
    """inv_id and an inv_url file URL: the hosted side names the settings
    file the start-up reads."""
    failures = []
    server = SampleServer(bin_dir, samples_dir)
    invoked = os.path.join(server.work, "invoked settings.ini")
    shutil.copyfile(server.ini, invoked)
    os.environ["inv_id"] = "7"
    os.environ["inv_url"] = "file://" + invoked.replace(" ", "%20")
    try:
        server.start()
        server.stop()
        if "settings " + invoked not in server.logs():
            failures.append("the invocation did not read its settings file:\n" + server.logs()[-2000:])
    except AssertionError as e:
        failures.append("the invocation run: %s" % e)
    finally:
        del os.environ["inv_id"]
        del os.environ["inv_url"]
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

    failures += invocation_run(bin_dir, samples_dir)
    for failure in failures:
        print("FAIL: " + failure)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
