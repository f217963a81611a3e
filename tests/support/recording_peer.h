// A raw HTTP peer for program tests (python3 <script> <port> <log>): it
// writes the head of every request it receives to the log, each followed
// by "=====", and answers 200 "ok"; a request to a path starting with
// "/ask-" that brings no Authorization is answered 401 with a Basic
// challenge, so that a client offers the credentials it holds.
#pragma once

inline constexpr const char kRecordingPeer[] = R"(import socket, sys
port, log = int(sys.argv[1]), sys.argv[2]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', port))
server.listen(16)
while True:
    conn, _ = server.accept()
    conn.settimeout(60)
    data = b''
    try:
        while b'\r\n\r\n' not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    with open(log, 'ab') as f:
        f.write(data + b'=====\n')
    ask = data.startswith(b'GET /ask-') and b'\r\nAuthorization:' not in data
    try:
        if ask:
            conn.sendall(b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="r"\r\n'
                         b'Content-Length: 0\r\nConnection: close\r\n\r\n')
        else:
            conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok')
    except OSError:
        pass
    conn.close()
)";
