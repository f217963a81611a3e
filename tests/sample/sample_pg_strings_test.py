#!/usr/bin/python3
"""A contact name that would end a backslash-escaped SQL literal, posted to
the sample on PostgreSQL whose database turns standard_conforming_strings
off: the program keeps the setting on for its own connections and binds the
texts it stores, so the name is stored as typed and no statement rides
along with it.

    sample_pg_strings_test.py <program folder> <samples folder>

Uses the server that scripts/test.sh starts (TARVO_PG_HOST, TARVO_PG_PORT,
TARVO_PG_USER, TARVO_PG_PASSWORD; without those it exits with 77, skipped),
the helpers of sample_browser_test.py (no browser) and curl as the client.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import sample_browser_test as sample

SKIPPED = 77
NAME = "\\', NULL, NULL); DROP TABLE canary; --"


def post_contact(base_url):
    fields = {"id": "", "key": "k7", "name": NAME, "email": "e", "phone_work": "",
              "phone_mobile": ""}
    command = ["curl", "-sS", "--max-time", "60", "-X", "POST", base_url + "contact.htm"]
    for field, value in fields.items():
        command += ["--data-urlencode", "%s=%s" % (field, value)]
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def run(program_dir, samples):
    if not os.environ.get("TARVO_PG_HOST"):
        print("SKIPPED: TARVO_PG_HOST is not set (scripts/test.sh starts the server)")
        return SKIPPED
    # A database of this test's own: the browser test may run beside it.
    sample.PG_DATABASE = "tarvo_sample_strings"
    database = sample.PG_DATABASE
    work = tempfile.mkdtemp(prefix="tarvo_strings_")
    server = None
    try:
        shutil.copytree(samples, os.path.join(work, "samples"))
        port = sample.free_port()
        base_url = "http://127.0.0.1:%d/" % port
        ini = sample.write_settings(work, samples, port, "postgres")
        program_dir = sample.prepare_postgres(work, program_dir)
        sample.psql(database, "CREATE TABLE canary (x int)")
        sample.psql("postgres",
                    "ALTER DATABASE %s SET standard_conforming_strings = off" % database)
        server = sample.Server(os.path.join(program_dir, "tarvo"), ini,
                               os.path.join(work, "out.log"))
        server.start(base_url)
        page = post_contact(base_url)
        if "Contact saved." not in page:
            sample.fail("the contact was not saved: %r" % page[-2000:])
        if sample.psql(database, "SELECT count(*) FROM canary").strip() != "0":
            sample.fail("the canary table changed")
        tables = sample.psql(database, "SELECT table_name FROM information_schema.tables "
                             "WHERE table_schema = 'public' AND table_name LIKE '%contact%'")
        stored = [sample.psql(database, 'SELECT name FROM "%s" WHERE key = \'k7\'' % table)
                  for table in tables.split()]
        if [name.rstrip("\n") for name in stored if name] != [NAME]:
            sample.fail("the name is stored as %r in %r" % (stored, tables))
        print("sample PostgreSQL strings test passed")
        return 0
    finally:
        if server is not None:
            try:
                server.stop()
            except AssertionError as error:
                print(error)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    try:
        sys.exit(run(sys.argv[1], sys.argv[2]))
    except AssertionError as error:
        print("FAILED: %s" % error)
        sys.exit(1)
