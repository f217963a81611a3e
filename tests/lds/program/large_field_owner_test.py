#!/usr/bin/python3
"""Large fields belong to the document they were stored under, through the
real program on one storage: a login that may read a document but not write
it takes the id of its large field and names it in a contact of its own (the
data service's PutDoc, the client API's PutDoc, the desktop protocol's
PutUrl), then stores, deletes and loads the field through that contact (data
service and client API); a second session does the same with the field of a
document another session holds locked. Every road refuses; the owner's own
roads keep working; after a restart the attacked documents and their fields
read as they were stored.

    large_field_owner_test.py <program folder> <samples folder> files|block|postgres

"files" keeps the contacts as XML files, "block" in the type's block file,
"postgres" in a PostgreSQL database of the server that scripts/test.sh starts
(TARVO_PG_HOST, TARVO_PG_PORT, TARVO_PG_USER, TARVO_PG_PASSWORD; without
those it exits with 77, skipped).
"""
import base64
import os
import re
import shutil
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                "program"))
import tarvo_sample  # noqa: E402

SKIPPED = 77
NS = "http://schemas.xmlsoap.org/soap/envelope/"
FORM = "x-app://contacts/contact.xmd"
LOGINS = {"admin": "admin:sample", "bob": "bob:bobpw", "root": "root:rootpw"}
PG_DATABASE = "tarvo_field_owner"


class Client:
    def __init__(self, base):
        self.base = base

    def post(self, path, body, login, content_type):
        request = urllib.request.Request(self.base + path, data=body, method="POST")
        request.add_header("Content-Type", content_type)
        request.add_header("Authorization",
                           "Basic " + base64.b64encode(LOGINS[login].encode()).decode())
        try:
            with urllib.request.urlopen(request, timeout=120) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def get(self, path):
        try:
            with urllib.request.urlopen(self.base + path, timeout=120) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def soap(self, login, operation, params):
        inner = "".join(f"<{k}>{v}</{k}>" for k, v in params)
        body = (f'<soap:Envelope xmlns:soap="{NS}"><soap:Body><{operation}>{inner}'
                f"</{operation}></soap:Body></soap:Envelope>").encode()
        status, data = self.post("/services/LdsService", body, login, "text/xml; charset=utf-8")
        return status, data.decode(errors="replace")

    def mtom(self, login, operation, params, data):
        boundary = "owner-boundary"
        inner = "".join(f"<{k}>{v}</{k}>" for k, v in params)
        root = (f'<soap:Envelope xmlns:soap="{NS}"><soap:Body><{operation}>{inner}'
                f'<Data><xop:Include xmlns:xop="http://www.w3.org/2004/08/xop/include" '
                f'href="cid:data@lds"/></Data></{operation}></soap:Body></soap:Envelope>')
        body = (f"--{boundary}\r\nContent-Type: application/xop+xml; type=text/xml\r\n"
                f"Content-ID: <root@lds>\r\n\r\n{root}\r\n"
                f"--{boundary}\r\nContent-Type: application/octet-stream\r\n"
                f"Content-ID: <data@lds>\r\n\r\n").encode() + data + (
                f"\r\n--{boundary}--\r\n").encode()
        status, reply = self.post(
            "/services/LdsService", body, login,
            f'multipart/related; boundary="{boundary}"; type="application/xop+xml"; '
            'start="<root@lds>"; start-info="text/xml"')
        return status, reply.decode(errors="replace")

    def load_field(self, login, doc_url, field_id, session=None):
        params = [("DocUrl", doc_url), ("FieldID", field_id), ("ContentType", "text/plain"),
                  ("Size", "0"), ("UseMultipartResponse", "false")]
        if session:
            params.insert(0, ("SessionID", session))
        inner = "".join(f"<{k}>{v}</{k}>" for k, v in params)
        return self.post("/services/LdsService",
                         (f'<soap:Envelope xmlns:soap="{NS}"><soap:Body><LoadLargeField>{inner}'
                          "</LoadLargeField></soap:Body></soap:Envelope>").encode(), login,
                         "text/xml; charset=utf-8")


def field(text, name):
    found = re.search(f"<{name}>(.*?)</{name}>", text, re.S)
    return found.group(1) if found else None


def hex_id(value):
    return "0x%016X" % (int(value) & 0xFFFFFFFFFFFFFFFF)


def contact(doc_id, key, field_id, size):
    return (f'<contact QARSO-FORM="{FORM}"><id>{doc_id}</id><key>{key}</key>'
            f'<notes EXT-OBJECT-ID="{hex_id(field_id)}" SIZE="{size}"/></contact>').encode()


def fail(message):
    raise AssertionError(message)


def expect(what, got, wanted):
    print(what, got)
    if got != wanted:
        fail(f"{what}: {got!r}, expected {wanted!r}")


def store_contact(client, login, doc_id, text):
    """A contact whose notes are a large field; its URL and field id."""
    url = f"x-db-obj://data/contact/{doc_id}.xml"
    status, reply = client.mtom(login, "PutLargeField", [("DocUrl", url), ("FieldID", "0"),
                                                         ("ContentType", "text/plain")],
                                text.encode())
    field_id = field(reply, "NewFieldID")
    if status != 200 or not field_id:
        fail(f"storing the field of {url}: {status} {reply[-500:]}")
    status, reply = client.mtom(login, "PutDoc", [("Url", url)],
                                contact(doc_id, text, field_id, len(text)))
    if status != 200:
        fail(f"storing {url}: {status} {reply[-500:]}")
    return url, field_id


def new_contact(client, login, text):
    status, reply = client.soap(login, "CreateDoc", [("ObjectTypeID", "contact"),
                                                     ("AssignID", "true")])
    if status != 200:
        fail(f"CreateDoc: {status} {reply[-500:]}")
    return store_contact(client, login, field(reply, "id"), text)


def store_on_every_road(client, url, document):
    """bob's store of the document by the data service's PutDoc, the client
    API's PutDoc and the desktop protocol's PutUrl: their statuses."""
    status, _ = client.mtom("bob", "PutDoc", [("Url", url)], document)
    statuses = [status]
    status, _ = client.post(f"/api/qarso/PutDoc?DocUrl={url}", document, "bob", "text/xml")
    statuses.append(status)
    status, _ = client.post("/tarvo", f"Action: PutUrl\r\nUrl: {url}\r\n\r\n".encode() + document,
                            "bob", "text/plain")
    return statuses + [status]


def snapshot(client, documents):
    """What the owner reads of each document and its field."""
    seen = {}
    for name, (url, field_id) in sorted(documents.items()):
        status, reply = client.soap("root", "LoadDoc", [("Url", url)])
        loaded = client.load_field("root", url, field_id)
        seen[name] = (status, reply, loaded)
    return seen


def attack(client):
    """Every road of the attack; the documents attacked, by name."""
    a_url, a_field = new_contact(client, "admin", "A-notes")
    b_url, b_field = new_contact(client, "admin", "B-notes")
    w_url, w_field = store_contact(client, "root", "0x000000000000BEEF", "W-notes")
    c_url, c_field = new_contact(client, "bob", "C-notes")
    c_id = c_url.rsplit("/", 1)[1][:-4]

    # bob may read W: its field id is in what he reads where the storage
    # keeps the reference (SQL storage answers the value in its place).
    status, reply = client.soap("bob", "LoadDoc", [("Url", w_url)])
    named = re.search(r"EXT-OBJECT-ID=(?:\"|&quot;)(0x[0-9A-F]{16})", reply)
    expect("bob reads w", (status, named.group(1) if named else hex_id(w_field)),
           (200, hex_id(w_field)))

    # His own contact naming it, on every road that stores a document.
    expect("stores naming w's field",
           store_on_every_road(client, c_url, contact(c_id, "C-notes", w_field, 7)),
           [403, 403, 403])

    # The field through his contact.
    params = [("DocUrl", c_url), ("FieldID", w_field), ("ContentType", "text/plain")]
    status, reply = client.mtom("bob", "PutLargeField", params, b"PWNED")
    expect("lds PutLargeField of w's field", status, 403)
    status, reply = client.soap("bob", "DeleteLargeField", params[:-1])
    expect("lds DeleteLargeField of w's field", status, 403)
    status, data = client.load_field("bob", c_url, w_field)
    expect("lds LoadLargeField of w's field", (status, b"W-notes" in data), (500, False))
    status, data = client.post(f"/api/qarso/GetLargeField?DocUrl={c_url}&FieldID="
                               f"{hex_id(w_field)}&Size=0", None, "bob", "text/plain")
    expect("api GetLargeField of w's field", (status, b"W-notes" in data), (500, False))
    status, _ = client.post(f"/api/qarso/PutLargeField?DocUrl={c_url}&FieldID="
                            f"{int(w_field) & 0xFFFFFFFFFFFFFFFF}&ContentType=text/plain",
                            b"PWNED", "bob", "text/plain")
    expect("api PutLargeField of w's field", status, 403)

    # A document that another session holds locked, through a document the
    # second session may write.
    status, reply = client.soap("admin", "OpenSession", [])
    locker = field(reply, "SessionID")
    status, reply = client.soap("admin", "LoadDoc", [("SessionID", locker), ("Url", b_url),
                                                     ("TryLock", "true")])
    expect("lock b", (status, field(reply, "LockFailed")), (200, None))
    status, reply = client.soap("admin", "OpenSession", [])
    other = field(reply, "SessionID")
    a_id = a_url.rsplit("/", 1)[1][:-4]
    status, reply = client.mtom("admin", "PutDoc", [("SessionID", other), ("Url", a_url)],
                                contact(a_id, "A-notes", b_field, 7))
    expect("lds PutDoc naming locked b's field", status, 403)
    params = [("SessionID", other), ("DocUrl", a_url), ("FieldID", b_field),
              ("ContentType", "text/plain")]
    status, reply = client.mtom("admin", "PutLargeField", params, b"PWNED")
    expect("lds PutLargeField of locked b's field", status, 403)
    status, reply = client.soap("admin", "DeleteLargeField", params[:-1])
    expect("lds DeleteLargeField of locked b's field", status, 403)

    # The owner's own roads.
    params = [("DocUrl", c_url), ("FieldID", c_field), ("ContentType", "text/plain")]
    status, reply = client.mtom("bob", "PutLargeField", params, b"C-again")
    expect("own PutLargeField", status, 200)
    expect("own stores", store_on_every_road(client, c_url, contact(c_id, "C-notes", c_field, 7)),
           [200, 200, 200])
    expect("own LoadLargeField", client.load_field("bob", c_url, c_field), (200, b"C-again"))
    # A page holds the contact open with its notes read; the deletion drops
    # that copy, so the page reads what is stored (where the storage keeps
    # the field apart from the document).
    page = f"/notes.htm?url={urllib.parse.quote(c_url)}"
    expect("page reads the notes", client.get(page), (200, b"[C-notes|C-again]"))
    status, reply = client.soap("bob", "DeleteLargeField", params[:-1])
    expect("own DeleteLargeField", status, 200)
    status, _ = client.load_field("bob", c_url, c_field)
    expect("own field deleted", status, 500)
    if named:
        status, data = client.get(page)
        print("page after the deletion", status, data[:80])
        if b"C-again" in data:
            fail("the page still reads the deleted field from a cached copy")
    expect("w's owner reads w's field", client.load_field("root", w_url, w_field),
           (200, b"W-notes"))
    return {"a": (a_url, a_field), "b": (b_url, b_field), "w": (w_url, w_field)}


def edit(path, old, new):
    with open(path) as f:
        text = f.read()
    if old not in text:
        fail(f"{path}: no {old!r}")
    with open(path, "w") as f:
        f.write(text.replace(old, new, 1))


def prepare_app(root, storage):
    """Contacts' notes kept as large fields, the login bob, and writes of
    the "BEEF" contact refused to everyone but the service's administrator."""
    contacts = os.path.join(root, "app", "contacts")
    form = os.path.join(contacts, "contact.xmd")
    edit(form, "<name ", '<notes TYPE="string" EXT-DATA="1" MAX-LEN="100000"/><name ')
    if storage == "files":
        edit(form, 'STORAGE-TYPE="xdb"', 'STORAGE-TYPE="xml-files"')
    app = os.path.join(contacts, "contacts_app.xmd")
    edit(app, "Login != ''", "Login == 'bob' &amp;&amp; Password == 'bobpw' ? "
         "'x-db-obj://data/contact/0x0000000000000002.xml' : Login != ''")
    edit(app, "</contacts_app>",
         "<METHOD NAME=\"OnCheckWriteAccess\" EXPR=\"Url.indexOf('BEEF') &gt;= 0 ? "
         "Cancel() : 0\"/></contacts_app>")


def psql(database, query):
    env = dict(os.environ, PGPASSWORD=os.environ["TARVO_PG_PASSWORD"])
    return subprocess.run(["psql", "-X", "-tA", "-v", "ON_ERROR_STOP=1",
                           "-h", os.environ["TARVO_PG_HOST"], "-p", os.environ["TARVO_PG_PORT"],
                           "-U", os.environ["TARVO_PG_USER"], "-d", database, "-c", query],
                          capture_output=True, text=True, env=env, check=True).stdout


def prepare_postgres(server, program_dir):
    """The documents of "data" in a database of the test's own: the program
    reads the storage document beside itself, so it runs from a folder of
    its own with the design folders the build puts beside it."""
    psql("postgres", f"DROP DATABASE IF EXISTS {PG_DATABASE} WITH (FORCE)")
    psql("postgres", f"CREATE DATABASE {PG_DATABASE}")
    bin_dir = os.path.join(server.work, "bin")
    os.makedirs(bin_dir)
    shutil.copy2(os.path.join(program_dir, "tarvo"), bin_dir)
    design = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src",
                          "server", "design")
    for name in os.listdir(design):
        shutil.copytree(os.path.join(program_dir, name), os.path.join(bin_dir, name))
    shutil.copy2(os.path.join(server.root, "app", "app", "qa_app_config.xmd"),
                 os.path.join(bin_dir, "app"))
    with open(os.path.join(bin_dir, "app_config.xml"), "w") as f:
        f.write("<app_config><storage><type>sql</type><db_type>postgresql</db_type>"
                "<server>%s:%s</server><database>%s</database><login>%s</login>"
                "<password_ed>%s</password_ed></storage></app_config>\n" %
                (os.environ["TARVO_PG_HOST"], os.environ["TARVO_PG_PORT"], PG_DATABASE,
                 os.environ["TARVO_PG_USER"], os.environ["TARVO_PG_PASSWORD"]))
    with open(server.ini) as f:
        lines = [line for line in f if not line.startswith("DB-DIR: data ")]
    with open(server.ini, "w") as f:
        f.writelines(lines)
    server.program = os.path.join(bin_dir, "tarvo")


def run(program_dir, samples, storage):
    if storage == "postgres" and not os.environ.get("TARVO_PG_HOST"):
        print("SKIPPED: TARVO_PG_HOST is not set (scripts/test.sh starts the server)")
        return SKIPPED
    server = tarvo_sample.SampleServer(
        program_dir, samples,
        ["CHARSET: utf-8", "LDS-ADMIN-LOGIN: root", "LDS-ADMIN-PASSWORD: rootpw"],
        {"notes.htm": "<% try { var d = OpenDoc(Request.Query.url); "
                      "Response.Write('[' + d.TopElem.key + '|' + d.TopElem.notes + ']'); } "
                      "catch (e) { Response.Write('!' + e.message); } %>"})
    try:
        prepare_app(server.root, storage)
        if storage == "postgres":
            prepare_postgres(server, program_dir)
        client = Client(f"http://127.0.0.1:{server.port}")
        server.start()
        attacked = attack(client)
        before = snapshot(client, attacked)
        if server.stop() != 0:
            fail("the server did not stop cleanly")
        server.start()
        after = snapshot(client, attacked)
        for name in sorted(attacked):
            expect(f"{name} after a restart", after[name] == before[name], True)
            expect(f"{name}'s field", before[name][2][1], name.upper().encode() + b"-notes")
        if server.stop() != 0:
            fail("the server did not stop cleanly")
        reports = server.sanitizer_reports()
        if reports:
            fail(f"sanitizer reports {reports}:\n{server.output()[-4000:]}")
        print(f"large field owners on {storage}: passed")
        return 0
    except AssertionError:
        print(server.output()[-4000:])
        raise
    finally:
        if server.alive():
            server.stop()
        server.remove()
        if storage == "postgres":
            psql("postgres", f"DROP DATABASE IF EXISTS {PG_DATABASE} WITH (FORCE)")


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[3] not in ("files", "block", "postgres"):
        print(__doc__)
        sys.exit(2)
    sys.exit(run(*sys.argv[1:4]))
