#!/usr/bin/python3
"""The hostile contact names of sample_kill_test.py on the sample's
PostgreSQL storage: saved through the contact page, the program killed with
SIGKILL and started again, then stopped with SIGTERM and started again;
every read gives back the bytes that were acknowledged.

    sample_pg_kill_test.py <program folder> <samples folder>

Uses the server that scripts/test.sh starts (TARVO_PG_HOST, TARVO_PG_PORT,
TARVO_PG_USER, TARVO_PG_PASSWORD; without those it exits with 77, skipped).
"""
import os
import shutil
import sys
import tempfile

import sample_browser_test as sample
import sample_kill_test as kill

SKIPPED = 77


class PortServer(sample.Server):
    """The sample's server as the kill test's helpers want it: a port."""

    def __init__(self, program, ini, log_path, port):
        super().__init__(program, ini, log_path)
        self.port = port
        self.base_url = "http://127.0.0.1:%d/" % port

    def restart(self):
        self.start(self.base_url)


def run(program_dir, samples):
    if not os.environ.get("TARVO_PG_HOST"):
        print("SKIPPED: TARVO_PG_HOST is not set (scripts/test.sh starts the server)")
        return SKIPPED
    sample.PG_DATABASE = "tarvo_sample_kill"
    work = tempfile.mkdtemp(prefix="tarvo_pg_kill_")
    server = None
    try:
        shutil.copytree(samples, os.path.join(work, "samples"))
        with open(os.path.join(work, "samples", "web", "dump.htm"), "w") as f:
            f.write(kill.DUMP_PAGE)
        port = sample.free_port()
        ini = sample.write_settings(work, samples, port, "postgres")
        program_dir = sample.prepare_postgres(work, program_dir)
        server = PortServer(os.path.join(program_dir, "tarvo"), ini,
                            os.path.join(work, "out.log"), port)
        server.restart()
        expected = kill.table()
        for key, name in expected:
            page = kill.post(port, key, name)
            if b"Contact saved." not in page:
                sample.fail("key %r was not saved: %r" % (key[:40], page[-1500:]))
        expected = [(key, name[:255]) for key, name in expected]
        faults = kill.compare("acknowledged", kill.dump(server), expected)
        server.process.kill()  # SIGKILL
        server.process.wait()
        server.process = None
        server.restart()
        faults += kill.compare("after SIGKILL", kill.dump(server), expected)
        server.stop()  # SIGTERM; fails unless the exit status is 0
        server.restart()
        faults += kill.compare("after SIGTERM", kill.dump(server), expected)
        if faults:
            sample.fail("\n".join(faults))
        print("sample PostgreSQL kill test passed")
        return 0
    finally:
        if server is not None and server.process is not None:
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
