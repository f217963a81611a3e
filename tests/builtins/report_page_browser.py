#!/usr/bin/python3
"""A report page of the running tarvo in headless Chromium: the page answers
ReportToHtml of the print-form writer's fixture report, as Word HTML and,
from report_excel.htm, as Excel HTML; both are checked like the writer's files
(tests/screens/print_form_browser.py: no console error, the texts, the
spanning cell, the double border, the shading).

    report_page_browser.py <server base URL> <output folder>

Exits 77 (skipped) without chromium or chromedriver.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "screens"))
import print_form_browser  # noqa: E402


class PageDriver:
    """The driver with get() taking the page address that the file checks
    build as "file://" + path."""

    def __init__(self, driver):
        self.driver = driver

    def get(self, address):
        self.driver.get(address[len("file://"):])

    def __getattr__(self, name):
        return getattr(self.driver, name)


def main():
    base, folder = sys.argv[1], os.path.abspath(sys.argv[2])
    if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
        return print_form_browser.SKIPPED
    driver = print_form_browser.open_driver()
    try:
        page = PageDriver(driver)
        print_form_browser.check_layout(page, base + "/report.htm",
                                        os.path.join(folder, "report_page_word.png"))
        print_form_browser.check_layout(page, base + "/report_excel.htm",
                                        os.path.join(folder, "report_page_excel.png"))
    finally:
        driver.quit()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
