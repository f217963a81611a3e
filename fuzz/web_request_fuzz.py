#!/usr/bin/python3
"""Mutated HTTP requests against the running tarvo program on the bundled
sample. Valid requests (request line, headers, url-encoded, chunked,
multipart and MTOM bodies, pipelined pairs) are mutated at random and sent
over raw sockets, several at a time; every 250 requests and at the end the
server must still answer GET /default.htm with 200. At the end SIGTERM
must stop it with status 0, and the sanitizer build must have reported
nothing.

    web_request_fuzz.py <program folder> <samples folder> [count] [seed] [mode]

The mode "whole" (the default) mutates any byte of a request; the mode
"target-body" mutates only the request target and the body and keeps the
framing valid (the Content-Length follows the body), so that the mutations
reach the handlers behind the framing: the code-library API's JSON reader,
the form and multipart readers, SOAP.

ctest runs a few thousand requests; the full run is by hand, for example
    python3 fuzz/web_request_fuzz.py build/test/bin samples 20000
    python3 fuzz/web_request_fuzz.py build/test/bin samples 20000 7 target-body
A failing run prints its seed; the same seed replays the same requests.
"""
import base64
import concurrent.futures
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web",
                                "program"))
from tarvo_sample import LOGIN, PASSWORD, SampleServer, exchange, get, status_of  # noqa: E402

AUTH = b"Basic " + base64.b64encode((LOGIN + ":" + PASSWORD).encode())
ENVELOPE = (b'<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" '
            b'xmlns:xop="http://www.w3.org/2004/08/xop/include"><soap:Body><FindContactName>'
            b'<key>KEY</key></FindContactName></soap:Body></soap:Envelope>')


def request(method, path, headers, body=b""):
    head = method + b" " + path + b" HTTP/1.1\r\n"
    for name, value in headers:
        head += name + b": " + value + b"\r\n"
    return head + b"\r\n" + body


def with_length(method, path, headers, body):
    return request(method, path, headers + [(b"Content-Length", str(len(body)).encode())], body)


def chunked(body, rng):
    out, at = b"", 0
    while at < len(body):
        n = rng.randint(1, 40)
        out += b"%x\r\n" % len(body[at:at + n]) + body[at:at + n] + b"\r\n"
        at += n
    return out + b"0\r\n\r\n"


def seeds(rng):
    host = [(b"Host", b"127.0.0.1")]
    form = b"name=a+b&key=k%41&x=" + bytes(rng.randint(97, 122) for _ in range(8))
    multipart = (b"--F\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
                 b"Content-Type: text/plain\r\n\r\nhello\r\n--F\r\nContent-Disposition: form-data;"
                 b" name=\"t\"\r\n\r\ntext\r\n--F--\r\n")
    mtom = (b"--B\r\nContent-Type: application/xop+xml\r\n\r\n" +
            ENVELOPE.replace(b"KEY", b'<xop:Include href="cid:p1"/>') +
            b"\r\n--B\r\nContent-ID: <p1>\r\nContent-Length: 2\r\n\r\nk1\r\n--B--\r\n")
    soap = ENVELOPE.replace(b"KEY", b"ann")
    json = [(b"Content-Type", b"application/json")]
    api_bodies = [b'{"who": {"name": "ann"}}', b"", b"{", b"[]", b"5", b'"who"', b"null",
                  b'{"who": 5}', b'{"who": {"name": "\\ud800"}}', b'\xef\xbb\xbf{}',
                  b"[" * rng.randint(1, 4000) + b"]" * rng.randint(0, 2),
                  b'{"who": ' * rng.randint(1, 400)]
    return [
        request(b"GET", b"/default.htm", host),
        request(b"GET", b"/hello.htm?name=%3Cb%3E&a=1&a=2", host + [(b"Connection", b"close")]),
        request(b"GET", b"/admin.htm", host + [(b"Authorization", AUTH)]),
        request(b"GET", b"/contacts.htm", host + [(b"If-Modified-Since",
                                                   b"Sat, 01 Jan 2000 00:00:00 GMT")]),
        request(b"GET", b"/tarvo_info", host + [(b"Authorization", AUTH)]),
        request(b"GET", b"/api/qarso2/get_app_info", host + [(b"Authorization", AUTH)]),
        request(b"GET", b"/services/contacts_service?wsdl", host),
        with_length(b"POST", b"/hello.htm", host + [
            (b"Content-Type", b"application/x-www-form-urlencoded")], form),
        with_length(b"POST", b"/upload.htm", host + [
            (b"Content-Type", b"multipart/form-data; boundary=F")], multipart),
        request(b"POST", b"/hello.htm", host + [
            (b"Content-Type", b"application/x-www-form-urlencoded"),
            (b"Transfer-Encoding", b"chunked")], chunked(form, rng)),
        with_length(b"POST", b"/services/contacts_service", host + [
            (b"Content-Type", b'multipart/related; boundary="B"; type="application/xop+xml"')],
            mtom),
        with_length(b"POST", b"/services/contacts_service", host + [
            (b"Content-Type", b"application/soap+xml; charset=utf-8")], soap),
        request(b"GET", b"/default.htm", host + [(b"Connection", b"keep-alive")]) +
        request(b"GET", b"/hello.htm?name=second", host),
        with_length(b"POST", b"/myapi/Hello", host + json, rng.choice(api_bodies)),
        with_length(b"POST", b"/myapi/Hello", host + json + [(b"Authorization", AUTH)],
                    rng.choice(api_bodies)),
        with_length(b"POST", b"/myapi/Nope", host + json, b"{}"),
        request(b"POST", b"/myapi/Hello", host + json + [(b"Transfer-Encoding", b"chunked")],
                chunked(rng.choice(api_bodies), rng)),
    ]


HEADER_LINES = [
    b"Content-Length: 99999999999999", b"Content-Length: -1", b"Content-Length: 0x10",
    b"Content-Length: 5", b"Content-Length : 5", b"Transfer-Encoding: chunked",
    b"Transfer-Encoding: gzip, chunked", b"Transfer-Encoding:  chunked ", b"Host: a/b?c",
    b"Host: [::1]:80", b"Host: ", b"Content-Encoding: deflate", b"Connection: keep-alive",
    b"Authorization: NTLM TlRMTVNTUAABAAAA", b"Authorization: Basic !!!!", b"Cookie: s=1",
    b"X-Qarso-Client: Web client", b"Content-Type: multipart/related; boundary=",
    b"Content-Type: multipart/form-data; boundary=\"F", b"If-Modified-Since: junk",
    b" folded continuation", b"Expect: 100-continue", b"Range: bytes=0-",
]
TOKENS = [b"%", b"%2F", b"%5C", b"%00", b"%u0041", b"%uD800", b"%2e%2e/", b"../", b"//", b"\\",
          b"\r\n", b"\n", b"\r", b"\x00", b"\xff", b";", b"=", b"&", b"?", b"#", b":",
          b"--F\r\n", b"--B\r\n", b"--F--", b"Content-Length: 7\r\n", b"cid:", b"<", b">",
          b"ffffffffffffffffff\r\n", b"0\r\n\r\n", b"\"", b" ", b"\t"]
NUMBERS = [b"0", b"-1", b"18446744073709551616", b"99999999999999", b"4294967296", b"1e9",
           b"0x7fffffff", b"007"]


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        choice = rng.randrange(9)
        at = rng.randrange(len(data) + 1)
        if choice == 0 and data:  # flip bits
            i = rng.randrange(len(data))
            data[i] ^= 1 << rng.randrange(8)
        elif choice == 1:  # insert a token
            data[at:at] = rng.choice(TOKENS)
        elif choice == 2 and data:  # delete a range
            data[at:at + rng.randint(1, 16)] = b""
        elif choice == 3 and data:  # repeat a range
            piece = data[at:at + rng.randint(1, 64)]
            data[at:at] = piece * rng.randint(1, 20)
        elif choice == 4:  # a header line after the request line
            line_end = data.find(b"\r\n")
            if line_end >= 0:
                data[line_end + 2:line_end + 2] = rng.choice(HEADER_LINES) + b"\r\n"
        elif choice == 5:  # replace a number
            digits = [i for i, c in enumerate(data) if 48 <= c <= 57]
            if digits:
                i = rng.choice(digits)
                j = i
                while j < len(data) and 48 <= data[j] <= 57:
                    j += 1
                data[i:j] = rng.choice(NUMBERS)
        elif choice == 6 and data:  # truncate
            del data[rng.randrange(len(data)):]
        elif choice == 7:  # random bytes
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 32)))
        else:  # lower or upper case a stretch
            piece = bytes(data[at:at + 12])
            data[at:at + 12] = piece.upper() if rng.random() < 0.5 else piece.lower()
    return bytes(data)


def split_request(data):
    """The request line's method and target, the header lines and the body
    of a seed with one request and a Content-Length (None otherwise)."""
    head_end = data.find(b"\r\n\r\n")
    if head_end < 0:
        return None
    lines = data[:head_end].split(b"\r\n")
    parts = lines[0].split(b" ")
    if len(parts) != 3:
        return None
    headers = [line for line in lines[1:] if not line.lower().startswith(b"content-length:")]
    if len(headers) + 1 == len(lines) and data[head_end + 4:]:
        return None  # a chunked or pipelined body keeps its framing whole
    return parts[0], parts[1], headers, data[head_end + 4:]


def mutate_target_and_body(data, rng):
    parts = split_request(data)
    if parts is None:
        return mutate(data, rng)
    method, target, headers, body = parts
    if rng.random() < 0.7:
        target = mutate(target, rng)
        # The framing stays valid: no blank or line break in the target.
        for byte in (b" ", b"\r", b"\n", b"\t"):
            target = target.replace(byte, b"%20")
        target = target or b"/"
    if rng.random() < 0.8:
        body = mutate(body, rng)
    head = method + b" " + target + b" HTTP/1.1\r\n"
    for line in headers + [b"Content-Length: %d" % len(body)]:
        head += line + b"\r\n"
    return head + b"\r\n" + body


def main():
    program_dir, samples_dir = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else int(time.time())
    mode = sys.argv[5] if len(sys.argv) > 5 else "whole"
    if mode not in ("whole", "target-body"):
        sys.exit("mode: whole or target-body")
    change = mutate_target_and_body if mode == "target-body" else mutate
    print("seed", seed, "count", count, "mode", mode, flush=True)
    server = SampleServer(program_dir, samples_dir, ["USE-KEEP-ALIVE: 1", "MAX-REQ-SIZE: 1000000"])
    failures = []
    started = time.time()
    try:
        server.start()
        rng = random.Random(seed)
        batches = []
        for _ in range(count):
            batches.append(change(rng.choice(seeds(rng)), rng))
        answered = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            for start in range(0, count, 250):
                replies = list(pool.map(lambda data: exchange(server.port, data, timeout=60),
                                        batches[start:start + 250]))
                answered += sum(1 for reply in replies if reply)
                if not server.alive():
                    failures.append("the server ended after request %d" % start)
                    break
                if status_of(get(server.port, b"/default.htm")) != 200:
                    failures.append("no 200 for /default.htm after request %d" % (start + 250))
                    break
        print("sent", count, "answered", answered, "in %.0f s" % (time.time() - started))
        rc = server.stop()
        if rc != 0:
            failures.append("SIGTERM stopped the server with %r" % rc)
        if server.sanitizer_reports():
            failures.append("sanitizer reports:\n" + server.output()[-6000:])
    finally:
        server.stop()
    for failure in failures:
        print("FAIL (seed %d):" % seed, failure)
    if failures:
        print("work folder kept:", server.work)
        sys.exit(1)
    server.remove()
    print("ok")


if __name__ == "__main__":
    main()
