#!/usr/bin/python3
"""The tarvo program on the bundled sample, started over a data folder that
holds what killed uploads leave: their temporaries beside the targets
(<name>.<16 hex digits>.tmp). The start sweeps them; a file whose name
only ends in ".tmp" stays, and so does the target of an upload.

    stale_temporaries_test.py <program folder> <samples folder>
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                "program"))
from tarvo_sample import SampleServer  # noqa: E402

if __name__ == "__main__":
    program_dir, samples_dir = sys.argv[1], sys.argv[2]
    server = SampleServer(program_dir, samples_dir)
    folder = os.path.join(server.work, "data", "up")
    os.makedirs(folder)
    hour_ago = time.time() - 3600
    left = [os.path.join(folder, "doc.bin.%016x.tmp" % (0x9e3779b97f4a7c15 * i % 2**64))
            for i in range(1, 4)]
    kept = [os.path.join(folder, "doc.bin"), os.path.join(folder, "notes.tmp")]
    for path in left + kept:
        with open(path, "wb") as f:
            f.write(b"x" * 100000)
        os.utime(path, (hour_ago, hour_ago))
    failures = []
    try:
        server.start()
        if any(os.path.exists(path) for path in left):
            failures.append("temporaries left after the start: %s" %
                            [os.path.basename(p) for p in left if os.path.exists(p)])
        if not all(os.path.exists(path) for path in kept):
            failures.append("a file that is no temporary was removed")
        if server.sanitizer_reports():
            failures.append("sanitizer reports:\n" + server.output()[-4000:])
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
