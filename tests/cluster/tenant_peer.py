# Clients of the tenant program test, on kept-alive connections.
#   tenant_peer.py <port> rounds   python http.client, three kept connections per host
#   tenant_peer.py <port> table    rows in turn, pipelined and on fresh connections
#   tenant_peer.py <port> load     eight clients mixing pages, sessions, posts and pairs
# Every page names the application that answered it (who.htm, sess.htm); the
# peer prints what it saw, and the test compares.
import http.client
import re
import socket
import sys
import threading
import time

PORT = int(sys.argv[1])
APPS = {"acme.ex.com": "acme", "beta.ex.com": "beta", "gamma.ex.com": "gamma", "ex.com": "main"}
SECRET = "main-only-7f3a"


def who(body):
    found = re.search(r'<p id="who">([^<]*)', body)
    return found.group(1) if found else "-"


class Connection:
    """One kept connection read by hand, so that requests can go in one write."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=120)
        self.file = self.sock.makefile("rb")

    def close(self):
        self.file.close()
        self.sock.close()

    def send(self, *requests):
        self.sock.sendall(b"".join(requests))

    def read(self):
        """(status, headers, body), or None once the server closed."""
        line = self.file.readline()
        if not line:
            return None
        status = int(line.split()[1])
        headers = {}
        while True:
            header = self.file.readline()
            if header in (b"\r\n", b"\n", b""):
                break
            name, _, value = header.decode("latin-1").partition(":")
            headers.setdefault(name.strip().lower(), value.strip())
        if "content-length" in headers:
            body = self.file.read(int(headers["content-length"]))
        elif headers.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.file.readline().split(b";")[0], 16)
                if size == 0:
                    while self.file.readline() not in (b"\r\n", b""):
                        pass
                    break
                body += self.file.read(size)
                self.file.readline()
        else:
            body = self.file.read()
        return status, headers, body.decode("utf-8", "replace")


def request(method, path, host, headers=(), body=b""):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: " + host]
    lines += ["%s: %s" % pair for pair in headers]
    if body or method == "POST":
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def closes(answer):
    return answer is None or answer[1].get("connection", "").lower() == "close"


def rounds():
    """ka.py's clients: three kept connections per host, 20 rounds."""

    class Counted(http.client.HTTPConnection):
        opened = 0

        def connect(self):
            Counted.opened += 1
            super().connect()

    hosts = ["acme.ex.com", "beta.ex.com", "ex.com"]
    conns = [(host, Counted("127.0.0.1", PORT, timeout=120)) for host in hosts for _ in range(3)]
    seen = {}
    for _ in range(20):
        for host, conn in conns:
            conn.request("GET", "/who.htm", headers={"Host": host})
            text = who(conn.getresponse().read().decode())
            seen[(host, text)] = seen.get((host, text), 0) + 1
            time.sleep(0.01)
    for (host, text), count in sorted(seen.items()):
        print(host, count, text)
    print("connections", Counted.opened)


def summary(answer):
    if answer is None:
        return "closed"
    status, headers, body = answer
    if status != 200:
        return "%d %s" % (status, headers.get("x-error-message", ""))
    return "200 " + who(body) if '<p id="who">' in body else "200"


def table():
    """The rows on one kept connection in turn, then in one write (again on
    a new connection from the row after one that closed it), then each on
    a connection of its own: the answers must be the same."""
    cluster = ("/api/cluster/PutUrl?SrcNodeID=master&TenantID=Acme"
               "&Url=x-local%3A%2F%2Fdata%2Fnote.txt")
    rows = [request("GET", "/who.htm", host) for host in
            ["acme.ex.com", "beta.ex.com", "ex.com", "ACME.ex.com", "acme.ex.com",
             "nobody.ex.com", "beta.ex.com"]]
    rows.append(request("POST", cluster, "ex.com", [("Authorization", "Bearer t")], b"for acme"))
    rows.append(request("GET", "/who.htm", "ex.com"))
    rows.append(request("GET", "/who.htm", "beta.ex.com"))

    def in_turn():
        out, conn = [], None
        for row in rows:
            conn = conn or Connection()
            conn.send(row)
            answer = conn.read()
            out.append(summary(answer))
            if closes(answer):
                conn.close()
                conn = None
        return out

    def pipelined():
        out, left = [], list(rows)
        while left:
            conn = Connection()
            conn.send(*left)
            while left:
                answer = conn.read()
                if answer is None:
                    break  # the rest goes again on a new connection
                out.append(summary(answer))
                left.pop(0)
                if closes(answer):
                    break
            conn.close()
        return out

    def fresh():
        out = []
        for row in rows:
            conn = Connection()
            conn.send(row)
            out.append(summary(conn.read()))
            conn.close()
        return out

    for mode, run in (("turn", in_turn), ("pipelined", pipelined), ("fresh", fresh)):
        for line in run():
            print(mode, line)


def load():
    """Eight clients, two per application, each on one kept connection."""
    hosts = ["acme.ex.com", "beta.ex.com", "gamma.ex.com", "ex.com"]
    iterations = 100
    lock = threading.Lock()
    posted = {host: set() for host in hosts}
    state = {"requests": 0, "wrong": 0, "failed": 0}

    def wrong(text):
        with lock:
            state["wrong"] += 1
            if state["wrong"] <= 10:
                print("wrong:", text)

    def check_page(host, answer, expected):
        if answer is None or answer[0] != 200:
            wrong("%s answered %s" % (host, summary(answer)))
            return False
        body = answer[2]
        if expected not in body:
            wrong("%s wanted %r, got %r" % (host, expected, body[:200]))
            return False
        if '<p id="who">' in body and (SECRET in body) != (host == "ex.com"):
            wrong("%s and the main setting: %r" % (host, body[:200]))
            return False
        return True

    def client(number):
        own = hosts[number % 4]
        other = hosts[(number + 1) % 4]
        conn = Connection()
        cookie = None
        count = 0

        def exchange(*requests):
            nonlocal conn, count
            conn.send(*requests)
            answers = [conn.read() for _ in requests]
            count += len(requests)
            if any(closes(a) for a in answers):
                conn.close()
                conn = Connection()
            return answers

        try:
            for i in range(iterations):
                (page,) = exchange(request("GET", "/who.htm", own))
                check_page(own, page, '<p id="who">%s page: ' % APPS[own])
                value = "c%dv%d" % (number, i)
                headers = [("Cookie", "SessionID=" + cookie)] if cookie else []
                (page,) = exchange(request("GET", "/sess.htm?v=" + value, own, headers))
                if check_page(own, page, '<p id="sess">%s|%s</p>' % (APPS[own], value)):
                    set_cookie = re.search(r"SessionID=(\d+)", page[1].get("set-cookie", ""))
                    if set_cookie:
                        cookie = set_cookie.group(1)
                headers = [("Cookie", "SessionID=" + str(cookie))]
                (page,) = exchange(request("GET", "/sess.htm", own, headers))
                check_page(own, page, '<p id="sess">%s|%s</p>' % (APPS[own], value))
                if i % 3 == 0:
                    key = "k%dx%d" % (number, i)
                    form = ("id=&key=%s&name=N%s&email=&phone_work=&phone_mobile=" % (key, key))
                    (page,) = exchange(request(
                        "POST", "/contact.htm", own,
                        [("Content-Type", "application/x-www-form-urlencoded")], form.encode()))
                    if check_page(own, page, '<p id="saved">'):
                        with lock:
                            posted[own].add(key)
                # Two hosts in one write; the own session's cookie is no
                # session of the other application.
                first, second = exchange(request("GET", "/who.htm", own),
                                         request("GET", "/sess.htm", other, headers))
                check_page(own, first, '<p id="who">%s page: ' % APPS[own])
                check_page(other, second, '<p id="sess">%s|none</p>' % APPS[other])
        except Exception as error:  # a dead connection counts, then ends the client
            with lock:
                state["failed"] += 1
                print("client", number, "failed:", repr(error))
        finally:
            conn.close()
            with lock:
                state["requests"] += count

    threads = [threading.Thread(target=client, args=(n,)) for n in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("requests", "enough" if state["requests"] >= 4000 else state["requests"])
    print("wrong", state["wrong"], "failed", state["failed"])
    for host in hosts:
        conn = Connection()
        conn.send(request("GET", "/contacts.htm", host))
        answer = conn.read()
        conn.close()
        listed = set(re.findall(r'<a href="contact.htm\?id=\d+">([^<]*)</a>', answer[2]))
        print(host, "contacts", "exact" if listed == posted[host] and listed else
              "posted %d listed %d" % (len(posted[host]), len(listed)))


{"rounds": rounds, "table": table, "load": load}[sys.argv[2]]()
