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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                "program"))
from tarvo_sample import SampleServer, get, status_of  # noqa: E402

MARKER = "Kavro.Core.StaticPrime.Terminate"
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


def run(bin_dir, samples_dir, dotnet_root=None):
    saved = os.environ.get("DOTNET_ROOT")
    if dotnet_root is not None:
        os.environ["DOTNET_ROOT"] = dotnet_root
    # The debug switch makes the core assembly say when its stop ran.
    server = SampleServer(bin_dir, samples_dir, extra_settings=["DOTNETCORE-DEBUG: 1"])
    try:
        server.start()
        page = status_of(get(server.port, b"/default.htm"))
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

    for failure in failures:
        print("FAIL: " + failure)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
