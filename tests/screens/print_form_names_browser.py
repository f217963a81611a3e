#!/usr/bin/python3
"""Hostile style, class and font names of print forms in a real browser:
headless Chromium opens the Office HTML pages that the program serves.

    print_form_names_browser.py <base url> <page> [<page> ...]

Each page is ReportToHtml of a form whose paragraphs "s<n>" have a class
of a hostile name (its style bold) and whose paragraphs "f<n>" have a font
of one; its table's cell text is "cell" in a 9 pt table. For every page:
no dialog opens and no script of a name runs (window.alert is recorded
from before the page's first script), document.title stays, hovering and
clicking each paragraph changes nothing, the DOM holds only the elements
the writer makes, every class paragraph computes bold and the cell 9 pt.
Prints "ok"; exits 77 (skipped) without chromium or chromedriver.
"""
import os
import shutil
import sys

SKIPPED = 77
# The elements the print-form writer makes.
ALLOWED = {"html", "head", "meta", "body", "style", "p", "div", "br", "hr", "table",
           "colgroup", "col", "tbody", "tr", "td"}
RECORDER = """
window.__alerts = [];
for (const name of ['alert', 'confirm', 'prompt']) {
  window[name] = function (m) { window.__alerts.push(name + ':' + m); };
}
"""


def fail(message):
    raise AssertionError(message)


def open_driver():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORDER})
    return driver


def no_dialog(driver, url, when):
    from selenium.common.exceptions import NoAlertPresentException
    try:
        text = driver.switch_to.alert.text
        fail(f"{url}: a dialog {when}: {text!r}")
    except NoAlertPresentException:
        pass
    alerts = driver.execute_script("return window.__alerts")
    if alerts:
        fail(f"{url}: script ran {when}: {alerts}")
    title = driver.execute_script("return document.title")
    if title != "":
        fail(f"{url}: title {title!r} {when}")


def check_page(driver, url):
    from selenium.webdriver.common.action_chains import ActionChains
    driver.get(url)
    no_dialog(driver, url, "on load")
    tags = set(driver.execute_script(
        "return Array.from(document.querySelectorAll('*')).map(e => e.localName)"))
    if not tags <= ALLOWED:
        fail(f"{url}: unexpected elements {sorted(tags - ALLOWED)}")
    paragraphs = driver.execute_script("""
        return Array.from(document.querySelectorAll('p')).map(p => ({
          text: p.innerText.trim(), weight: getComputedStyle(p).fontWeight,
          classes: p.classList.length}));""")
    classed = [p for p in paragraphs if p["text"].startswith("s")]
    fonts = [p for p in paragraphs if p["text"].startswith("f")]
    if not classed or not fonts:
        fail(f"{url}: paragraphs missing: {paragraphs}")
    for p in classed:
        if int(p["weight"]) < 700 or p["classes"] != 1:
            fail(f"{url}: class paragraph {p}")
    cell = driver.execute_script("""
        const td = Array.from(document.querySelectorAll('td'))
                        .find(td => td.innerText.trim() == 'cell');
        return td ? getComputedStyle(td).fontSize : null;""")
    if cell != "12px":
        fail(f"{url}: the 9 pt table's cell computes {cell}")
    elements = driver.find_elements("css selector", "p")
    for element in elements:
        ActionChains(driver).move_to_element(element).pause(0.05).click(element).perform()
        no_dialog(driver, url, f"after hovering and clicking {element.text!r}")


def main():
    if shutil.which("chromium") is None or not os.path.exists("/usr/bin/chromedriver"):
        return SKIPPED
    try:
        import selenium  # noqa: F401
    except ImportError:
        return SKIPPED
    base, pages = sys.argv[1], sys.argv[2:]
    driver = open_driver()
    try:
        for page in pages:
            check_page(driver, base + "/" + page)
    finally:
        driver.quit()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
