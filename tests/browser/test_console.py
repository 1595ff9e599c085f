# SPDX-License-Identifier: Apache-2.0
"""The console's page in a real browser: `zaqctl console` on a fresh unit
image, driven through headless Chromium as an engineer clicks through it.

What a view shows is checked against what zaqctl itself says about the same
unit (read before the console holds the image, or through the console's API
from inside the page, with the page's session), and what the page
changed is read back through the API and, once the console has stopped,
from the image with zaqctl.

ZAQCTL names the zaqctl binary and ZAQ_ARTIFACTS the folder the screenshots
go to; CHROMIUM and CHROMEDRIVER may name the browser and its driver, else
they are looked up on PATH."""

import json
import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

WAIT_S = 10
# How often a wait looks again.
POLL_S = 0.1
CONSOLE_START_S = 15
CONSOLE_STOP_S = 10

EVENING_JAZZ = "\\Evening Jazz"
DRIVE_TIME = "\\Morning\\Drive Time"


def tool(setting, *names):
    path = os.environ.get(setting)
    if path:
        return path if os.access(path, os.X_OK) else None
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


def zaqctl_path():
    path = os.environ.get("ZAQCTL")
    assert path and os.access(path, os.X_OK), "ZAQCTL must name the zaqctl binary (ctest sets it)"
    return path


def artifacts():
    folder = Path(os.environ.get("ZAQ_ARTIFACTS") or Path(tempfile.gettempdir()) / "zaq-artifacts")
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def zaqctl(*args, stdin=None):
    """Runs zaqctl; its standard output (bytes)."""
    done = subprocess.run([zaqctl_path(), *args], input=stdin, capture_output=True, timeout=60)
    assert done.returncode == 0, f"zaqctl {' '.join(args)}: {done.stderr.decode(errors='replace')}"
    return done.stdout


def zaqctl_json(*args):
    return json.loads(zaqctl("--json", *args))


def css(value):
    """A CSS string literal: unit paths are full of backslashes."""
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Console:
    """`zaqctl --unit IMAGE console` on a port of its own, its address read
    from what it prints."""

    def __init__(self, image, log):
        self.image = image
        self.log = open(log, "wb")
        self.process = subprocess.Popen(
            [zaqctl_path(), "--unit", str(image), "console", "--listen", "127.0.0.1:0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.log)
        lines = queue.Queue()

        # Reads on to the end, so the console never blocks on a full pipe.
        def pump():
            for line in self.process.stdout:
                lines.put(line.decode(errors="replace"))
            lines.put(None)

        threading.Thread(target=pump, daemon=True).start()
        self.lines = lines
        self.url = self.address(CONSOLE_START_S, Path(log))
        assert self.url.startswith("http://127.0.0.1:"), self.url
        self.origin = re.match(r"http://[^/]+", self.url).group(0)

    def address(self, timeout, log=None):
        """The next address the console prints: the first, or the one it
        prints once an address has been used."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                if log:
                    self.stop()
                    raise AssertionError("the console printed no address; its stderr: " + log.read_text(errors="replace"))
                raise AssertionError("the console printed no further address within %d s" % timeout)
            match = re.search(r"http://\S+", line)
            if match:
                return match.group(0)

    def stop(self):
        """Ctrl-C, as an engineer stops it; its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=CONSOLE_STOP_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                self.log.close()
                raise AssertionError("the console did not stop within %d s of SIGINT" % CONSOLE_STOP_S)
        self.log.close()
        return self.process.returncode


class Unit:
    """A fresh unit image, and what zaqctl says about it before the console
    holds it."""

    def __init__(self, folder):
        self.image = folder / "studio.zaqunit"
        zaqctl("unit", "create", "--from", "demo", str(self.image))
        self.info = self.json("info")
        self.schedule = self.json("schedule", "show")
        self.lines = self.json("schedule", "lines")["lines"]
        self.presets = [p["preset"] for p in self.json("presets", "ls")]
        self.drive_time = self.json("presets", "show", DRIVE_TIME)
        self.drive_time_base = self.json("presets", "show", self.drive_time["factory_base"], "--factory")
        self.broadcaster = bytes.fromhex(self.json("files", "get", "\\PCInfo\\Broadcaster.txt")["hex"])

    def json(self, *args):
        return zaqctl_json("--unit", str(self.image), *args)


@pytest.fixture
def unit(tmp_path):
    return Unit(tmp_path)


@pytest.fixture
def console(unit, tmp_path):
    c = Console(unit.image, tmp_path / "console.log")
    yield c
    status = c.stop()
    assert status == 0, "the console exited with %s; its stderr: %s" % (status, (tmp_path / "console.log").read_text(errors="replace"))


@pytest.fixture(scope="module", autouse=True)
def fresh_screenshots():
    """The screenshots of this run only."""
    for old in artifacts().glob("console-*.png"):
        old.unlink()


# One browser a test, on a profile of its own, quit before its console
# stops (page() asks for the console first).
@pytest.fixture
def browser():
    chromium = tool("CHROMIUM", "chromium", "chromium-browser", "google-chrome")
    driver_path = tool("CHROMEDRIVER", "chromedriver")
    if not chromium:
        pytest.skip("no Chromium (set CHROMIUM, or install chromium)")
    if not driver_path:
        pytest.skip("no chromedriver (set CHROMEDRIVER, or install chromium-driver)")
    profile = tempfile.mkdtemp(prefix="zaq-console-profile-")
    downloads = tempfile.mkdtemp(prefix="zaq-console-downloads-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1400,1000", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    driver.downloads = Path(downloads)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(downloads, ignore_errors=True)


class Page:
    """The console's page in the browser, with the waits and reads the
    tests share.

    The page draws its lists and tables anew whenever it reads the unit again
    (the live view every second, the link's counters after every request), so
    an element found a moment ago may be gone from the page. Whatever is read
    from such an element is read in one step inside the page (text, texts,
    attributes, facts, rows); whatever acts on one (click, type, choose) finds
    it again when it was drawn anew meanwhile, within the wait's bound."""

    def __init__(self, driver, console, name):
        self.driver = driver
        self.console = console
        self.name = name

    def open(self):
        self.driver.get(self.console.url)
        self.wait(lambda d: d.find_elements(By.CSS_SELECTOR, "#unit-info dd"), "the unit's identity")
        return self

    def wait(self, condition, what, timeout=WAIT_S):
        """Until the condition holds; an element drawn anew while the
        condition looked at it makes it look again."""
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=POLL_S,
                                 ignored_exceptions=(StaleElementReferenceException,)).until(condition)
        except TimeoutException:
            self.screenshot("timeout")
            raise AssertionError("waited %d s for %s; messages: %s" % (timeout, what, self.messages())) from None

    def text(self, selector):
        """The shown text of the first element the selector matches, or None;
        read in one step, so a view drawn again meanwhile does not matter."""
        return self.driver.execute_script(
            "const e = document.querySelector(arguments[0]); return e ? e.innerText : null;", selector)

    def texts(self, selector):
        """The shown texts of every element the selector matches, in one step."""
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll(arguments[0]), (e) => e.innerText);", selector)

    def attributes(self, selector, name):
        """One attribute of every element the selector matches, in one step."""
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll(arguments[0]), (e) => e.getAttribute(arguments[1]));",
            selector, name)

    def facts(self, selector):
        """A list of terms and values (dl), as a dict, in one step."""
        pairs = self.driver.execute_script("""
            const list = document.querySelector(arguments[0]);
            if (!list) return [];
            return Array.from(list.querySelectorAll('dt'), (dt) => {
              const dd = dt.nextElementSibling;
              return [dt.innerText, dd && dd.tagName === 'DD' ? dd.innerText : null];
            });
        """, selector)
        return dict(pairs)

    def rows(self, selector):
        """Each table row the selector matches: its data attributes, its
        classes and the shown texts of its cells, in one step."""
        return self.driver.execute_script("""
            return Array.from(document.querySelectorAll(arguments[0]), (row) => ({
              data: Object.assign({}, row.dataset),
              classes: Array.from(row.classList),
              cells: Array.from(row.cells, (cell) => cell.innerText),
            }));
        """, selector)

    def find(self, selector):
        """An element the page never draws anew (one of the page's own, with
        an id); others are read through text, texts, attributes or rows."""
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def finds(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    @staticmethod
    def _shown(driver, selector):
        return next((e for e in driver.find_elements(By.CSS_SELECTOR, selector) if e.is_displayed()), False)

    def visible(self, selector):
        return self.wait(lambda d: self._shown(d, selector), "'%s' to show" % selector)

    def _act(self, selector, action, what):
        """Runs action on the shown element; one drawn anew before the action
        reached it is found again."""
        def acted(d):
            element = self._shown(d, selector)
            if not element:
                return False
            action(element)
            return True
        self.wait(acted, what)

    def click(self, selector):
        self._act(selector, lambda e: e.click(), "'%s' to click" % selector)

    def tab(self, name):
        self.click("#tabs button[data-tab=%s]" % name)
        self.visible("#tab-" + name)

    def type(self, selector, text):
        def typed(field):
            field.clear()
            field.send_keys(text)
        self._act(selector, typed, "'%s' to type into" % selector)

    def choose(self, selector, text):
        """Picks the option shown as text in a list whose options the page
        may draw anew."""
        self._act(selector, lambda e: Select(e).select_by_visible_text(text), "%r in '%s'" % (text, selector))

    def messages(self, kind=None):
        """The texts of the messages shown, newest first; the page drops old
        ones as new ones come, so they are read in one step."""
        selector = "#messages .msg" + ("." + kind if kind else "")
        return self.texts(selector + " .msg-text")

    def wait_message(self, kind, text, count_before):
        """A new message of that kind holding the text."""
        def arrived(_):
            found = self.messages(kind)
            return len(found) > count_before and any(text in m for m in found[:len(found) - count_before])
        self.wait(arrived, "a %s message with %r" % (kind, text))

    def api(self, path, body=None):
        """The console's answer (status, document) to a request made from
        inside the page, with its session."""
        script = """
            const [path, body, done] = arguments;
            const init = {cache: 'no-store', headers: {'X-Zaq-Session': sessionStorage.getItem('zaq-session')}};
            if (body !== null) {
              init.method = 'POST';
              init.headers['Content-Type'] = 'application/json';
              init.body = JSON.stringify(body);
            }
            fetch(path, init).then(async (r) => done([r.status, await r.text()]), (e) => done([0, String(e)]));
        """
        status, text = self.driver.execute_async_script(script, path, body)
        return status, (json.loads(text) if text else None)

    def api_ok(self, path, body=None):
        status, doc = self.api(path, body)
        assert status == 200, "%s: %s %s" % (path, status, doc)
        return doc

    def screenshot(self, what):
        self.driver.save_screenshot(str(artifacts() / ("console-%s-%s.png" % (self.name, what))))

    def page_errors(self):
        """What the browser reported against the page: a script failure, a
        refusal by the page's security policy. Answers with a failure status
        are the API's to give (and the page shows them)."""
        return [e["message"] for e in self.driver.get_log("browser")
                if e["level"] == "SEVERE" and e.get("source") != "network"]


@pytest.fixture
def page(console, browser, request):
    p = Page(browser, console, request.node.name.replace("test_", "", 1))
    p.open()
    yield p
    p.screenshot("end")
    errors = p.page_errors()
    assert not errors, errors


def downloaded(browser, name):
    """The bytes of a finished download of that name."""
    target = browser.downloads / name

    def finished(_):
        return target.exists() and not list(browser.downloads.glob("*.crdownload")) and target.stat().st_size > 0

    WebDriverWait(browser, WAIT_S).until(finished)
    return target.read_bytes()


def test_overview_shows_the_identity_and_the_links_cost(unit, page):
    info = unit.info
    facts = page.facts("#unit-info")
    assert facts["Product"] == info["product"]
    assert facts["Sub name"] == info["sub_name"]
    assert facts["Serial number"] == info["serial_number"]
    assert facts["Kernel"] == "type %d, version %s" % (info["kernel"]["type"], info["kernel"]["version"])
    assert facts["Software compatibility"] == info["compatibility"]["software"]
    # The token was exchanged for the page's session; the address bar no
    # longer shows it.
    assert "token" not in page.driver.current_url

    # The counters are drawn anew after every request the page makes.
    def calls():
        return int(page.facts("#unit-stats").get("Calls") or 0)

    page.wait(lambda _: calls() > 0, "the link's calls")
    page.driver.save_screenshot(str(artifacts() / "console-overview.png"))
    before = calls()
    # Reading the variables' values costs link calls, and the counters say so.
    page.tab("vars")
    page.wait(lambda _: page.text("#vars-table tbody td.hex"), "the variables' values")
    page.tab("unit")
    page.wait(lambda _: calls() > before, "the calls to grow after reading the values")
    assert page.messages("error") == []


class OtherServer:
    """Another local web server, on a port of its own, as any local user may
    run: the head of every request it is sent."""

    def __init__(self):
        heads = self.heads = []

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                heads.append(self.requestline + "\n" + str(self.headers))
                body = b"<!DOCTYPE html><title>another server</title><p>another local server</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": POLL_S}, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=CONSOLE_STOP_S)


def http_status(method, url, headers):
    """The status of a request made outside the browser."""
    request = urllib.request.Request(url, method=method, headers=headers, data=b"" if method == "POST" else None)
    try:
        with urllib.request.urlopen(request, timeout=WAIT_S) as answer:
            return answer.status
    except urllib.error.HTTPError as refused:
        return refused.code


def test_no_other_local_server_is_sent_a_secret_and_the_address_opens_once(page, console):
    token = re.search(r"token=([0-9a-f]{64})", console.url).group(1)
    session = page.driver.execute_script("return sessionStorage.getItem('zaq-session')")
    assert session and len(session) == 64 and session != token
    assert page.driver.execute_script("return document.cookie") == ""
    console_tab = page.driver.current_window_handle

    # With the console's page open, the browser visits another local server,
    # which is sent nothing of the secrets: no cookie at all.
    other = OtherServer()
    try:
        page.driver.switch_to.new_window("tab")
        for path in ("", "page?x=1"):
            page.driver.get(other.url + path)
        page.wait(lambda _: len(other.heads) >= 2, "the other server's requests")
        page.driver.close()
        page.driver.switch_to.window(console_tab)
    finally:
        other.close()
    for head in other.heads:
        assert token not in head and session not in head, head
        assert "cookie:" not in head.lower(), head

    # The printed token is dead, however it is sent.
    port = console.origin.rsplit(":", 1)[1]
    assert http_status("POST", console.origin + "/api/session", {"X-Zaq-Token": token, "Origin": console.origin}) == 401
    for headers in ({"Cookie": "zaq_console_%s=%s" % (port, token)}, {"X-Zaq-Session": token}):
        assert http_status("GET", console.origin + "/api/info", headers) == 401
    assert http_status("GET", console.origin + "/api/info", {"X-Zaq-Session": session}) == 200

    # A reload of the tab keeps its session.
    page.driver.refresh()
    page.wait(lambda d: d.find_elements(By.CSS_SELECTOR, "#unit-info dd"), "the unit's identity after a reload")
    assert page.driver.execute_script("return sessionStorage.getItem('zaq-session')") == session

    # A fresh tab gets nothing from the used address; the next one the
    # console printed opens it.
    page.driver.switch_to.new_window("tab")
    page.driver.get(console.url)
    page.wait(lambda _: any("no session" in m for m in page.messages("error")), "the page to say it has no session")
    page.driver.get(console.address(WAIT_S))
    page.wait(lambda d: d.find_elements(By.CSS_SELECTOR, "#unit-info dd"), "the unit's identity in a fresh tab")
    assert page.driver.execute_script("return sessionStorage.getItem('zaq-session')") not in (None, session)
    page.driver.close()
    page.driver.switch_to.window(console_tab)


def test_the_file_tree_opens_folders_shows_texts_and_takes_uploads(unit, page, tmp_path, browser):
    page.tab("files")
    folder = "#file-tree li[data-path=%s]" % css("\\PCInfo")
    file_item = "#file-tree li[data-path=%s]" % css("\\PCInfo\\Broadcaster.txt")
    page.visible(folder)
    assert page.finds(file_item) == [], "a closed folder shows no files"
    page.click(folder + " > button.name")
    page.click(file_item + " > button.name")
    expected = unit.broadcaster
    text = expected.decode("cp1252").replace("\r\n", "\n")
    page.wait(lambda _: page.find("#file-text").text == text.rstrip("\n"), "the file's text")
    assert "Broadcaster.txt" in page.find("#file-view-path").text

    # Download hands the browser the very bytes of the unit's file.
    page.click("#file-download")
    assert downloaded(browser, "Broadcaster.txt") == expected

    # Uploads land in the folder in view; a Windows-1252 text shows as such,
    # anything else as hex.
    cases = [("Caf\xe9.txt", "Caf\xe9 cr\xe8me \u20ac 5\r\n".encode("cp1252"), "Caf\xe9 cr\xe8me \u20ac 5"),
             ("Blob.bin", bytes([0x00, 0x01, 0xFE, 0x41, 0x0A]), "00000000  00 01 FE 41 0A")]
    for name, data, shown in cases:
        local = tmp_path / name
        local.write_bytes(data)
        page.find("#files-upload-input").send_keys(str(local))
        page.click("#files-upload")
        item = "#file-tree li[data-path=%s]" % css("\\PCInfo\\" + name)
        page.click(item + " > button.name")
        page.wait(lambda _: page.find("#file-text").text.startswith(shown), "%s shown as %r" % (name, shown))
        stored = page.api_ok("/api/files/get?path=" + "%5CPCInfo%5C" + name.replace("\xe9", "%C3%A9"))
        assert bytes.fromhex(stored["hex"]) == data
    assert "hex" in page.find("#file-text").get_attribute("class")

    # Remove asks for a second click; the file then leaves the tree and the unit.
    page.click("#file-remove")
    assert page.finds("#file-tree li[data-path=%s]" % css("\\PCInfo\\Blob.bin"))
    page.click("#file-remove")
    page.wait(lambda _: not page.finds("#file-tree li[data-path=%s]" % css("\\PCInfo\\Blob.bin")), "Blob.bin to go")
    assert page.api("/api/files/get?path=%5CPCInfo%5CBlob.bin")[0] == 422

    page.type("#files-mkdir-name", "Notes")
    page.click("#files-mkdir")
    page.visible("#file-tree li.folder[data-path=%s]" % css("\\PCInfo\\Notes"))
    assert page.messages("error") == []


def test_a_user_preset_shows_its_differences_from_its_factory_base(unit, page, browser):
    page.tab("presets")
    page.click("#presets-user tr[data-preset=%s]" % css(DRIVE_TIME))
    rows = page.wait(lambda _: page.rows("#preset-values tbody tr"), "the preset's values")
    shown, base = unit.drive_time, unit.drive_time_base
    assert [r["data"].get("var") for r in rows] == [v["name"] for v in shown["values"]]
    marked = {r["data"]["var"] for r in rows if "diff" in r["classes"]}
    differing = {v["name"] for v in shown["values"] if not v["as_factory"]}
    assert differing and marked == differing
    # Each row shows the preset's value beside its factory base's.
    base_values = {v["name"]: v["hex"] for v in base["values"]}
    for row, value in zip(rows, shown["values"]):
        assert row["cells"][1:] == [value["hex"], base_values[value["name"]]], value["name"]

    # Export saves the preset file the console answers, byte for byte.
    page.click("#preset-export")
    answered = page.driver.execute_async_script("""
        const done = arguments[0];
        fetch('/api/presets/export?preset=%5CMorning%5CDrive%20Time', {headers: {'X-Zaq-Session': sessionStorage.getItem('zaq-session')}})
          .then((r) => r.arrayBuffer()).then((b) => done(Array.from(new Uint8Array(b))), (e) => done(String(e)));
    """)
    assert isinstance(answered, list) and len(answered) > 0, answered
    assert downloaded(browser, "Drive Time.pst") == bytes(answered)

    # The file imports again under another name, with the same values.
    page.find("#import-file").send_keys(str(browser.downloads / "Drive Time.pst"))
    page.type("#import-name", "\\Drive Copy")
    page.click("#import-run")
    page.visible("#presets-user tr[data-preset=%s]" % css("\\Drive Copy"))
    copy = page.api_ok("/api/presets/show?preset=%5CDrive%20Copy")
    assert [(v["name"], v["hex"]) for v in copy["values"]] == [(v["name"], v["hex"]) for v in shown["values"]]


def entry_button(page, entry):
    return "#schedule-grid button.entry[data-entry='%d']" % entry


def cell_of(page, entry):
    """(day column, time row) of an entry's place in the grid."""
    return page.driver.execute_script("""
        const b = document.querySelector(arguments[0]);
        if (!b) return null;
        const cell = b.closest('td');
        return [cell.dataset.day, cell.closest('tr').dataset.time];
    """, entry_button(page, entry))


def test_editing_a_scheduled_entry_moves_it_in_the_week(unit, page, console):
    page.tab("schedule")
    before = unit.lines
    entries = {e["entry"]: e for e in unit.schedule}
    # Entry 3: Monday 19:30, the jazz preset.
    assert entries[3]["line"] == before[2]
    page.wait(lambda _: cell_of(page, 3), "the week's grid")
    assert cell_of(page, 3) == ["Monday", "19:30:00"]

    page.click(entry_button(page, 3))
    page.visible("#schedule-form")
    assert page.find("#schedule-target").get_attribute("value") == "Action;Commut;\\Evening Jazz;0;0"

    # A refused line writes nothing and leaves the grid as it was.
    errors = len(page.messages("error"))
    page.type("#schedule-time", "25:00:00")
    page.click("#schedule-save")
    page.wait_message("error", "scheduled entry 3", errors)
    assert page.api_ok("/api/schedule/lines")["lines"] == before
    assert cell_of(page, 3) == ["Monday", "19:30:00"]

    page.choose("#schedule-day", "Wednesday")
    page.type("#schedule-time", "20:15:00")
    page.click("#schedule-save")
    page.wait(lambda _: cell_of(page, 3) == ["Wednesday", "20:15:00"], "entry 3 on Wednesday at 20:15")
    assert not page.find("#schedule-form").is_displayed()
    after = page.api_ok("/api/schedule/lines")["lines"]
    assert after[2] == "1;0;Wednesday;20;15;0;Action;Commut;\\Evening Jazz;0;0"
    assert after[:2] + after[3:] == before[:2] + before[3:], "only the entry edited changed"
    page.screenshot("week")

    # The change is on the image once the console let it go.
    assert console.stop() == 0
    moved = [e for e in unit.json("schedule", "show") if e["entry"] == 3]
    assert [(e["day"], e["time"]) for e in moved] == [("Wednesday", "20:15:00")]


def open_preset(page, name):
    page.tab("presets")
    page.click("#presets-user tr[data-preset=%s]" % css(name))
    page.wait(lambda _: page.find("#preset-view-name").text == name, "the preset %s open" % name)


def user_presets(page):
    return [p["preset"] for p in page.api_ok("/api/presets/ls")]


def test_deleting_a_preset_shows_the_entries_it_empties_before_it_deletes(unit, page):
    jazz = sorted(e["entry"] for e in unit.schedule if e["target"] == EVENING_JAZZ)
    assert jazz, "the demo unit schedules the jazz preset"
    open_preset(page, EVENING_JAZZ)
    page.click("#preset-delete")
    page.visible("#confirm-panel")
    emptied = sorted(int(entry) for entry in page.attributes("#confirm-recalls li.emptied", "data-entry"))
    assert emptied == jazz
    page.screenshot("confirm")
    # Asking deleted nothing, and neither did keeping it.
    assert EVENING_JAZZ in user_presets(page)
    page.click("#confirm-no")
    page.wait(lambda _: not page.find("#confirm-panel").is_displayed(), "the panel to close")
    assert EVENING_JAZZ in user_presets(page)

    page.click("#preset-delete")
    page.click("#confirm-yes")
    page.wait(lambda _: not page.finds("#presets-user tr[data-preset=%s]" % css(EVENING_JAZZ)), "the preset to leave the list")
    assert EVENING_JAZZ not in user_presets(page)
    assert not [e for e in page.api_ok("/api/schedule") if e["target"] == EVENING_JAZZ]


def run_job(page, button, folder):
    """Runs a backup or restore from the page to its end: its end state and
    the result it shows."""
    page.tab("presets")
    page.type("#job-folder", str(folder))
    page.click(button)
    page.wait(lambda _: page.text("#job-state") in ("done", "failed"), "the job to end", timeout=30)
    return page.text("#job-state"), page.text("#job-result")


def test_backup_and_restore_bring_a_deleted_preset_back(unit, page, tmp_path):
    folder = tmp_path / "backup"
    folder.mkdir()
    presets = unit.presets
    state, result = run_job(page, "#backup-run", folder)
    assert (state, "saved %d presets" % len(presets)) == ("done", result[:len("saved %d presets" % len(presets))])
    progress = page.find("#job-progress")
    assert int(progress.get_attribute("max")) == len(presets)
    assert progress.get_attribute("value") == progress.get_attribute("max")
    page.screenshot("backup")
    assert (folder / "PresetList.$$$").is_file()

    open_preset(page, EVENING_JAZZ)
    page.click("#preset-delete")
    page.click("#confirm-yes")
    page.wait(lambda _: EVENING_JAZZ not in user_presets(page), "the preset to be deleted")

    # Onto the presets still there, a restore keeps them, brings back the
    # one deleted, and the page names those it kept.
    state, result = run_job(page, "#restore-run", folder)
    kept = len(presets) - 1
    assert state == "done" and result.startswith("added 1 presets, kept %d it held already" % kept), result
    page.visible("#presets-user tr[data-preset=%s]" % css(EVENING_JAZZ))
    assert sorted(user_presets(page)) == sorted(presets)

    for name in user_presets(page):
        page.api_ok("/api/presets/rm", {"preset": name, "dry_run": False})
    state, result = run_job(page, "#restore-run", folder)
    assert state == "done" and result.startswith("added %d presets" % len(presets)), result
    progress = page.find("#job-progress")
    assert progress.get_attribute("value") == progress.get_attribute("max")
    page.visible("#presets-user tr[data-preset=%s]" % css(EVENING_JAZZ))
    assert user_presets(page) == presets


def test_the_live_view_follows_a_value_written_from_the_page(page):
    page.tab("vars")
    page.wait(lambda _: page.text("#vars-table tbody tr td.hex"), "the variables' values")
    name = "Bypass"
    group = next(v["group"] for v in page.api_ok("/api/vars/ls") if v["name"] == name)
    page.choose("#live-group", group)
    page.click("#live-run")
    row = "#live-table tr[data-var=%s] td.hex" % css(name)
    page.visible(row)
    stamp = page.find("#live-stamp").text
    page.wait(lambda _: page.find("#live-stamp").text != stamp, "a second refresh of the live view")

    # The live view draws its rows anew every second: each read is one step.
    old = page.text(row)
    new = "5A" if old != "5A" else "A5"
    page.type("#var-set-name", name)
    page.type("#var-set-hex", new)
    page.click("#var-set")
    page.wait(lambda _: page.text(row) == new, "the live view to show %s = %s" % (name, new))
    assert page.api_ok("/api/vars/get?name=" + name)[0]["hex"] == new
    page.click("#live-run")  # stop it before the console goes
    assert page.messages("error") == []


def test_a_password_changes_without_its_text_in_any_address(page):
    page.tab("passwords")
    page.visible("#passwords-table tr[data-type=User]")
    assert page.text("#passwords-table tr[data-type=User] td.secret") == "****"
    page.choose("#password-type", "User")
    secret = "Ow42"
    page.type("#password-text", secret)
    page.click("#password-set")
    page.wait(lambda _: page.messages("ok"), "the change to be answered")
    assert page.find("#password-text").get_attribute("value") == ""

    page.click("#passwords-reveal")
    page.wait(lambda _: page.text("#passwords-table tr[data-type=User] td.secret") == secret, "the new text revealed")
    page.click("#passwords-reveal")
    page.wait(lambda _: page.text("#passwords-table tr[data-type=User] td.secret") == "****", "the text masked again")
    requested = page.driver.execute_script("return performance.getEntriesByType('resource').map((e) => e.name)")
    assert requested and not [url for url in requested if secret in url]

    # Out of force: no text at all.
    page.find("#password-off").click()
    page.click("#password-set")
    page.wait(lambda _: page.text("#passwords-table tr[data-type=User] td:nth-child(2)") == "no", "the password out of force")
