"""The tarvo program on a copy of the bundled sample, and raw HTTP over
sockets: what the hostile-request test and the request fuzzer share.

Requests go out as bytes exactly as written (no client library mends them);
an answer is read until the server closes the connection, or until one
whole response has arrived when only_one is set.
"""
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time

LOGIN, PASSWORD = "admin", "sample"


def free_port():
    """A port on 127.0.0.1 that nobody uses, for a server started
    afterwards: below the system's ephemeral range, which the client sockets
    of tests running in parallel draw from (binding port 0 gives a port of
    that range, which one of them could take before the server binds it)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    span = 12000
    if low > span + 1024:
        start = random.randrange(span)
        for i in range(span):
            port = low - span + (start + i) % span
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", port))
                    s.listen(1)
                except OSError:
                    continue
                return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, data, timeout=30.0, only_one=False):
    """Sends data and answers the bytes that came back (b"" when the
    connection was refused or reset before anything arrived)."""
    out = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            try:
                s.sendall(data)
                s.shutdown(socket.SHUT_WR) if not only_one else None
            except OSError:
                pass  # the server may refuse and close before reading it all
            while True:
                try:
                    chunk = s.recv(65536)
                except (ConnectionResetError, socket.timeout):
                    break
                if not chunk:
                    break
                out += chunk
                if only_one and complete_response(out):
                    break
    except OSError:
        pass
    return out


def complete_response(data):
    head_end = data.find(b"\r\n\r\n")
    if head_end < 0:
        return False
    length = header(data, b"Content-Length")
    return length is not None and len(data) >= head_end + 4 + int(length)


def header(reply, name):
    head = reply.split(b"\r\n\r\n", 1)[0]
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def status_of(reply):
    if not reply.startswith(b"HTTP/1.1 "):
        return 0
    try:
        return int(reply[9:12])
    except ValueError:
        return 0


def get(port, path, extra=b""):
    request = b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
    return exchange(port, request + extra + b"\r\n")


class SampleServer:
    """Copies the sample into a temporary folder, writes its settings and
    runs the program on a free port until stop()."""

    def __init__(self, program_dir, samples_dir, extra_settings=(), extra_pages=None):
        self.work = tempfile.mkdtemp(prefix="tarvo_sample_")
        root = os.path.join(self.work, "samples")
        shutil.copytree(samples_dir, root)
        for name, text in (extra_pages or {}).items():
            with open(os.path.join(root, "web", name), "w") as f:
                f.write(text)
        self.port = free_port()
        self.root = root
        lines = [
            "APP-ID: sample_hostile",
            "PORT: %d" % self.port,
            "WEB-DIR: %s/web" % root,
            "LOG-DIR: %s/logs" % self.work,
            "LOG: web_req",
            "APPLICATION-MODULE: contacts",
            "DB-DIR: app %s/app/app" % root,
            "DB-DIR: contacts %s/app/contacts" % root,
            "DB-DIR: data %s/data" % self.work,
            "SAMPLE-LOGIN: " + LOGIN,
            "SAMPLE-PASSWORD: " + PASSWORD,
        ] + list(extra_settings)
        self.ini = os.path.join(self.work, "Tarvo.ini")
        with open(self.ini, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.out_path = os.path.join(self.work, "out")
        self.program = os.path.join(program_dir, "tarvo")
        self.process = None

    def start(self):
        out = open(self.out_path, "ab")
        # gss-ntlmssp keeps OpenSSL objects and blocks of its own for the
        # life of the process (NTLM tokens reach it); they are not ours.
        suppressions = os.path.join(self.work, "lsan.supp")
        with open(suppressions, "w") as f:
            f.write("leak:gssntlmssp.so\nleak:libcrypto.so\n")
        env = dict(os.environ)
        env["LSAN_OPTIONS"] = "suppressions=" + suppressions
        self.process = subprocess.Popen([self.program, "-ini=" + self.ini, "/u"],
                                        stdout=out, stderr=subprocess.STDOUT, env=env)
        deadline = time.time() + 120
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("the server ended at start-up with %d:\n%s" %
                                     (self.process.returncode, self.output()[-3000:]))
            if status_of(get(self.port, b"/default.htm")) == 200:
                return
            time.sleep(0.1)
        raise AssertionError("the server did not answer within 120 s")

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def logs(self):
        text = ""
        folder = os.path.join(self.work, "logs")
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if not os.path.isfile(os.path.join(folder, name)):
                continue  # the copies of damaged files keep a folder there
            with open(os.path.join(folder, name), "rb") as f:
                text += f.read().decode("utf-8", "replace")
        return text

    def stop(self):
        """SIGTERM; answers the exit status (None when it had to be killed)."""
        if self.process is None:
            return None
        self.process.send_signal(signal.SIGTERM)
        try:
            rc = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            rc = None
        self.process = None
        return rc

    def sanitizer_reports(self):
        text = self.output()
        return [marker for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                      "runtime error:", "terminate called")
                if marker in text]

    def remove(self):
        shutil.rmtree(self.work, ignore_errors=True)
