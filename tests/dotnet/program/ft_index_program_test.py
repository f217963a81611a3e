#!/usr/bin/env python3
"""The program with its hosted full-text index on a sample copy: contacts
saved into the "FTI" data database become findable through a catalog query
with a full-text condition, a deleted one no longer, and the index keeps
what it holds across a restart. Jobs still queued at a SIGKILL are sent at
the next start, once; on PostgreSQL storage the same query returns the rows.
Each run has a program folder of its own, so that its data folder (and the
full-text job queue in it) is not the build's.

Usage: ft_index_program_test.py BIN_DIR SAMPLES_DIR
Exits 77 (skipped) without a built core assembly or an installed runtime,
1 instead when TARVO_REQUIRE_DOTNET=1. The PostgreSQL run uses the server
named by TARVO_PG_HOST, TARVO_PG_PORT, TARVO_PG_USER and TARVO_PG_PASSWORD
(scripts/pg_cluster.sh); without them it is skipped, unless
TARVO_REQUIRE_DOTNET=1.
"""
import os
import shutil
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                "program"))
from dotnet_program_test import missing  # noqa: E402
from tarvo_sample import SampleServer, exchange, status_of  # noqa: E402

LIB = "var lib = OpenCodeLib('x-app://contacts/contacts_lib.js'), f = Request.Form;\n"
PAGES = {
    "ft_save.htm": "<% " + LIB + "Response.Write('saved=' + lib.SaveContact(f, '') + '\\n'); %>",
    "ft_update.htm": ("<% " + LIB + "var r = lib.FindByKey(f.key);\n"
                      "Response.Write('saved=' + lib.SaveContact(f, r.id) + '\\n'); %>"),
    "ft_delete.htm": ("<% " + LIB + "var r = lib.FindByKey(f.key);\n"
                      "Response.Write('deleted=' + lib.DeleteContact(r.id) + '\\n'); %>"),
    "ft_find.htm": ("<% " + LIB + "var out = [], c;\n"
                    "for (c in XQuery(\"for $c in contacts where doc-contains($c/id, 'data', '\" +"
                    " f.q + \"') return $c\")) out.push(c.key);\n"
                    "Response.Write('found=' + out.join(' ') + '\\n'); %>"),
}


def post(port, page, fields):
    body = urllib.parse.urlencode(fields).encode()
    request = (b"POST /" + page.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               str(len(body)).encode() + b"\r\n\r\n" + body)
    reply = exchange(port, request, timeout=60.0)
    text = reply.split(b"\r\n\r\n", 1)[-1].decode("utf-8", "replace")
    return status_of(reply), text


def found(server, query):
    status, text = post(server.port, "ft_find.htm", {"q": query})
    for line in text.splitlines():
        if line.startswith("found="):
            return sorted(line[len("found="):].split())
    return ["status %s: %s" % (status, text[-300:])]


def wait_found(server, query, expected):
    """The index thread sends the saved jobs after a while: asks until the
    answer is the expected one or a minute went by."""
    deadline = time.time() + 60
    answer = found(server, query)
    while answer != expected and time.time() < deadline:
        time.sleep(0.2)
        answer = found(server, query)
    return answer


def queued_jobs(server):
    """The full-text job files waiting anywhere below the run's folder."""
    return [name for _, _, names in os.walk(server.work) for name in names
            if name.endswith(".xjob")]


def save_all(server, contacts, failures, page="ft_save.htm"):
    for key, name, email in contacts:
        status, text = post(server.port, page, {"key": key, "name": name, "email": email})
        if "saved=\n" not in text:
            failures.append("saving %s answered %s: %s" % (key, status, text[-300:]))


def check_killed_with_jobs_queued(server, failures):
    """Saves and updates, then SIGKILL at once: the jobs still queued are
    sent at the next start, and a job sent again before the kill removed it
    must not leave a second entry for its document."""
    save_all(server, [("c4", "Big Datastore", "four@example.org"),
                      ("c5", "Dataset", "big@example.org")], failures)
    save_all(server, [("c2", "Bigelow", "dataflow@example.org")], failures, "ft_update.htm")
    save_all(server, [("c6", "Small", "six@example.org")], failures)
    server.process.kill()
    server.process.wait()
    server.process = None
    print("jobs queued at the kill: %d" % len(queued_jobs(server)))
    server.start()
    expected = ["c2", "c4", "c5"]
    answer = wait_found(server, "big data", expected)
    if answer != expected:
        failures.append("after a kill and a restart 'big data' found %r" % answer)
    for query, want in (("big", ["c2", "c3", "c4", "c5"]), ("small", ["c6"]),
                        ("database", [])):
        answer = wait_found(server, query, want)
        if answer != want:
            failures.append("after a kill and a restart %r found %r" % (query, answer))
    deadline = time.time() + 30
    while queued_jobs(server) and time.time() < deadline:
        time.sleep(0.2)
    if queued_jobs(server):
        failures.append("jobs still queued after the restart: %r" % queued_jobs(server))


def psql(database, query):
    env = dict(os.environ, PGPASSWORD=os.environ["TARVO_PG_PASSWORD"])
    result = subprocess.run(
        ["psql", "-X", "-tA", "-v", "ON_ERROR_STOP=1", "-h", os.environ["TARVO_PG_HOST"], "-p",
         os.environ["TARVO_PG_PORT"], "-U", os.environ["TARVO_PG_USER"], "-d", database, "-c",
         query], env=env, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("psql %r: %s" % (query, result.stderr.strip()))
    return result.stdout


PG_DATABASE = "tarvo_ft_index_program"


def own_program(server, bin_dir, storage=""):
    """A program folder of the run's own: its configuration document (read
    beside the program) puts the data folder, and so the full-text job
    queue, into the run's folder, and may name a storage for the documents."""
    own = os.path.join(server.work, "bin")
    os.makedirs(own)
    try:
        os.link(os.path.join(bin_dir, "tarvo"), os.path.join(own, "tarvo"))
    except OSError:
        shutil.copy2(os.path.join(bin_dir, "tarvo"), own)
    design = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src",
                          "server", "design")
    for name in os.listdir(design):
        shutil.copytree(os.path.join(bin_dir, name), os.path.join(own, name))
    os.symlink(os.path.join(os.path.abspath(bin_dir), "dotnetcore"), os.path.join(own, "dotnetcore"))
    # Read before the settings' database folders apply: its form comes
    # from the program's own design folder "app".
    shutil.copy2(os.path.join(server.root, "app", "app", "qa_app_config.xmd"),
                 os.path.join(own, "app"))
    with open(os.path.join(own, "app_config.xml"), "w") as f:
        f.write("<app_config><data_dir>%s</data_dir>%s</app_config>\n" %
                (os.path.join(server.work, "program_data"), storage))
    server.program = os.path.join(own, "tarvo")


def postgres_program(server, bin_dir):
    """Puts the documents of "data" into a PostgreSQL database of this
    test's own; the settings lose their "data" folder."""
    psql("postgres", "DROP DATABASE IF EXISTS %s WITH (FORCE)" % PG_DATABASE)
    psql("postgres", "CREATE DATABASE " + PG_DATABASE)
    own_program(server, bin_dir, (
        "<storage><type>sql</type><db_type>postgresql</db_type><server>%s:%s</server>"
        "<database>%s</database><login>%s</login><password_ed>%s</password_ed></storage>" %
        (os.environ["TARVO_PG_HOST"], os.environ["TARVO_PG_PORT"], PG_DATABASE,
         os.environ["TARVO_PG_USER"], os.environ["TARVO_PG_PASSWORD"])))
    with open(server.ini) as f:
        lines = [line for line in f if not line.startswith("DB-DIR: data ")]
    with open(server.ini, "w") as f:
        f.writelines(lines)


def run_postgres(bin_dir, samples_dir):
    """The catalog query with a full-text condition over contacts kept in
    PostgreSQL rows: answers "" or the failures."""
    if not os.environ.get("TARVO_PG_HOST"):
        print("PostgreSQL run skipped: TARVO_PG_HOST is not set (scripts/pg_cluster.sh sets it)")
        return "" if os.environ.get("TARVO_REQUIRE_DOTNET") != "1" else "no PostgreSQL server"
    failures = []
    server = SampleServer(bin_dir, samples_dir, extra_pages=PAGES, extra_settings=["FTI: data"])
    try:
        postgres_program(server, bin_dir)
        server.start()
        save_all(server, CONTACTS, failures)
        rows = psql(PG_DATABASE, "SELECT count(*) FROM information_schema.tables "
                    "WHERE table_schema = 'public' AND table_name LIKE '%contact%'")
        if rows.strip() in ("", "0"):
            failures.append("no contact table in PostgreSQL")
        for query, want in (("big data", ["c1", "c2"]), ("\"big data\"", ["c1"]),
                            ("bob", ["c3"]), ("nothing", [])):
            answer = wait_found(server, query, want)
            if answer != want:
                failures.append("on PostgreSQL %r found %r" % (query, answer))
        # The answers came through the index kept beside the SQL storage.
        if not os.path.isdir(os.path.join(server.work, "program_data", "data.ft2")):
            failures.append("no full-text index folder for the PostgreSQL database")
    except AssertionError as error:
        failures.append(str(error))
    finally:
        if server.alive():
            server.stop()
        failures += ["sanitizer: " + marker for marker in server.sanitizer_reports()]
        if failures:
            failures.append(server.output()[-3000:] + server.logs()[-3000:])
        server.remove()
        if os.environ.get("TARVO_PG_HOST"):
            try:
                psql("postgres", "DROP DATABASE IF EXISTS %s WITH (FORCE)" % PG_DATABASE)
            except AssertionError as error:
                print(error)
    return "\n".join(failures)


CONTACTS = [("c1", "Big Data", "one@example.org"),
            ("c2", "Bigelow", "database@example.org"),
            ("c3", "Big Bob", "bob@example.org")]


def main():
    bin_dir, samples_dir = sys.argv[1:3]
    why = missing(bin_dir)
    if why:
        print("hosted .NET: " + why)
        return 1 if os.environ.get("TARVO_REQUIRE_DOTNET") == "1" else 77
    failures = []
    server = SampleServer(bin_dir, samples_dir, extra_pages=PAGES, extra_settings=["FTI: data"])
    try:
        own_program(server, bin_dir)
        server.start()
        save_all(server, CONTACTS, failures)
        # Both prefixes in any field: c3 holds only one.
        answer = wait_found(server, "big data", ["c1", "c2"])
        if answer != ["c1", "c2"]:
            failures.append("'big data' found %r" % answer)
        if found(server, "\"big data\"") != ["c1"]:
            failures.append("the phrase found %r" % found(server, "\"big data\""))
        status, text = post(server.port, "ft_delete.htm", {"key": "c1"})
        if "deleted=true" not in text:
            failures.append("deleting c1 answered %s: %s" % (status, text[-300:]))
        answer = wait_found(server, "big data", ["c2"])
        if answer != ["c2"]:
            failures.append("after the deletion 'big data' found %r" % answer)
        rc = server.stop()
        if rc != 0:
            failures.append("the stop ended with %r" % rc)
        server.start()
        answer = found(server, "big")
        if answer != ["c2", "c3"]:
            failures.append("after a restart 'big' found %r" % answer)
        if "Error initializing FT ftProvider." in server.logs() + server.output():
            failures.append("the index did not load")
        check_killed_with_jobs_queued(server, failures)
    except AssertionError as error:
        failures.append(str(error))
    finally:
        if server.alive():
            server.stop()
        failures += ["sanitizer: " + marker for marker in server.sanitizer_reports()]
    if failures:
        print("\n".join(failures))
        print(server.output()[-3000:])
        print(server.logs()[-3000:])
        server.remove()
        return 1
    server.remove()
    pg_failures = run_postgres(bin_dir, samples_dir)
    if pg_failures:
        print(pg_failures)
        return 1
    print("hosted full-text index program test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
