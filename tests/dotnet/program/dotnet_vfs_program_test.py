"""The program on a copy of the sample with the hosted virtual file system:
"vfs_config.json" beside the settings file mounts a folder of the web tree
on a temporary folder. A page stored only there is served, a script's file
lands in the backing folder, and a script's listing of the mounted folder
shows the backing folder's names, sizes and dates. Without the file
system's assembly the start ends.

usage: dotnet_vfs_program_test.py BIN_DIR SAMPLES_DIR
Exits 77 (skipped) without a built core assembly or an installed runtime,
1 instead when TARVO_REQUIRE_DOTNET=1.
"""
import base64
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "web", "program"))
sys.path.insert(0, HERE)
from tarvo_sample import SampleServer, exchange, get, status_of  # noqa: E402
from dotnet_program_test import missing, page_body  # noqa: E402

ONLY_THERE = "<html><body>stored only in the backing folder</body></html>"
ADMIN = b"Authorization: Basic " + base64.b64encode(b"admin:sample") + b"\r\n"
DOCUMENT = b"<r><a>kept in the mounted database folder</a></r>"


def put_doc(port, url):
    body = DOCUMENT
    return exchange(port, b"POST /api/qarso/PutDoc?DocUrl=" + url + b" HTTP/1.1\r\n"
                    b"Host: 127.0.0.1\r\nConnection: close\r\nContent-Type: text/xml\r\n" + ADMIN +
                    b"Content-Length: %d\r\n\r\n" % len(body) + body)


def listing_page(mounted):
    return ("<%%\nvar dir = '%s';\n"
            "PutFileText(dir + '/written.txt', 'from a script');\n"
            "var names = ReadDirectoryByPath(dir);\n"
            "var i, p;\n"
            "for (i = 0; i < names.length; i++) {\n"
            "  p = names[i];\n"
            "  Response.Write('entry=' + FileName(p) + '|' + FileSize(p) + '|' +\n"
            "                 GetFileModDate(p) + '\\n');\n"
            "}\n%%>" % mounted)


def main():
    bin_dir, samples_dir = sys.argv[1:3]
    why = missing(bin_dir)
    if why:
        print("hosted .NET: " + why)
        return 1 if os.environ.get("TARVO_REQUIRE_DOTNET") == "1" else 77
    failures = []
    backing = tempfile.mkdtemp(prefix="tarvo_vfs_backing_")
    documents = tempfile.mkdtemp(prefix="tarvo_vfs_documents_")
    server = None
    try:
        with open(os.path.join(backing, "only.htm"), "w") as f:
            f.write(ONLY_THERE)
        with open(os.path.join(backing, "sized.bin"), "wb") as f:
            f.write(b"x" * 1234)
        server = SampleServer(bin_dir, samples_dir, extra_settings=["DOTNETCORE-VFS: 1"])
        mounted = os.path.join(server.root, "web", "vfs")
        with open(os.path.join(server.work, "vfs_config.json"), "w") as f:
            json.dump({"mappings": [
                {"name": "web", "prefix": mounted, "folder": backing},
                {"name": "att", "prefix": os.path.join(server.work, "data", "att"), "folder": documents},
            ]}, f)
        with open(os.path.join(server.root, "web", "list.htm"), "w") as f:
            f.write(listing_page(mounted))
        server.start()

        reply = get(server.port, b"/vfs/only.htm")
        if status_of(reply) != 200 or ONLY_THERE.encode() not in reply:
            failures.append("the mounted page answered %s:\n%r" % (status_of(reply), reply[-500:]))

        reply = get(server.port, b"/list.htm")
        body = page_body(reply)
        path = os.path.join(backing, "written.txt")
        if not os.path.isfile(path) or open(path, encoding="utf-8-sig").read() != "from a script":
            failures.append("the script's file is not in the backing folder")
        got = sorted(body.splitlines())
        names = ("only.htm", "sized.bin", "written.txt")
        if status_of(reply) != 200 or len(got) != len(names):
            failures.append("the listing answered %s:\n%s" % (status_of(reply), body[-2000:]))
        for line, name in zip(got, names):
            disk = os.path.join(backing, name)
            mtime = os.path.getmtime(disk)
            # The program's zone or UTC: either writes the backing file's time.
            dates = {time.strftime("%d.%m.%Y %H:%M:%S", t(mtime)) for t in (time.gmtime, time.localtime)}
            if line not in {"entry=%s|%d|%s" % (name, os.path.getsize(disk), d) for d in dates}:
                failures.append("the listing gave %r for %s (%d bytes, written %s)" %
                                (line, name, os.path.getsize(disk), sorted(dates)))
        # A document saved into a mounted folder of a database.
        reply = put_doc(server.port, b"x-local%3A%2F%2Fdata%2Fatt%2Fsaved.xml")
        stored = os.path.join(documents, "saved.xml")
        if status_of(reply) != 200 or not os.path.isfile(stored) or \
                b"<a>kept in the mounted database folder</a>" not in open(stored, "rb").read():
            failures.append("PutDoc answered %s; in the backing folder: %s\n%r" %
                            (status_of(reply), os.listdir(documents), reply[-600:]))
        if os.path.exists(os.path.join(server.work, "data", "att", "saved.xml")):
            failures.append("PutDoc wrote the document to the disk folder too")

        rc = server.stop()
        if rc != 0:
            failures.append("the program ended with %s:\n%s" % (rc, server.output()[-2000:]))
        if server.sanitizer_reports():
            failures.append("the sanitizers reported %s:\n%s" %
                            (server.sanitizer_reports(), server.output()[-3000:]))
    except AssertionError as e:
        failures.append(str(e))
    finally:
        if server is not None:
            if server.alive():
                server.stop()
            server.remove()
        shutil.rmtree(backing, ignore_errors=True)
        shutil.rmtree(documents, ignore_errors=True)

    # Libraries of the core folder alone: the file system's assembly is
    # missing and the start ends.
    server = SampleServer(bin_dir, samples_dir,
                          extra_settings=["DOTNETCORE-VFS: 1", "DOTNETLIBS-PATH: dotnetcore/core"])
    try:
        server.start()
        failures.append("the program started without its file system's assembly")
    except AssertionError as e:
        if "Unable to load .NET assembly: Kavro.VFS.dll" not in str(e) + server.logs():
            failures.append("without the assembly the start said:\n%s" % e)
    finally:
        if server.alive():
            server.stop()
        server.remove()

    for failure in failures:
        print("FAIL: " + failure)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
