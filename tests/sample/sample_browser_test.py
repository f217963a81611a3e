#!/usr/bin/python3
"""The bundled sample in a real browser: headless Chromium, driven through
chromedriver, against the tarvo program on a free 127.0.0.1 port.

    sample_browser_test.py <program folder> <samples folder> <output folder> [block|login|postgres]

"block" (the default) runs the contact pages with the block-file storage:
the start page without console errors, a new contact in the list, the
contact's values after a restart, the web service's WSDL and both its
operations (curl, xmllint, python3-zeep), a duplicate key's error text; the list
page's screenshot is written to the output folder. "login" checks the page
that needs a login: 401 for an anonymous client, the page for the browser
with the sample's account. "postgres" runs the contact pages with the
documents in a PostgreSQL database of its own on the server that
scripts/test.sh starts (TARVO_PG_HOST, TARVO_PG_PORT, TARVO_PG_USER,
TARVO_PG_PASSWORD; without those it exits with 77, skipped) and looks for
the contact's row with psql.
"""
import base64
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

# The port chooser of the program tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "program"))
from tarvo_sample import free_port  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dotnet", "program"))
from dotnet_program_test import missing as dotnet_missing  # noqa: E402

SKIPPED = 77
LOGIN, PASSWORD = "admin", "sample"


def fail(message):
    raise AssertionError(message)


class Server:
    """The tarvo program on the sample's copy; started and stopped here."""

    def __init__(self, program, ini, log_path):
        self.program, self.ini, self.log_path = program, ini, log_path
        self.process = None

    def start(self, base_url):
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen([self.program, "-ini=" + self.ini, "/u"],
                                        stdout=log, stderr=subprocess.STDOUT)
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.process.poll() is not None:
                with open(self.log_path, "rb") as f:
                    tail = f.read()[-2000:].decode("utf-8", "replace")
                fail("the server ended at start-up with %d:\n%s" %
                     (self.process.returncode, tail))
            try:
                with urllib.request.urlopen(base_url + "default.htm", timeout=5):
                    return
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.1)
        fail("the server did not answer within 60 s")

    def stop(self):
        if self.process is None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            rc = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("the server did not stop within 30 s of SIGTERM")
        self.process = None
        if rc != 0:
            fail("the server stopped with %d" % rc)


def write_settings(work, samples, port, storage):
    root = os.path.join(work, "samples")
    lines = [
        "APP-ID: sample_browser",
        "PORT: %d" % port,
        "WEB-DIR: %s/web" % root,
        "LOG-DIR: %s/logs" % work,
        "APPLICATION-MODULE: contacts",
        "DB-DIR: app %s/app/app" % root,
        "DB-DIR: contacts %s/app/contacts" % root,
    ]
    if storage != "postgres":
        lines.append("DB-DIR: data %s/data" % work)
    lines += [
        "SAMPLE-LOGIN: " + LOGIN,
        "SAMPLE-PASSWORD: " + PASSWORD,
    ]
    if storage != "postgres":
        lines.append("DEFAULT-STORAGE-TYPE: xdb")
    if storage == "block":
        # The contacts' database asks for the hosted full-text index, which
        # this build cannot load: it is logged once, the pages work on.
        lines.append("FTI: data")
    ini = os.path.join(work, "Tarvo.ini")
    with open(ini, "w") as f:
        f.write("\n".join(lines) + "\n")
    return ini


def browser():
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                "--window-size=1000,800"):
        options.add_argument(arg)
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=shutil.which("chromedriver") or
                                      "/usr/bin/chromedriver")
    return webdriver.Chrome(options=options, service=service)


def page_left(old_page):
    """True once the old page's root is gone. While the next page replaces
    it, Chrome may answer a question about the old node with an inspector
    error ("Node with given id does not belong to the document") rather
    than a stale reference: gone either way."""
    try:
        old_page.is_enabled()
        return False
    except StaleElementReferenceException:
        return True
    except WebDriverException as error:
        if "does not belong to the document" in str(error):
            return True
        raise


def follow(driver, element):
    """Clicks a link or a submit button and waits until the next page has
    loaded: a click returns before a form's post is answered, so without the
    wait the old page would be searched."""
    old_page = driver.find_element(By.TAG_NAME, "html")
    element.click()
    WebDriverWait(driver, 60).until(lambda d: page_left(old_page))
    WebDriverWait(driver, 60).until(
        lambda d: d.execute_script("return document.readyState") == "complete")


def console_errors(driver):
    return [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]


def fill_contact(driver, values):
    for name, value in values.items():
        field = driver.find_element(By.NAME, name)
        field.clear()
        field.send_keys(value)
    follow(driver, driver.find_element(By.ID, "save"))


def field_values(driver):
    return {name: driver.find_element(By.NAME, name).get_attribute("value")
            for name in ("key", "name", "email", "phone_work", "phone_mobile")}


def check_login(driver, base_url):
    try:
        urllib.request.urlopen(base_url + "admin.htm", timeout=10)
        fail("admin.htm answered an anonymous client")
    except urllib.error.HTTPError as error:
        if error.code != 401:
            fail("admin.htm answered %d to an anonymous client, not 401" % error.code)
    token = base64.b64encode(("%s:%s" % (LOGIN, PASSWORD)).encode()).decode()
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setExtraHTTPHeaders",
                           {"headers": {"Authorization": "Basic " + token}})
    driver.get(base_url + "admin.htm")
    text = driver.find_element(By.ID, "user").text
    driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {}})
    if text != "Signed in as %s." % LOGIN:
        fail("admin.htm with the sample's login shows %r" % text)


def check_web_service(base_url, key, name):
    """curl reads the WSDL (xmllint checks it), python3-zeep calls both
    operations of the contact list's web service."""
    service = base_url + "services/contacts_service"
    wsdl = subprocess.run(["curl", "-sf", service + "?wsdl"], capture_output=True, check=True)
    subprocess.run(["xmllint", "--noout", "-"], input=wsdl.stdout, check=True)
    if b'name="FindContactName"' not in wsdl.stdout:
        fail("the WSDL does not describe FindContactName")
    import zeep  # Debian's python3-zeep, beside selenium
    client = zeep.Client(service + "?wsdl")
    if client.service.CountContacts() != 1:
        fail("CountContacts answers %r" % client.service.CountContacts())
    if client.service.FindContactName(key=key) != name:
        fail("FindContactName answers %r" % client.service.FindContactName(key=key))


def check_client_api(base_url, key, name):
    """curl calls a library function of the sample through the client API
    as the sample's login; xmllint reads the SOAP reply."""
    envelope = (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
        '<CallMethod><LibName>x-app://contacts/contacts_api.js</LibName>'
        '<MethodName>ContactName</MethodName><ArgData>'
        '<arg-0 VALUE-TYPE="string">%s</arg-0></ArgData></CallMethod>'
        '</soap:Body></soap:Envelope>' % key)
    command = ["curl", "-s", "-o", "-", "-w", "\n%{http_code} %{content_type}",
               "-H", "Content-Type: text/xml; charset=utf-8", "--data-binary", "@-",
               base_url + "api/qarso/CallMethod"]
    anonymous = subprocess.run(command, input=envelope.encode(), capture_output=True, check=True)
    if not anonymous.stdout.decode().endswith("\n401 "):
        tail = anonymous.stdout.decode()[-200:]
        fail("CallMethod without a login answered %r" % tail)
    reply = subprocess.run(command[:1] + ["-u", "%s:%s" % (LOGIN, PASSWORD)] + command[1:],
                           input=envelope.encode(), capture_output=True, check=True)
    body, _, status = reply.stdout.decode().rpartition("\n")
    if status != "200 text/xml; charset=utf-8":
        fail("CallMethod answered %r: %r" % (status, body[:500]))
    result = subprocess.run(
        ["xmllint", "--xpath", "string(//*[local-name()='ResultData']/*[local-name()='Result'])", "-"],
        input=body.encode(), capture_output=True, check=True).stdout.decode().rstrip("\n")
    if result != name:
        fail("CallMethod's ResultData holds %r in %r" % (result, body))


def check_combo_note(driver, base_url):
    """A note of the combo form note.xmc, filled in the browser and saved in
    the block-file database; curl reads it back and xmllint checks it: the
    draft has no channel (the alt element)."""
    driver.get(base_url + "note.htm")
    for name, value in (("subject", "Combo <forms>"), ("text", "Two\nlines"),
                        ("author", "Ann"), ("channel", "web")):
        field = driver.find_element(By.NAME, name)
        field.clear()
        field.send_keys(value)
    driver.find_element(By.NAME, "draft").click()
    follow(driver, driver.find_element(By.ID, "save-note"))
    driver.find_element(By.ID, "saved")
    if driver.find_element(By.ID, "report").text != "0":
        fail("the combo form's print report is not empty")
    link = driver.find_element(By.ID, "note").get_attribute("href")
    xml = subprocess.run(["curl", "-sf", link], capture_output=True, check=True).stdout
    subprocess.run(["xmllint", "--noout", "-"], input=xml, check=True)
    def xpath(expression):
        return subprocess.run(["xmllint", "--xpath", expression, "-"], input=xml,
                              capture_output=True, check=True).stdout.decode().strip()
    if xpath("string(/note/subject)") != "Combo <forms>" or xpath("string(/note/author/name)") != "Ann":
        fail("the saved note holds %r" % xml)
    print("note read back: %d bytes" % len(xml))
    if xpath("count(//channel)") != "0":
        fail("a draft note kept its channel: %r" % xml)


def run(program_dir, samples, out_dir, storage):
    if storage == "postgres" and not os.environ.get("TARVO_PG_HOST"):
        print("SKIPPED: TARVO_PG_HOST is not set (scripts/test.sh starts the server)")
        return SKIPPED
    work = tempfile.mkdtemp(prefix="tarvo_sample_")
    server = None
    driver = None
    try:
        shutil.copytree(samples, os.path.join(work, "samples"))
        if storage == "postgres":
            program_dir = prepare_postgres(work, program_dir)
        # A free port can be taken by another test's program before ours binds
        # it (the program then ends at start-up): try again on another port.
        for attempt in range(3):
            port = free_port()
            base_url = "http://127.0.0.1:%d/" % port
            ini = write_settings(work, samples, port, storage)
            server = Server(os.path.join(program_dir, "tarvo"), ini, os.path.join(work, "out.log"))
            try:
                server.start(base_url)
                break
            except AssertionError:
                if attempt == 2 or server.process is None or server.process.poll() is None:
                    raise
                server.process = None
        driver = browser()
        if storage == "login":
            check_login(driver, base_url)
            print("sample login test passed")
            return 0

        driver.get(base_url + "default.htm")
        if driver.title != "Tarvo contact list":
            fail("start page title %r" % driver.title)
        errors = console_errors(driver)
        if errors:
            fail("console errors on the start page: %r" % errors)

        follow(driver, driver.find_element(By.ID, "new"))
        contact = {"key": "ann", "name": "Ann <Lee>", "email": "ann@example.org",
                   "phone_work": "+1 555 0100", "phone_mobile": "+1 555 0199"}
        fill_contact(driver, contact)
        driver.find_element(By.ID, "saved")
        follow(driver, driver.find_element(By.ID, "list"))
        rows = driver.find_elements(By.CSS_SELECTOR, "#contacts td")
        if "Ann <Lee>" not in [row.text for row in rows]:
            fail("the list page does not show the new contact: %r" % [r.text for r in rows])
        os.makedirs(out_dir, exist_ok=True)
        shot = os.path.join(out_dir, "sample_contacts_%s.png" % storage)
        if not driver.save_screenshot(shot):
            fail("no screenshot written to " + shot)
        print("list page screenshot: " + shot)

        server.stop()
        server.start(base_url)
        driver.get(base_url + "contacts.htm")
        follow(driver, driver.find_element(By.LINK_TEXT, "ann"))
        if field_values(driver) != contact:
            fail("after a restart the contact shows %r" % field_values(driver))
        errors = console_errors(driver)
        if errors:
            fail("console errors: %r" % errors)
        check_web_service(base_url, contact["key"], contact["name"])
        check_client_api(base_url, contact["key"], contact["name"])

        driver.get(base_url + "contact.htm")
        fill_contact(driver, {"key": "ann", "name": "Another Ann", "email": "",
                              "phone_work": "", "phone_mobile": ""})
        error = driver.find_element(By.ID, "error").text
        if error != 'A contact with the key "ann" already exists.':
            fail("duplicate key shows %r" % error)
        if driver.title != "Contact":
            fail("duplicate key page title %r" % driver.title)

        if storage == "postgres":
            check_postgres_row(work)
        elif storage == "block":
            check_full_text_load_logged(work, program_dir)
            check_combo_note(driver, base_url)
            check_block_file(work)
        else:
            check_combo_note(driver, base_url)
            check_block_file(work)
        print("sample browser test (%s) passed" % storage)
        return 0
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            try:
                server.stop()
            except AssertionError as error:
                print(error)
        if os.environ.get("TARVO_KEEP_SAMPLE_WORK"):
            print("work folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


PG_DATABASE = "tarvo_sample_browser"


def psql(database, query):
    env = dict(os.environ, PGPASSWORD=os.environ["TARVO_PG_PASSWORD"])
    result = subprocess.run(
        ["psql", "-X", "-tA", "-v", "ON_ERROR_STOP=1", "-h", os.environ["TARVO_PG_HOST"], "-p",
         os.environ["TARVO_PG_PORT"], "-U", os.environ["TARVO_PG_USER"], "-d", database, "-c",
         query], env=env, capture_output=True, text=True)
    if result.returncode != 0:
        fail("psql %r: %s" % (query, result.stderr.strip()))
    return result.stdout


def prepare_postgres(work, program_dir):
    """A database of this test's own, and a program folder holding the
    configuration document that puts the documents of "data" there (the
    server reads it beside the program)."""
    psql("postgres", "DROP DATABASE IF EXISTS %s WITH (FORCE)" % PG_DATABASE)
    psql("postgres", "CREATE DATABASE " + PG_DATABASE)
    # The program and the design folders the build puts beside it (named as
    # in the sources; the build adds generated files to them); nothing else
    # of the shared output folder, where other tests come and go.
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    shutil.copy2(os.path.join(program_dir, "tarvo"), bin_dir)
    design = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src",
                          "server", "design")
    for name in os.listdir(design):
        shutil.copytree(os.path.join(program_dir, name), os.path.join(bin_dir, name))
    # Read before the settings' database folders apply: its form comes from
    # the program's own design folder "app".
    shutil.copy2(os.path.join(work, "samples", "app", "app", "qa_app_config.xmd"),
                 os.path.join(bin_dir, "app"))
    config = (
        "<app_config><storage><type>sql</type><db_type>postgresql</db_type>"
        "<server>%s:%s</server><database>%s</database><login>%s</login>"
        "<password_ed>%s</password_ed></storage></app_config>\n" %
        (os.environ["TARVO_PG_HOST"], os.environ["TARVO_PG_PORT"], PG_DATABASE,
         os.environ["TARVO_PG_USER"], os.environ["TARVO_PG_PASSWORD"]))
    with open(os.path.join(bin_dir, "app_config.xml"), "w") as f:
        f.write(config)
    return bin_dir


def check_full_text_load_logged(work, program_dir):
    """With the hosted runtime the index loads at each start; without it
    each start logs the failed load once."""
    logs = os.path.join(work, "logs")
    count = 0
    for name in os.listdir(logs):
        with open(os.path.join(logs, name), "rb") as f:
            count += f.read().count(b"Error initializing FT ftProvider.")
    expected = 0 if dotnet_missing(program_dir) is None else 2  # two starts
    if count != expected:
        fail("the hosted index's load failure was logged %d times in two starts, not %d" %
             (count, expected))


def check_block_file(work):
    """The contacts live in the object type's block file, not as XML files."""
    data = os.path.join(work, "data")
    block_file = os.path.join(data, "obj", "contacts.xdb")
    if not os.path.isfile(block_file):
        fail("no block file %s" % block_file)
    with open(block_file, "rb") as f:
        if b"ann@example.org" not in f.read():
            fail("the block file does not hold the contact")
    loose = [os.path.join(d, n) for d, _, names in os.walk(data) for n in names
             if n.endswith(".xml")]
    if loose:
        fail("contacts kept as XML files: %r" % loose)
    if not os.path.isfile(os.path.join(data, "obj", "notes.xdb")):
        fail("no block file for the notes")


def check_postgres_row(work):
    tables = psql(PG_DATABASE, "SELECT table_name FROM information_schema.tables "
                  "WHERE table_schema = 'public' AND table_name LIKE '%contact%'").split()
    for table in tables:
        if "Ann <Lee>" in psql(PG_DATABASE, 'SELECT * FROM "%s"' % table):
            return
    fail("no table of %r holds the contact (tables: %r)" % (PG_DATABASE, tables))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        print(__doc__)
        sys.exit(2)
    try:
        sys.exit(run(sys.argv[1], sys.argv[2], sys.argv[3],
                     sys.argv[4] if len(sys.argv) > 4 else "block"))
    except AssertionError as error:
        print("FAILED: %s" % error)
        sys.exit(1)
