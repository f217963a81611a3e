#!/usr/bin/python3
"""Print-form HTML in a real browser: headless Chromium opens the Word and
the Excel HTML that the print-form writer made of one fixture report.

    print_form_browser.py <folder>

The folder holds report_word.html (windows-1251) and report_excel.html
(utf-8). Checked through the DOM: no console error, the Cyrillic text reads
back as written, the cell spanning two columns is as wide as the two cells
below it, the first row's top border computes as double. Screenshots go to
the folder; the Word HTML is printed to PDF, whose text (pdftotext) must
give the texts in row order and whose pages (pdftoppm) are kept as PNG.
Exits 77 (skipped) without chromium or chromedriver.
"""
import base64
import os
import shutil
import subprocess
import sys

SKIPPED = 77
CYRILLIC = "Привет, мир"
ROW_TEXTS = ["Big Title", "Wide", "Left", "Right", CYRILLIC]


def fail(message):
    raise AssertionError(message)


def open_driver():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def check_layout(driver, path, shot):
    driver.get("file://" + path)
    errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
    if errors:
        fail(f"{path}: console errors {errors}")
    text = driver.execute_script("return document.body.innerText")
    for wanted in ROW_TEXTS:
        if wanted not in text:
            fail(f"{path}: {wanted!r} not in the page text {text!r}")
    rows = driver.execute_script("""
        return Array.from(document.querySelectorAll('tr')).map(tr =>
          Array.from(tr.querySelectorAll('td')).map(td => {
            const r = td.getBoundingClientRect();
            const s = getComputedStyle(td);
            return {text: td.innerText, left: r.left, width: r.width,
                    top: s.borderTopStyle, background: s.backgroundColor};
          }));""")
    wide, below = rows[0][0], rows[1]
    if wide["text"] != "Wide":
        fail(f"{path}: first cell {wide}")
    two = below[0]["width"] + below[1]["width"]
    if abs(wide["width"] - two) > 2 or abs(wide["left"] - below[0]["left"]) > 2:
        fail(f"{path}: spanning cell {wide} against {below[:2]}")
    if wide["top"] != "double":
        fail(f"{path}: first row's top border {wide['top']}")
    if rows[0][1]["background"] != "rgb(191, 191, 191)":
        fail(f"{path}: shaded cell {rows[0][1]}")
    driver.save_screenshot(shot)


def check_pdf(driver, folder):
    from selenium.webdriver.common.print_page_options import PrintOptions
    pdf = os.path.join(folder, "report_word.pdf")
    with open(pdf, "wb") as f:
        f.write(base64.b64decode(driver.print_page(PrintOptions())))
    text = subprocess.run(["pdftotext", "-layout", pdf, "-"], check=True,
                          capture_output=True).stdout.decode("utf-8")
    positions = [text.find(t) for t in ROW_TEXTS]
    if -1 in positions or positions != sorted(positions):
        fail(f"texts out of order in the PDF: {positions}\n{text}")
    subprocess.run(["pdftoppm", "-png", "-r", "60", pdf, os.path.join(folder, "report_word")],
                   check=True)
    if not any(n.startswith("report_word") and n.endswith(".png") for n in os.listdir(folder)):
        fail("no PNG pages")


def main():
    folder = os.path.abspath(sys.argv[1])
    if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
        return SKIPPED
    driver = open_driver()
    try:
        check_layout(driver, os.path.join(folder, "report_excel.html"),
                     os.path.join(folder, "report_excel.png"))
        check_layout(driver, os.path.join(folder, "report_word.html"),
                     os.path.join(folder, "report_word.png"))
        if shutil.which("pdftotext") and shutil.which("pdftoppm"):
            check_pdf(driver, folder)
        else:
            print("poppler-utils missing: the PDF checks are skipped")
    finally:
        driver.quit()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
