"""The program on a copy of the sample with the hosted runtime: it starts on
the runtime, serves the sample's first page and makes its last managed call
at SIGTERM; with DOTNET_ROOT naming an empty folder it runs on the stand-in
and says why in its "tarvo" log, once.

usage: dotnet_program_test.py BIN_DIR SAMPLES_DIR
Exits 77 (skipped) without a built core assembly or an installed runtime,
1 instead when TARVO_REQUIRE_DOTNET=1.
"""
import glob
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                "program"))
from tarvo_sample import SampleServer, exchange, get, status_of  # noqa: E402

MARKER = "Kavro.Core.StaticPrime.Terminate"
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
NO_VALUE_LINE = ("DotNetCoreHostInvokeByName failed: set property 'b' wrong argument number "
                 "error: ")
STAND_IN = "the hosted runtime is not started (no .NET 10 runtime is installed)"


def installed_runtime():
    roots = []
    if os.environ.get("DOTNET_ROOT"):
        roots = [os.environ["DOTNET_ROOT"]]
    else:
        dotnet = shutil.which("dotnet")
        if dotnet:
            roots.append(os.path.dirname(os.path.realpath(dotnet)))
        roots += ["/usr/share/dotnet", "/usr/lib/dotnet"]
    for root in roots:
        if glob.glob(os.path.join(root, "shared", "Microsoft.NETCore.App", "10.*", "libcoreclr.so")):
            return True
    return False


def missing(bin_dir):
    core = os.path.join(bin_dir, "dotnetcore", "core", "Kavro.Core.dll")
    if not os.path.isfile(core):
        return "no built core assembly at " + core
    if not installed_runtime():
        return "no installed .NET 10 runtime"
    return None


def probe(tag, expression, statement=""):
    """A page line printing "tag=value" or "tag=E<status>:<message>"."""
    return ("try { %s; Response.Write('%s=' + (%s) + '\\n'); } catch (e) { "
            "Response.Write('%s=E' + (e.number - 1000) + ':' + e.message + '\\n'); }\n"
            % (statement, tag, expression, tag))


def script_page(bin_dir):
    tests = os.path.join(bin_dir, "dotnetcore", "tests", "Kavro.DotNetTests.dll")
    return ("<%\nvar host = null, asm = null, c = null;\n" +
            probe("host", "'host'", "host = DotNetCoreHost()") +
            probe("asm", "'assembly'", "asm = host.GetAssembly('%s')" % tests) +
            probe("object", "'made'", "c = asm.CreateClassObject('Kavro.DotNetTests.Counter')") +
            probe("write", "'written'", "c.Value = 40") +
            probe("call", "c.Add(2)") +
            probe("read", "c.Value") +
            probe("static", "asm.CallClassStaticMethod('Kavro.DotNetTests.Probe', 'Add', [40, 2])") +
            probe("kinds", "asm.CallClassStaticMethod('Kavro.DotNetTests.Values', 'Kinds', "
                           "['t', c, [1], {a: 1}])") +
            probe("text3", "asm.CallClassStaticMethod('Kavro.DotNetTests.Probe', 'Add', 'x')") +
            probe("one", "asm.CallClassStaticMethod('Kavro.DotNetTests.Probe')") +
            probe("nomethod", "asm.CallClassStaticMethod('Kavro.DotNetTests.Probe.Positive', '')") +
            probe("noclass", "asm.CreateClassObject('Kavro.Nope')") +
            # A Safe script handed the host or a managed object reaches none
            # of their members.
            probe("safe_host", "SafeEval('h.GetAssembly(\\'x\\')', [{h: host}])") +
            probe("safe_read", "SafeEval('o.Value', [{o: c}])") +
            probe("safe_call", "SafeEval('o.Add(1)', [{o: c}])") +
            "function Sum(a) { var s = 0; for (var i = 0; i < a.length; i++) s += a[i]; return s; }\n" +
            probe("callback", "c.SumBack('Sum', [1, 2, 3], 1, 1)") +
            probe("threads", "c.SumBack('Sum', [1, 2, 3], 8, 10000)") +
            native_probes("asm", os.path.join(bin_dir, "tarvo")) +
            "%>")


def native_probes(assembly, outside):
    """Managed code reads, writes and calls a script object, writes a
    property without its value and calls back a function that reads a file
    outside the tenant's folders from a thread of the runtime."""
    natives = "%s.CallClassStaticMethod('Kavro.DotNetTests.Natives', " % assembly
    return ("function FileProbe() { try { FileSize('%s'); return 'pass'; } "
            "catch (e) { return 'E' + (e.number - 1000); } }\n" % outside +
            probe("work", natives + "'Work', [bag, list]) + ',' + bag.b",
                  "var bag = {a: 41, b: 0}, list = []") +
            probe("novalue", natives + "'SetWithoutValue', [{a: 1, b: 0}, 'b'])") +
            probe("file", natives + "'CallBackOnThread', ['FileProbe', '%s'])" % outside))


SCRIPT_EXPECTED = [
    "host=host", "asm=assembly", "object=made", "write=written", "call=42", "read=42",
    "static=42", "kinds=104,101,100,7", "text3=E8:3rd argument must be javascript array",
    "one=E16:", "nomethod=7", "noclass=E8:No such class: Kavro.Nope", "safe_host=E21:", "safe_read=E21:",
    "safe_call=E21:", "callback=6", "threads=480000",
    "work=42+41,JsObject,JsArray,42", "novalue=callback 'b' answered 16", "file=pass,sized",
]


def tenant_page(bin_dir):
    tests = os.path.join(bin_dir, "dotnetcore", "tests", "Kavro.DotNetTests.dll")
    outside = os.path.join(bin_dir, "tarvo")
    return ("<%\nvar asm = null;\n" +
            probe("host", "'host'", "asm = DotNetCoreHost().GetAssembly('%s')" % tests) +
            native_probes("asm", outside) + probe("own", "FileProbe()") + "%>")


# The tenant's page, whose application names the host: managed code works
# for it, and its callbacks run as the tenant, whose file access ends at
# its folders; the runtime's thread serves nobody after them, so its next
# callback outside any call serves the host. Without the debug switch the
# failed write is not logged.
TENANT_EXPECTED = ["host=host", "work=42+41,JsObject,JsArray,42", "novalue=callback 'b' answered 16",
                   "file=E21,sized", "own=E21"]


def run_tenant(bin_dir, samples_dir):
    """The sample as the main application of a multi-tenant server and again
    as the tenant acme; answers the tenant page's probe lines and the
    program's output and logs."""
    server = SampleServer(bin_dir, samples_dir,
                          extra_settings=["MULTI-TENANT: 1", "TENANT-BASE-DOMAIN: ex.com"])
    try:
        acme = os.path.join(server.work, "acme")
        os.makedirs(os.path.join(acme, "data"))
        shutil.copytree(os.path.join(server.root, "app"), os.path.join(acme, "app"))
        shutil.copytree(os.path.join(server.root, "web"), os.path.join(acme, "web"))
        with open(os.path.join(acme, "web", "dotnet.htm"), "w") as f:
            f.write(tenant_page(bin_dir))
        with open(os.path.join(acme, "Tarvo.ini"), "w") as f:
            f.write("WEB-DIR: {0}/web\nAPPLICATION-MODULE: contacts\nDB-DIR: app {0}/app/app\n"
                    "DB-DIR: contacts {0}/app/contacts\nDB-DIR: data {0}/data\n"
                    "ALLOW-OLE-OBJECT: DotNetCoreHost\n".format(acme))
        with open(os.path.join(server.root, "app", "contacts", "contacts_module.js"), "a") as f:
            f.write("\nfunction OnModuleStart() {\n  RegisterTenantApplication('acme', '%s', '%s/data');\n}\n"
                    % (acme, acme))
        server.start()
        host = b"Host: acme.ex.com:%d\r\n" % server.port
        reply = b""
        for _ in range(600):
            reply = exchange(server.port, b"GET /dotnet.htm HTTP/1.1\r\n" + host +
                             b"Connection: close\r\n\r\n")
            if status_of(reply) == 200:
                break
            time.sleep(0.1)
        server.stop()
        return status_of(reply), page_body(reply), server.output() + server.logs()
    finally:
        if server.alive():
            server.stop()
        shutil.rmtree(server.work, ignore_errors=True)


def lines_match(lines, expected):
    """Each line as expected; an expected line ending in ":" names the
    status only, whatever the message."""
    return len(lines) == len(expected) and all(
        line.startswith(e) if e.endswith(":") else line == e for line, e in zip(lines, expected))


def page_body(reply):
    """The probe lines of the page (the chunk sizes of the body left out)."""
    body = reply.split(b"\r\n\r\n", 1)[-1].decode("utf-8", "replace")
    return "\n".join(line for line in body.splitlines() if "=" in line)


def run(bin_dir, samples_dir, dotnet_root=None, settings=(), pages=None, path=b"/default.htm"):
    saved = os.environ.get("DOTNET_ROOT")
    if dotnet_root is not None:
        os.environ["DOTNET_ROOT"] = dotnet_root
    # The debug switch makes the core assembly say when its stop ran.
    server = SampleServer(bin_dir, samples_dir, extra_settings=["DOTNETCORE-DEBUG: 1"] + list(settings),
                          extra_pages=pages)
    try:
        server.start()
        reply = get(server.port, path)
        page = status_of(reply)
        if pages:
            page = (page, page_body(reply))
        rc = server.stop()
        return page, rc, server.output(), server.logs()
    finally:
        if server.alive():
            server.stop()
        if dotnet_root is not None:
            if saved is None:
                os.environ.pop("DOTNET_ROOT", None)
            else:
                os.environ["DOTNET_ROOT"] = saved
        shutil.rmtree(server.work, ignore_errors=True)


def main():
    bin_dir, samples_dir = sys.argv[1:3]
    why = missing(bin_dir)
    if why:
        print("hosted .NET: " + why)
        return 1 if os.environ.get("TARVO_REQUIRE_DOTNET") == "1" else 77
    failures = []

    page, rc, output, logs = run(bin_dir, samples_dir)
    if page != 200:
        failures.append("on the runtime /default.htm answered %s" % page)
    if rc != 0:
        failures.append("on the runtime the program ended with %s" % rc)
    if output.count(MARKER) != 1:
        failures.append("on the runtime the stop reached Terminate %d times:\n%s" %
                        (output.count(MARKER), output[-2000:]))
    if "not started" in logs:
        failures.append("on the runtime the log says it is off:\n" + logs[-2000:])

    empty = tempfile.mkdtemp(prefix="tarvo_no_dotnet_")
    try:
        page, rc, output, logs = run(bin_dir, samples_dir, dotnet_root=empty)
    finally:
        shutil.rmtree(empty, ignore_errors=True)
    if page != 200:
        failures.append("on the stand-in /default.htm answered %s" % page)
    if rc != 0:
        failures.append("on the stand-in the program ended with %s" % rc)
    if MARKER in output:
        failures.append("on the stand-in a managed call ran")
    if logs.count(STAND_IN) != 1:
        failures.append("on the stand-in the log gives the reason %d times:\n%s" %
                        (logs.count(STAND_IN), logs[-2000:]))

    # Scripts reach managed objects through the script classes; under
    # restricted system access only a named host is given out.
    pages = {"dotnet.htm": script_page(bin_dir)}
    (page, body), rc, output, logs = run(bin_dir, samples_dir, pages=pages, path=b"/dotnet.htm")
    if rc != 0 or any(marker in output for marker in SANITIZER_MARKERS):
        failures.append("after the script classes the program ended with %s:\n%s" %
                        (rc, output[-3000:]))
    if NO_VALUE_LINE not in output + logs:
        failures.append("with the debug switch the failed write was not logged:\n" +
                        (output + logs)[-2000:])
    if page != 200 or not lines_match(body.splitlines(), SCRIPT_EXPECTED):
        failures.append("the script classes answered %s:\n%s" % (page, body[-2000:]))
    for settings, expected in ((["RESTRICTED-SYS-ACCESS: 1"], "host=E21:"),
                               (["RESTRICTED-SYS-ACCESS: 1", "ALLOW-OLE-OBJECT: DotNetCoreHost"],
                                "host=host")):
        (page, body), rc, output, logs = run(bin_dir, samples_dir, settings=settings, pages=pages,
                                             path=b"/dotnet.htm")
        first = body.splitlines()[0] if body else ""
        if not first.startswith(expected):
            failures.append("with %s the constructor answered %s" % (settings, first))

    page, body, said = run_tenant(bin_dir, samples_dir)
    if page != 200 or not lines_match(body.splitlines(), TENANT_EXPECTED):
        failures.append("the tenant's page answered %s:\n%s" % (page, body[-2000:]))
    if any(marker in said for marker in SANITIZER_MARKERS):
        failures.append("the tenant's server reported:\n" + said[-3000:])
    if NO_VALUE_LINE in said:
        failures.append("without the debug switch the failed write was logged")

    for failure in failures:
        print("FAIL: " + failure)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
