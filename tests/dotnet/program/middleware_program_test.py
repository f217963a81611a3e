"""The program in middleware mode ("DOTNETCORE-TARVO" empty) on a copy of the
sample: its start-up script hands the hosted web host to the server, which
then serves every request through it, for the main application and the
tenant acme by their host names; curl and a WebSocket client talk to the
host, and SIGTERM stops it while a page runs. A second server answers a
row of each class of the client API, desktop protocol and JSON API for
each kind of caller as the listener does.

usage: middleware_program_test.py BIN_DIR SAMPLES_DIR
Exits 77 (skipped) without the built assemblies, an installed runtime with
its ASP.NET Core framework or python3-websockets; 1 instead when
TARVO_REQUIRE_DOTNET=1.
"""
import asyncio
import base64
import glob
import http.client
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                "program"))
from dotnet_program_test import MARKER, SANITIZER_MARKERS, missing  # noqa: E402
from tarvo_sample import SampleServer  # noqa: E402

CANCEL = "CancelZqTARVOMiddleware"
DRAIN = "DrainZqTARVOMiddleware"
TENANT = "acme.ex.com"

START_SCRIPT = """
function OnModuleStart() {
  RegisterTenantApplication('acme', '%s', '%s/data');
  var host = DotNetCoreHost().GetAssembly('Kavro.TARVO').CreateClassObject('Kavro.TARVO.Middleware');
  host.Port = %d;
  host.Address = '127.0.0.1';
  SetGlobalTARVOMiddlewareObject(host);
}
"""

# Whose application (by its web folder) and zone serve a call.
WHERE = "AppWebDirPath + '|' + (CurRestrictedZoneID === undefined ? 'none' : CurRestrictedZoneID)"

# A service method for WebSocket events: the managed context comes first.
SERVICE_METHODS = """
    <METHOD NAME="Ping">
      <PARAM NAME="ctx" TYPE="variant"/>
    </METHOD>
    <METHOD NAME="Refuse">
      <PARAM NAME="ctx" TYPE="variant"/>
    </METHOD>
    <METHOD NAME="close">
      <PARAM NAME="ctx" TYPE="variant"/>
    </METHOD>
    <METHOD NAME="Where">
      <PARAM NAME="ctx" TYPE="variant"/>
    </METHOD>
"""
SERVICE_CODE = """
function Ping(ctx) { ctx.Send('pong ' + ctx.Path + ' ' + ctx.IsWebSocket); return true; }
function Refuse(ctx) { return false; }
function close(ctx) { LogEvent('tarvo', 'socket closed ' + ctx.Path); return true; }
function Where(ctx) { ctx.Send(%s); return true; }
""" % WHERE

PAGES = {
    "context.htm": "<% var c = Request.MiddlewareContext; Response.Write('ctx=' + c.Method + ' ' + "
                   "c.Path + ' [' + c.Login + '] ' + c.LoginConfirmed); %>",
    "post.htm": "<% Response.Write('body=' + Request.Form.a); %>",
    "broken.htm": "<% NoSuchFunction(); %>",
    # Whose application and zone serve a request.
    "who.htm": "<% Response.Write(" + WHERE + "); %>",
    "slow.htm": "<% Sleep(1000); Response.Write('slow'); %>",
}

SOAP12_FAILING = ('<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope">'
                  '<soap:Body><NoSuchOperation/></soap:Body></soap:Envelope>')


def web_framework():
    roots = [os.environ["DOTNET_ROOT"]] if os.environ.get("DOTNET_ROOT") else []
    dotnet = shutil.which("dotnet")
    if dotnet:
        roots.append(os.path.dirname(os.path.realpath(dotnet)))
    roots += ["/usr/share/dotnet", "/usr/lib/dotnet"]
    return any(glob.glob(os.path.join(r, "shared", "Microsoft.AspNetCore.App", "10.*",
                                      "Microsoft.AspNetCore.dll")) for r in roots)


def why_skipped(bin_dir):
    why = missing(bin_dir)
    if why:
        return why
    if not os.path.isfile(os.path.join(bin_dir, "dotnetcore", "core", "Kavro.TARVO.dll")):
        return "no built web host assembly"
    if not web_framework():
        return "no installed ASP.NET Core framework"
    try:
        import websockets  # noqa: F401
    except ImportError:
        return "python3-websockets is not installed"
    if shutil.which("curl") is None:
        return "no curl"
    return None


def curl(port, path, *options):
    """Status line, headers and body of one request as text."""
    done = subprocess.run(["curl", "-s", "-i", "--max-time", "30", "--path-as-is", *options,
                           "http://127.0.0.1:%d%s" % (port, path)],
                          capture_output=True, timeout=60)
    return done.stdout.decode("utf-8", "replace")


def status(reply):
    first = reply.split("\r\n", 1)[0].split(" ")
    return int(first[1]) if len(first) > 1 and first[1].isdigit() else 0


def header(reply, name):
    head = reply.split("\r\n\r\n", 1)[0]
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def body(reply):
    return reply.split("\r\n\r\n", 1)[-1]


# Who may send a WebSocket event: anyone, whatever the zone or login.
SOCKET_CALLERS = [
    ("anonymous", {}),
    ("anonymous in an open zone", {"X-Qarso-Restricted-Zone": "kiosk"}),
    ("login in a zone without methods", {"Authorization": "Basic YWRtaW46c2FtcGxl",
                                         "X-Qarso-Restricted-Zone": "partner"}),
    ("login", {"Authorization": "Basic YWRtaW46c2FtcGxl"}),
    ("administrator", {"Authorization": "Basic cm9vdDpyb290cHc="}),
]

# The client protocols' gates through the host, as on the listener: a row
# of each class of each table, called by each kind of caller with
# arguments that name nothing it could act on. The callers: the sample's
# zones kiosk (open) and partner (a login's), its login admin, the server
# administrator root, and the tenant acme's own login on the tenant's host.
GATE_CALLERS = [("", "", ""), ("", "kiosk", ""), ("admin:sample", "partner", ""),
                ("admin:sample", "", ""), ("root:rootpw", "", ""), ("owner:acmepw", "", TENANT)]
# Per class: "pass" (the handler answered), "401", "403" or "zone" ("Not
# allowed in restricted zone"), one per caller above.
GATE_EXPECTED = {
    "anyone": ["pass", "pass", "pass", "pass", "pass", "pass"],
    "login": ["401", "zone", "zone", "pass", "pass", "pass"],
    "zone login": ["401", "401", "pass", "pass", "pass", "pass"],
    "zone open": ["401", "pass", "pass", "pass", "pass", "pass"],
    "administrator": ["401", "zone", "zone", "403", "pass", "403"],
}
GATE_ROWS = [
    ("client API", "GetDoc", "zone open"),
    ("client API", "PutDoc", "login"),
    ("client API", "CallMethodAsync", "zone login"),
    ("desktop protocol", "GetUrl", "login"),
    ("desktop protocol", "Eval", "administrator"),
    ("JSON API", "get_image", "anyone"),
    ("JSON API", "get_form", "zone open"),
]


def gate_answer(port, table, name, login, zone, tenant):
    """How the gate answered one row called by one caller."""
    method, data = "POST", b""
    if table == "client API":
        path = "/api/qarso/" + name
    elif table == "desktop protocol":
        path, data = "/tarvo", ("Action: " + name + "\r\n\r\n").encode()
    else:
        method, data, path = "GET", None, "/api/qarso2/" + name
    headers = {"Content-Type": "text/xml; charset=utf-8",
               "Host": "%s:%d" % (tenant or "127.0.0.1", port)}
    if login:
        headers["Authorization"] = "Basic " + base64.b64encode(login.encode()).decode()
    if zone:
        headers["X-Qarso-Restricted-Zone"] = zone
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    try:
        conn.request(method, path, body=data, headers=headers)
        reply = conn.getresponse()
        code, text = reply.status, reply.read()
    finally:
        conn.close()
    if code in (401, 403):
        return str(code)
    return "zone" if b"Not allowed in restricted zone" in text else "pass"


def gate_mismatches(port):
    """Each row and caller whose answer differs from its class's line."""
    wrong = []
    for table, name, access in GATE_ROWS:
        for caller, expected in zip(GATE_CALLERS, GATE_EXPECTED[access]):
            got = gate_answer(port, table, name, *caller)
            if got != expected:
                wrong.append("%s %s (%s) as %s: %s, expected %s" %
                             (table, name, access, caller, got, expected))
    return wrong


def gates_through_the_host(bin_dir, samples_dir):
    """The gate calls on a server of their own, whose failures carry their
    text (the zone's refusal is told from a handler's argument error by
    it): the mismatches, the exit status and the output."""
    server = HostServer(bin_dir, samples_dir,
                        extra_settings=["DOTNETCORE-TARVO:", "ALLOW-HTTP-DEVELOPER-OUTPUT: 1",
                                        "MULTI-TENANT: 1", "TENANT-BASE-DOMAIN: ex.com",
                                        "LDS-ADMIN-LOGIN: root", "LDS-ADMIN-PASSWORD: rootpw"])
    try:
        prepare(server)
        server.start()
        wrong = gate_mismatches(server.port)
    except Exception as e:  # noqa: BLE001 - reported with the server's output
        wrong = ["%s: %s" % (type(e).__name__, e)]
    finally:
        rc = server.stop() if server.alive() else None
        output = server.output()
        shutil.rmtree(server.work, ignore_errors=True)
    return wrong, rc, output


async def socket_talk(port):
    """Ping twice as each caller, then close; then sockets whose first
    event fails."""
    import websockets
    url = "ws://127.0.0.1:%d/services/contacts_service" % port
    pongs = {}
    for caller, headers in SOCKET_CALLERS:
        async with websockets.connect(url, open_timeout=30, extra_headers=headers) as ws:
            await ws.send("Ping")
            first = await asyncio.wait_for(ws.recv(), 30)
            await ws.send("Ping")
            pongs[caller] = (first, await asyncio.wait_for(ws.recv(), 30))
    # A first event answering false, or naming no method, refuses the socket.
    refused = []
    for event in ("Refuse", "Nope"):
        async with websockets.connect(url, open_timeout=30) as ws:
            await ws.send(event)
            try:
                await asyncio.wait_for(ws.recv(), 30)
                refused.append("open")
            except websockets.ConnectionClosed:
                refused.append("closed")
    return pongs, refused


class HostServer(SampleServer):
    """The sample behind the web host. The host drops a connection whose
    client half-closed it, as the shared start probe does: curl waits
    here instead."""

    def start(self):
        out = open(self.out_path, "ab")
        self.process = subprocess.Popen([self.program, "-ini=" + self.ini, "/u"],
                                        stdout=out, stderr=subprocess.STDOUT)
        deadline = time.time() + 120
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("the server ended at start-up with %d:\n%s" %
                                     (self.process.returncode, self.output()[-3000:]))
            if status(curl(self.port, "/default.htm")) == 200:
                return
            time.sleep(0.2)
        raise AssertionError("the server did not answer within 120 s")


def prepare(server):
    """The sample with the service methods, and a copy of it as the tenant
    acme, which has a zone of its own; the main application starts the
    host."""
    contacts = os.path.join(server.root, "app", "contacts")
    xmd = os.path.join(contacts, "contacts_service.xmd")
    with open(xmd) as f:
        text = f.read()
    with open(xmd, "w") as f:
        f.write(text.replace("  </contacts_service>", SERVICE_METHODS + "  </contacts_service>"))
    with open(os.path.join(contacts, "contacts_service.js"), "a") as f:
        f.write(SERVICE_CODE)
    acme = os.path.join(server.work, "acme")
    os.makedirs(os.path.join(acme, "data"))
    shutil.copytree(os.path.join(server.root, "app"), os.path.join(acme, "app"))
    shutil.copytree(os.path.join(server.root, "web"), os.path.join(acme, "web"))
    module = os.path.join(acme, "app", "contacts", "contacts_module.js")
    with open(module) as f:
        text = f.read()
    with open(module, "w") as f:
        f.write(text.replace("RegisterAppRestrictedZone('partner'",
                             "RegisterAppRestrictedZone('acmezone', {AllowAnonymousAccess: true});\n"
                             "  RegisterAppRestrictedZone('partner'"))
    with open(os.path.join(acme, "Tarvo.ini"), "w") as f:
        f.write("WEB-DIR: {0}/web\nAPPLICATION-MODULE: contacts\nDB-DIR: app {0}/app/app\n"
                "DB-DIR: contacts {0}/app/contacts\nDB-DIR: data {0}/data\n"
                "SAMPLE-LOGIN: owner\nSAMPLE-PASSWORD: acmepw\n".format(acme))
    with open(os.path.join(contacts, "contacts_module.js"), "a") as f:
        f.write(START_SCRIPT % (acme, acme, server.port))
    return os.path.join(server.root, "web"), os.path.join(acme, "web")


def who_on_one_connection(port):
    """who.htm for the main host, the tenant in its zone, and the main host
    again, on one kept connection: the answers and whether the connection
    stayed the same."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    answers, sockets = [], set()
    try:
        for host, headers in (("127.0.0.1:%d" % port, {}),
                              ("%s:%d" % (TENANT, port), {"X-Qarso-Restricted-Zone": "acmezone"}),
                              ("127.0.0.1:%d" % port, {})):
            conn.request("GET", "/who.htm", headers=dict(headers, Host=host))
            reply = conn.getresponse()
            answers.append((reply.status, reply.read().decode("utf-8", "replace")))
            sockets.add(conn.sock.getsockname() if conn.sock else None)
    finally:
        conn.close()
    return answers, len(sockets) == 1


async def tenant_socket(port):
    """Two events on a socket the tenant's zone opened, each on a thread of
    its own."""
    import websockets
    url = "ws://%s:%d/services/contacts_service" % (TENANT, port)
    async with websockets.connect(url, host="127.0.0.1", port=port, open_timeout=30,
                                  extra_headers={"X-Qarso-Restricted-Zone": "acmezone"}) as ws:
        answers = []
        try:
            for _ in range(2):
                await ws.send("Where")
                answers.append(await asyncio.wait_for(ws.recv(), 30))
        except websockets.ConnectionClosed as e:
            answers.append("closed: %s" % e)
        return answers


def stop_while_serving(server):
    """SIGTERM while a slow page runs; a request once the host drains.
    Answers that request's reply and the exit status."""
    slow = threading.Thread(target=curl, args=(server.port, "/slow.htm"))
    slow.start()
    time.sleep(0.3)  # lets the slow page begin; nothing below depends on it
    process, server.process = server.process, None
    process.send_signal(signal.SIGTERM)
    late = None
    deadline = time.time() + 60
    while late is None and process.poll() is None and time.time() < deadline:
        if DRAIN in server.output():
            late = curl(server.port, "/default.htm")
        else:
            time.sleep(0.05)
    try:
        rc = process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        rc = None
    slow.join()
    return late, rc


def main():
    bin_dir, samples_dir = sys.argv[1:3]
    why = why_skipped(bin_dir)
    if why:
        print("hosted web host: " + why)
        return 1 if os.environ.get("TARVO_REQUIRE_DOTNET") == "1" else 77
    failures = []

    def check(ok, what, detail=""):
        if not ok:
            failures.append("%s:\n%s" % (what, str(detail)[-2000:]))

    server = HostServer(bin_dir, samples_dir, extra_pages=PAGES,
                          extra_settings=["DOTNETCORE-DEBUG: 1", "DOTNETCORE-TARVO:",
                                          "DOTNETCORE-TARVO-DEBUG: 1",
                                          "MAX-REQ-SIZE: 65536",
                                          "DOTNETCORE-TARVO-WRITE-STATIC-CONTENT: 1",
                                          "MULTI-TENANT: 1", "TENANT-BASE-DOMAIN: ex.com",
                                          "LDS-ADMIN-LOGIN: root", "LDS-ADMIN-PASSWORD: rootpw"])
    rc = late = None
    try:
        main_web, acme_web = prepare(server)
        server.start()
        port = server.port

        # Each request of a kept connection is served by its host's
        # application, a tenant's zone header naming the tenant's zone.
        answers, kept = who_on_one_connection(port)
        check(kept and answers == [(200, main_web + "|none"), (200, acme_web + "|acmezone"),
                                   (200, main_web + "|none")],
              "two hosts on one kept connection", answers)
        where = asyncio.run(tenant_socket(port))
        check(where == [acme_web + "|acmezone"] * 2, "later events of a tenant's socket", where)

        reply = curl(port, "/default.htm")
        check(status(reply) == 200 and header(reply, "Server") == "QARSO", "a page", reply)

        # Static files go out through the host (the write-static switch).
        with open(os.path.join(server.root, "web", "sample.css"), encoding="utf-8") as f:
            css = f.read()
        reply = curl(port, "/sample.css")
        check(status(reply) == 200 and body(reply) == css, "a static file sent by the host", reply)

        reply = curl(port, "/broken.htm")
        check(status(reply) == 500 and "Internal Server Error" in body(reply) and
              "NoSuchFunction" not in reply, "a failing page without developer output", reply)

        reply = curl(port, "/post.htm", "-H", "Content-Encoding: deflate", "--data", "a=1")
        check(status(reply) == 500, "a deflate body", reply)

        reply = curl(port, "/a:b.htm")
        check(status(reply) == 400, "a ':' in the path", reply)

        reply = curl(port, "/context.htm")
        check(status(reply) == 200 and "ctx=GET /context.htm [] false" in body(reply),
              "the managed context", reply)
        # A Basic header names the login to the host, unconfirmed: the page
        # checks no password.
        reply = curl(port, "/context.htm", "-u", "admin:sample")
        check("ctx=GET /context.htm [admin] false" in body(reply), "the login the host learns", reply)

        reply = curl(port, "/post.htm", "--data", "a=posted")
        check(status(reply) == 200 and "body=posted" in body(reply), "a POST body", reply)

        reply = curl(port, "/api/qarso2/get_form")
        check('"status":"error"' in body(reply) and header(reply, "X-Error-Msg") is None,
              "a failing JSON request", reply)

        reply = curl(port, "/services/contacts_service", "-H",
                     "Content-Type: application/soap+xml; charset=utf-8", "--data-binary",
                     SOAP12_FAILING)
        check(status(reply) == 500 and
              header(reply, "Content-Type") == "application/soap+xml; charset=utf-8" and
              body(reply).startswith("<Fault>"), "a failing SOAP 1.2 request", reply)

        reply = curl(port, "/post.htm", "--data-binary", "a=" + "x" * 70000)
        check(status(reply) == 413, "a body above MAX-REQ-SIZE", reply)

        pongs, refused = asyncio.run(socket_talk(port))
        pong = "pong /services/contacts_service true"
        for caller, _ in SOCKET_CALLERS:
            check(pongs.get(caller) == (pong, pong), "WebSocket events as " + caller, pongs)
        check(refused == ["closed", "closed"], "a refused socket stays open", refused)

        late, rc = stop_while_serving(server)
    except Exception as e:  # noqa: BLE001 - every failure is reported with the server's output
        failures.append("%s: %s\n%s" % (type(e).__name__, e, server.output()[-3000:]))
    finally:
        rc = server.stop() if server.alive() else rc
        output, logs = server.output(), server.logs()
        shutil.rmtree(server.work, ignore_errors=True)

    check(rc == 0, "the stop ended with %s" % rc, output[-3000:])
    check(DRAIN in output and (late is None or status(late) == 0),
          "a request once the host drains", late)
    check(CANCEL in output and MARKER in output, "the stop's managed calls", output[-3000:])
    check("socket closed /services/contacts_service" in logs, "the socket's close event", logs[-3000:])
    check("No such method: Nope" in logs, "an unknown event is not logged", logs[-3000:])
    check(not any(m in output for m in SANITIZER_MARKERS), "sanitizer reports", output[-3000:])

    wrong, gate_rc, gate_output = gates_through_the_host(bin_dir, samples_dir)
    check(not wrong, "the client protocols' gates through the host",
          "\n".join(wrong) + "\n" + gate_output[-2000:])
    check(gate_rc == 0 and not any(m in gate_output for m in SANITIZER_MARKERS),
          "the gate server's stop ended with %s" % gate_rc, gate_output[-3000:])

    for failure in failures:
        print("FAIL: " + failure)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
