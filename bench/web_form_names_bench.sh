#!/usr/bin/env bash
# Memory of the web server under url-encoded bodies of distinct parameter
# names, on request only: the release program on a copy of the sample
# takes 20 POSTs of 45 MB of names to /hello.htm, each name new, and the
# resident memory (VmRSS) after the answers must stay within 50 MB of
# where it started. Client names are never interned, so nothing of them
# outlives its request. Two rounds: the default MAX-FORM-FIELDS (such a
# body is refused with 413 before it is split), and a limit raised so far
# that every body is parsed whole.
#
#   bench/web_form_names_bench.sh [posts] [megabytes]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
setup_ccache

BUILD="$ROOT/build/release"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target tarvo >/dev/null

exec python3 - "$BUILD/bin" "$ROOT/samples" "${1:-20}" "${2:-45}" <<'PY'
import os, subprocess, sys, time
sys.path.insert(0, os.path.join(sys.argv[2], "..", "tests", "web", "program"))
from tarvo_sample import SampleServer, exchange, status_of

program, samples = sys.argv[1], sys.argv[2]
posts, megabytes = int(sys.argv[3]), int(sys.argv[4])


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def settled_rss(pid):
    # Freed pages go back to the system a little later; wait until the
    # figure stops falling (at most 30 s).
    last, deadline = rss_mb(pid), time.time() + 30
    while time.time() < deadline:
        time.sleep(1)
        now = rss_mb(pid)
        if abs(now - last) < 1:
            return now
        last = now
    return last


def body(round_no):
    size = megabytes * 1048576
    parts, total, i = [], 0, 0
    while total < size:
        piece = b"r%d_n%08d=" % (round_no, i)
        parts.append(piece)
        total += len(piece) + 1
        i += 1
    return b"&".join(parts)


failed = False
for label, settings in (("default MAX-FORM-FIELDS", []),
                        ("MAX-FORM-FIELDS raised", ["MAX-FORM-FIELDS: 1000000000"])):
    server = SampleServer(program, samples, ["MAX-REQ-SIZE: 100000000"] + settings)
    server.start()
    pid = server.process.pid
    start = settled_rss(pid)
    statuses = []
    for n in range(posts):
        data = body(n)
        reply = exchange(server.port, b"POST /hello.htm HTTP/1.1\r\nHost: x\r\nConnection: close"
                         b"\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(data) + data, timeout=600)
        statuses.append(status_of(reply))
    end = settled_rss(pid)
    grown = end - start
    print("%-24s %d POSTs of %d MB: answers %s, RSS %.1f MB -> %.1f MB (%+.1f MB)" %
          (label, posts, megabytes, sorted(set(statuses)), start, end, grown))
    if grown > 50:
        print("  FAIL: more than 50 MB stayed")
        failed = True
    server.stop()
    server.remove()
sys.exit(1 if failed else 0)
PY
