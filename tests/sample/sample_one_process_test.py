#!/usr/bin/python3
"""One process per data store, through the real program on a copy of the
sample whose data folder also keeps a full-text index ("FTI: data") and
notes in files.

1. A second program on the same settings (another port) stops at once
   with status 1 and says which file is in use by which process; the
   first keeps serving and, after a kill -9, every acknowledged save is
   back. A second program on the same port too stops with status 1.
2. Eight posts of one new key at the same moment: one is stored, seven
   get the form's refusal.
3. SIGTERM with writers on kept connections: the log says "Terminating..."
   before anything stops, no save is acknowledged after the program ended,
   and the next start replays nothing.

    sample_one_process_test.py <program folder> <samples folder>
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web",
                                "program"))
import tarvo_sample  # noqa: E402

DUMP_PAGE = """<%
var record, out = '';
for (record in contacts) out += 'contact ' + UrlEncode(record.key) + '\\n';
for (record in notes) out += 'note ' + record.id + '\\n';
%><%= out %>"""


def post_body(key):
    return ("id=&key=%s&name=N%s&email=e" % (urllib.parse.quote(key), key)).encode()


def post_contact(port, key):
    body = post_body(key)
    request = (b"POST /contact.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\n"
               b"Content-Length: %d\r\n\r\n" % len(body)) + body
    return tarvo_sample.exchange(port, request, timeout=120)


def post_note(port, subject):
    body = ("subject=%s&text=t&author=a&channel=c" % subject).encode()
    request = (b"POST /note.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\n"
               b"Content-Length: %d\r\n\r\n" % len(body)) + body
    return tarvo_sample.exchange(port, request, timeout=120)


def stored(server):
    reply = tarvo_sample.get(server.port, b"/dump.htm")
    if tarvo_sample.status_of(reply) != 200:
        raise AssertionError("the dump page answered %r" % reply[:2000])
    body = reply.split(b"\r\n\r\n", 1)[1].decode("utf-8", "replace")
    contacts = [urllib.parse.unquote(m) for m in re.findall(r"contact (\S+)", body)]
    notes = re.findall(r"note (\d+)", body)
    return contacts, notes


def save_some(server, keys, faults):
    for key in keys:
        if b"Contact saved." not in post_contact(server.port, key):
            faults.append("contact %s was not acknowledged" % key)
    reply = post_note(server.port, "s" + keys[0])
    if tarvo_sample.status_of(reply) != 200:
        faults.append("the note was not saved: %r" % reply[:300])


def second_program(server, ini_text, faults, what):
    """Runs another program on ini_text; it must stop with 1 at once."""
    ini = os.path.join(server.work, "second.ini")
    with open(ini, "w") as f:
        f.write(ini_text)
    out_path = os.path.join(server.work, "second.out")
    with open(out_path, "wb") as out:
        process = subprocess.Popen([server.program, "-ini=" + ini, "/u"], stdout=out,
                                   stderr=subprocess.STDOUT)
        try:
            rc = process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            faults.append("%s: the second program kept running" % what)
            return ""
    with open(out_path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    if rc != 1:
        faults.append("%s: the second program ended with %r" % (what, rc))
    return text


def one_process(server, faults):
    server.start()
    save_some(server, ["a1", "a2", "a3"], faults)
    with open(server.ini) as f:
        settings = f.read()
    # The same stores on another port: refused by the first store lock.
    other_port = tarvo_sample.free_port()
    text = second_program(server, re.sub(r"PORT: \d+", "PORT: %d" % other_port, settings),
                          faults, "same stores")
    refusal = re.search(r"(\S+) is in use by process (\d+)", text + server.logs())
    if refusal is None:
        faults.append("no refusal naming the holder: %r" % text[-1500:])
    else:
        print("second program: %s" % refusal.group(0))
        if int(refusal.group(2)) != server.process.pid:
            faults.append("the refusal names process %s, not %d" %
                          (refusal.group(2), server.process.pid))
        if not refusal.group(1).startswith(server.work):
            faults.append("the refusal names %s" % refusal.group(1))
    # The same port as well (a second scripts/run.sh).
    second_program(server, settings, faults, "same port")
    if not server.alive():
        faults.append("the first program ended")
        return
    save_some(server, ["b1", "b2", "b3"], faults)
    expected_contacts, expected_notes = stored(server)
    server.process.kill()  # SIGKILL: nothing is flushed
    server.process.wait()
    server.process = None
    server.start()
    contacts, notes = stored(server)
    if sorted(contacts) != sorted(["a1", "a2", "a3", "b1", "b2", "b3"]):
        faults.append("after SIGKILL the contacts are %r" % contacts)
    if sorted(notes) != sorted(expected_notes) or len(notes) != 2:
        faults.append("after SIGKILL the notes are %r, before %r" % (notes, expected_notes))
    if sorted(expected_contacts) != sorted(contacts):
        faults.append("before the kill the contacts were %r" % expected_contacts)


def one_key_at_once(server, faults, posters=8):
    replies = [None] * posters
    start = threading.Barrier(posters)

    def poster(i):
        start.wait()
        replies[i] = post_contact(server.port, "same")

    threads = [threading.Thread(target=poster, args=(i,)) for i in range(posters)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    saved = sum(1 for r in replies if b"Contact saved." in r)
    refused = sum(1 for r in replies if b"A contact with the key &quot;same&quot; already exists."
                  in r or b'A contact with the key "same" already exists.' in r)
    if saved != 1 or refused != posters - 1:
        faults.append("%d posts of one key: %d saved, %d refused" % (posters, saved, refused))
    contacts, _ = stored(server)
    if contacts.count("same") != 1:
        faults.append("the key is stored %d times" % contacts.count("same"))


def kept_connection_writer(port, prefix, acknowledged, stop):
    """Posts over one kept connection until the server closes it."""
    import socket
    n = 0
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            while not stop.is_set():
                key = "%s%d" % (prefix, n)
                body = post_body(key)
                s.sendall(b"POST /contact.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Content-Type: application/x-www-form-urlencoded\r\n"
                          b"Content-Length: %d\r\n\r\n" % len(body) + body)
                reply = b""
                while not (tarvo_sample.complete_response(reply) or
                           reply.endswith(b"\r\n0\r\n\r\n")):
                    chunk = s.recv(65536)
                    if not chunk:
                        return
                    reply += chunk
                if b"Contact saved." in reply:
                    acknowledged.append(key)
                if tarvo_sample.header(reply, b"Connection") == b"close":
                    return
                n += 1
    except OSError:
        return


def stop_under_writers(server, faults, writers=6):
    acknowledged = []
    stop = threading.Event()
    threads = [threading.Thread(target=kept_connection_writer,
                                args=(server.port, "w%d_" % i, acknowledged, stop))
               for i in range(writers)]
    for t in threads:
        t.start()
    time.sleep(1.0)
    rc = server.stop()
    stop.set()
    for t in threads:
        t.join()
    if rc != 0:
        faults.append("SIGTERM under writers ended with %r" % rc)
    logs = server.logs()
    if "Terminating..." not in logs:
        faults.append("no \"Terminating...\" in the log")
    start_of_restart = len(logs)
    server.start()
    contacts, _ = stored(server)
    missing = [k for k in acknowledged if k not in contacts]
    if missing:
        faults.append("%d acknowledged saves lost at the stop: %r" % (len(missing), missing[:5]))
    replayed = server.logs()[start_of_restart:]
    if "reapplied" in replayed or "restored" in replayed:
        faults.append("the start after a clean stop replayed: %r" % replayed[-1500:])
    print("stop under %d writers: %d saves acknowledged, none lost" % (writers,
                                                                     len(acknowledged)))


def run(program_dir, samples):
    server = tarvo_sample.SampleServer(program_dir, samples, extra_settings=["FTI: data", "USE-KEEP-ALIVE: 1"],
                                       extra_pages={"dump.htm": DUMP_PAGE})
    faults = []
    try:
        one_process(server, faults)
        if server.alive():
            one_key_at_once(server, faults)
            stop_under_writers(server, faults)
        if server.alive() and server.stop() != 0:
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
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(run(sys.argv[1], sys.argv[2]))
