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
import urllib.parse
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

    def __init__(self, image, log, options=()):
        self.image = image
        self.log = open(log, "wb")
        self.process = subprocess.Popen(
            [zaqctl_path(), "--unit", str(image), *options, "console", "--listen", "127.0.0.1:0"],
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
    """A fresh unit image (the demo unit, or a copy of the image given), and
    what zaqctl says about it before the console holds it."""

    def __init__(self, folder, source=None):
        self.image = folder / "studio.zaqunit"
        if source:
            shutil.copyfile(source, self.image)
        else:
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


DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
STATION_PRESETS = 205
STATION_ENTRIES = 330
STATION_FOLDERS = ["Morning", "Midday", "Afternoon", "Evening", "Night", "Weekend", "Specials"]


@pytest.fixture(scope="module")
def station_image(tmp_path_factory):
    """A station-sized unit, made with zaqctl alone, once for the module:
    the demo unit's store formatted larger and filled with 205 presets (its
    own five and 200 copies of one of them), and 330 scheduled entries over
    the week, a few of them at the same time of the same day, a few writing
    a variable."""
    folder = tmp_path_factory.mktemp("station")
    image = folder / "station.zaqunit"
    zaqctl("unit", "create", "--from", "demo", str(image))
    demo = zaqctl_json("--unit", str(image), "presets", "ls")
    commands = []
    for i, p in enumerate(demo):
        pst = folder / ("%d.pst" % i)
        zaqctl("--unit", str(image), "presets", "export", p["preset"], str(pst))
        commands.append("presets import --use-factory %s '%s'" % (pst, p["preset"]))
    copies = STATION_PRESETS - len(demo)
    names = ["\\%s\\Show %03d" % (STATION_FOLDERS[i % len(STATION_FOLDERS)], i) for i in range(copies)]
    commands += ["presets import --use-factory %s '%s'" % (folder / "2.pst", name) for name in names]
    batch = folder / "station.batch"
    batch.write_text("presets format --yes --dirs 16 --files 256\n" + "\n".join(commands) + "\n")
    zaqctl("--unit", str(image), "batch", str(batch))
    targets = [p["preset"] for p in demo] + names
    lines = zaqctl_json("--unit", str(image), "schedule", "lines")["lines"]
    assert len(lines) >= STATION_ENTRIES
    for i in range(STATION_ENTRIES):
        day = DAYS[i % 7]
        # Every 11th entry shares the time of the one a week-column before it.
        slot = i - 7 if i % 11 == 10 else i
        hour, minute = (slot * 5) % 24, (slot * 17) % 60
        action = ("Action;WriteVar;Bypass;%d;0" % (i % 2) if i % 10 == 9
                  else "Action;Commut;%s;0;0" % targets[i % len(targets)])
        lines[i] = "1;0;%s;%d;%d;0;%s" % (day, hour, minute, action)
    listing = folder / "week.txt"
    listing.write_text("\n".join(lines) + "\n")
    zaqctl("--unit", str(image), "schedule", "load-lines", str(listing))
    return image


@pytest.fixture
def unit(request, tmp_path):
    """The demo unit, or with the parameter "station" the station-sized one."""
    size = getattr(request, "param", "demo")
    return Unit(tmp_path, request.getfixturevalue("station_image") if size == "station" else None)


@pytest.fixture(autouse=True)
def fresh_home(tmp_path, monkeypatch):
    """A host folder of the test's own: its change log and its record of
    the last copy start empty, whatever other tests wrote."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("ZAQ_HOME", str(home))
    return home


@pytest.fixture
def console_options():
    """Global options the console is started with (parametrized by a test)."""
    return ()


@pytest.fixture
def console(unit, tmp_path, console_options):
    c = Console(unit.image, tmp_path / "console.log", console_options)
    yield c
    status = c.stop()
    assert status == 0, "the console exited with %s; its stderr: %s" % (status, (tmp_path / "console.log").read_text(errors="replace"))


@pytest.fixture(scope="module", autouse=True)
def fresh_screenshots():
    """The screenshots and figures of this run only."""
    for old in [*artifacts().glob("console-*.png"), artifacts() / "console-measures.json"]:
        old.unlink(missing_ok=True)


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

    def set_value(self, selector, value):
        """Sets a field the way its picker would (a time, a date), with the
        events a change by hand sends."""
        def set_it(field):
            self.driver.execute_script("""
                const [field, value] = arguments;
                field.value = value;
                field.dispatchEvent(new Event('input', {bubbles: true}));
                field.dispatchEvent(new Event('change', {bubbles: true}));
            """, field, value)
        self._act(selector, set_it, "'%s' to set" % selector)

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

    def zaq(self, path, *params):
        """zaqctl's document through the console, which holds the unit: GET
        path with the query parameters given as (name, value) pairs."""
        return self.api_ok(path + ("?" + urllib.parse.urlencode(params) if params else ""))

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


def shown_rows(page, table):
    """The variables of the rows a table shows (not hidden), sorted."""
    return sorted(page.driver.execute_script("""
        return Array.from(document.querySelectorAll(arguments[0] + ' tbody tr'))
          .filter((row) => row.offsetParent !== null).map((row) => row.dataset.var);
    """, table))


def test_a_user_preset_shows_its_differences_from_its_factory_base(unit, page, browser):
    page.tab("presets")
    page.click("#presets-user tr[data-preset=%s]" % css(DRIVE_TIME))
    rows = page.wait(lambda _: page.rows("#preset-values tbody tr"), "the preset's values")
    shown, base = unit.drive_time, unit.drive_time_base
    assert [r["data"].get("var") for r in rows] == [v["name"] for v in shown["values"]]
    marked = {r["data"]["var"] for r in rows if "diff" in r["classes"]}
    differing = {v["name"] for v in shown["values"] if not v["as_factory"]}
    assert differing and marked == differing
    # Each row shows the preset's bytes and their readings as vars get
    # gives them beside its factory base's bytes; big-endian ones on hover.
    base_values = {v["name"]: v["hex"] for v in base["values"]}
    for row, value in zip(rows, shown["values"]):
        integer = value["integer"]
        readings = ([str(integer["little_endian"]["unsigned"]), str(integer["little_endian"]["signed"])]
                    if integer else ["", ""])
        assert row["cells"][1:] == [str(value["size"]), value["hex"], *readings, base_values[value["name"]]], value["name"]
    hover = page.attributes("#preset-values tbody tr td:nth-child(4)", "title")
    assert [t for t in hover if t] == ["big-endian: unsigned %d, signed %d" % (v["integer"]["big_endian"]["unsigned"], v["integer"]["big_endian"]["signed"])
                                        for v in shown["values"] if v["integer"]]

    # Only the differences from the base, and back.
    page.click("#preset-only-diff")
    page.wait(lambda _: shown_rows(page, "#preset-values") == sorted(differing), "only the differing values")
    page.click("#preset-only-diff")
    page.wait(lambda _: len(shown_rows(page, "#preset-values")) == len(rows), "every value again")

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
    page.click("#store-import summary")
    page.find("#import-file").send_keys(str(browser.downloads / "Drive Time.pst"))
    page.type("#import-name", "\\Drive Copy")
    page.click("#import-run")
    page.visible("#presets-user tr[data-preset=%s]" % css("\\Drive Copy"))
    copy = page.api_ok("/api/presets/show?preset=%5CDrive%20Copy")
    assert [(v["name"], v["hex"]) for v in copy["values"]] == [(v["name"], v["hex"]) for v in shown["values"]]


def entry_button(page, entry):
    return "#week button.entry[data-entry='%d']" % entry


def places(page):
    """Where each entry of the week stands, by entry number: its day
    column, the minute of the day its slot stands for, and the slot's offset
    in pixels from the column's top; read in one step."""
    return page.driver.execute_script("""
        return Object.fromEntries(Array.from(document.querySelectorAll('#week button.entry'), (b) => {
          const slot = b.closest('.slot');
          const column = b.closest('.day');
          return [b.dataset.entry, [column.dataset.day, Number(slot.dataset.minute),
                                    slot.getBoundingClientRect().top - column.getBoundingClientRect().top]];
        }));
    """)


def place_of(page, entry):
    return places(page).get(str(entry))


def minute_of(time):
    hour, minute, _ = time.split(":")
    return int(hour) * 60 + int(minute)


def watch_loads(page):
    """From now on the page notes the dry_run of each load-lines it posts."""
    page.driver.execute_script("""
        window.zaqLoads = [];
        if (!window.zaqFetch) window.zaqFetch = window.fetch;
        window.fetch = (path, init) => {
          if (String(path).endsWith('/api/schedule/load-lines')) window.zaqLoads.push(JSON.parse(init.body).dry_run);
          return window.zaqFetch(path, init);
        };
    """)


def loads(page):
    return page.driver.execute_script("return window.zaqLoads")


def pick_entry(page, day, time, type_, oper, target, data="0", option="0"):
    """Fills the entry form with the pickers."""
    page.choose("#schedule-day", day)
    page.set_value("#schedule-time", time)
    page.choose("#schedule-type", type_)
    page.choose("#schedule-oper", oper)
    page.choose("#schedule-preset" if oper == "Commut" else "#schedule-var", target)
    page.set_value("#schedule-data", data)
    page.set_value("#schedule-option", option)


def test_editing_a_scheduled_entry_with_the_pickers_checks_it_before_writing(unit, page, console):
    page.tab("schedule")
    before = unit.lines
    entries = {e["entry"]: e for e in unit.schedule}
    # Entry 3: Monday 19:30, the jazz preset.
    assert entries[3]["line"] == before[2]
    page.wait(lambda _: place_of(page, 3), "the week")
    assert place_of(page, 3)[:2] == ["Monday", 19 * 60 + 30]

    page.click(entry_button(page, 3))
    page.visible("#schedule-form")
    assert [page.find(s).get_attribute("value") for s in ("#schedule-day", "#schedule-time", "#schedule-type", "#schedule-oper",
                                                          "#schedule-preset", "#schedule-data", "#schedule-option")] \
        == ["Monday", "19:30:00", "Action", "Commut", EVENING_JAZZ, "0", "0"]
    assert page.text("#schedule-line") == before[2]

    # A preset removed since the page read the store: the dry run refuses
    # the line, beside the form, and nothing is written.
    page.choose("#schedule-preset", DRIVE_TIME)
    page.api_ok("/api/presets/rm", {"preset": DRIVE_TIME, "dry_run": False})
    lines = page.api_ok("/api/schedule/lines")["lines"]
    watch_loads(page)
    page.click("#schedule-save")
    page.wait(lambda _: page.text("#schedule-check"), "the refusal beside the form")
    assert "Not written" in page.text("#schedule-check") and page.find("#schedule-form").is_displayed()
    assert loads(page) == [True], "only the dry run was sent"
    assert page.api_ok("/api/schedule/lines")["lines"] == lines
    assert place_of(page, 3)[:2] == ["Monday", 19 * 60 + 30]

    # Moved to Wednesday 20:15:30: the read-out shows the line, the week its place.
    page.choose("#schedule-preset", EVENING_JAZZ)
    page.choose("#schedule-day", "Wednesday")
    page.set_value("#schedule-time", "20:15:30")
    expected = "1;0;Wednesday;20;15;30;Action;Commut;\\Evening Jazz;0;0"
    assert page.text("#schedule-line") == expected
    watch_loads(page)
    page.click("#schedule-save")
    page.wait(lambda _: (place_of(page, 3) or [None])[:2] == ["Wednesday", 20 * 60 + 15], "entry 3 on Wednesday at 20:15")
    assert loads(page) == [True, False], "a dry run, then the load"
    assert not page.find("#schedule-form").is_displayed() and not page.find("#schedule-check").is_displayed()
    after = page.api_ok("/api/schedule/lines")["lines"]
    assert after[2] == expected
    assert after[:2] + after[3:] == lines[:2] + lines[3:], "only the entry edited changed"

    # The change is on the image once the console let it go.
    assert console.stop() == 0
    moved = [e for e in unit.json("schedule", "show") if e["entry"] == 3]
    assert [(e["day"], e["time"]) for e in moved] == [("Wednesday", "20:15:30")]


def test_an_entry_added_with_the_pickers_is_the_one_load_lines_makes_of_its_line(unit, page, console, tmp_path):
    before = unit.lines
    free = next(i for i, line in enumerate(before) if line.split(";")[0] == "0")
    page.tab("schedule")
    page.wait(lambda _: place_of(page, 1), "the week")
    page.click("#schedule-add")
    page.visible("#schedule-form")
    pick_entry(page, "Saturday", "07:45:05", "Test", "EqualVar", "Bypass", "1", "2")
    # A variable's operation offers the variables, not the presets.
    assert not page.find("#schedule-preset").is_displayed()
    line = "1;0;Saturday;7;45;5;Test;EqualVar;Bypass;1;2"
    assert page.text("#schedule-line") == line
    page.click("#schedule-save")
    page.wait(lambda _: place_of(page, free + 1), "the new entry in the week")
    assert place_of(page, free + 1)[:2] == ["Saturday", 7 * 60 + 45]
    assert console.stop() == 0

    # The same line through load-lines on a copy of the unit as it was.
    made = unit.json("schedule", "lines")["lines"]
    (tmp_path / "other").mkdir()
    other = Unit(tmp_path / "other")
    listing = tmp_path / "lines.txt"
    listing.write_text("\n".join(before[:free] + [line] + before[free + 1:]) + "\n")
    zaqctl("--unit", str(other.image), "schedule", "load-lines", str(listing))
    assert made == other.json("schedule", "lines")["lines"]
    assert made[free] != before[free] and made[:free] + made[free + 1:] == before[:free] + before[free + 1:]


def open_preset(page, name):
    page.tab("presets")
    page.click("#presets-user tr[data-preset=%s]" % css(name))
    page.wait(lambda _: page.find("#preset-view-name").text == name, "the preset %s open" % name)


def user_presets(page):
    return [p["preset"] for p in page.api_ok("/api/presets/ls")]


def test_deleting_a_preset_shows_the_entries_it_empties_before_it_deletes(unit, page):
    jazz = sorted(e["entry"] for e in unit.schedule if e["target"] == EVENING_JAZZ)
    assert jazz, "the demo unit schedules the jazz preset"
    planned = page.api_ok("/api/presets/rm", {"preset": EVENING_JAZZ, "dry_run": True})["recalls"]
    followers = [(r["list"], str(r["entry"])) for r in planned if not r["emptied"]]
    assert followers, "other presets move when the jazz preset goes"
    open_preset(page, EVENING_JAZZ)
    page.click("#preset-delete")
    page.visible("#confirm-panel")
    # The emptied entries come first, in red; the followers are only counted
    # until asked for.
    emptied = sorted(int(entry) for entry in page.attributes("#confirm-recalls li", "data-entry"))
    assert emptied == jazz
    assert page.driver.execute_script(
        "return getComputedStyle(document.querySelector('#confirm-recalls li')).color") == "rgb(179, 38, 30)"
    assert page.text("#confirm-followers-count") == "%d entries follow their preset" % len(followers)
    assert not page.find("#confirm-followers").is_displayed()
    page.click("#confirm-followers-toggle")
    page.visible("#confirm-followers")
    listed = list(zip(page.attributes("#confirm-followers li", "data-list"), page.attributes("#confirm-followers li", "data-entry")))
    assert listed == followers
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


# ---- Every view at both sizes, checked against zaqctl's own answers

def view_unit(unit, page):
    facts = page.facts("#unit-info")
    assert (facts["Product"], facts["Serial number"]) == (unit.info["product"], unit.info["serial_number"])
    page.wait(lambda _: page.facts("#unit-status").get("Unit"), "the status")
    status = page.facts("#unit-status")
    assert status["Unit"] == str(unit.image) and status["Serial number"] == unit.info["serial_number"]
    assert status["Lock"].startswith("image, held by this console, process %d" % page.console.process.pid), status


def view_files(unit, page):
    top = [item["path"] for item in page.zaq("/api/files/tree")["root"]["folders"]]
    page.wait(lambda _: page.attributes("#file-tree > li > ul > li.folder", "data-path") == top, "the top folders")


def view_vars(unit, page):
    names = [v["name"] for v in page.zaq("/api/vars/ls")]
    page.wait(lambda _: len(page.texts("#vars-table tbody td.hex")) == len(names) and all(page.texts("#vars-table tbody td.hex")),
              "every variable's value")
    assert page.attributes("#vars-table tbody tr", "data-var") == names


def view_meters(unit, page):
    group = [v for v in page.zaq("/api/vars/ls") if v["group"] == "VUMeters"]
    group.sort(key=lambda v: v["position"])
    page.wait(lambda _: page.text("#meter-stamp"), "the meters read")
    assert Select(page.find("#meter-group")).first_selected_option.text == "VUMeters"
    assert page.attributes("#meter-bars .meter", "data-var") == [v["name"] for v in group]
    values = {v["name"]: v for v in page.zaq("/api/vars/get", *[("name", v["name"]) for v in group])}
    shown = dict(zip(page.attributes("#meter-bars .meter", "data-var"), page.attributes("#meter-bars .meter", "data-value")))
    assert shown == {name: str(v["integer"]["little_endian"]["unsigned"]) for name, v in values.items()}


def view_presets(unit, page):
    user = page.zaq("/api/presets/ls")
    factory = page.zaq("/api/presets/ls", ("factory", "1"))
    page.wait(lambda _: len(page.attributes("#presets-user tbody tr", "data-preset")) == len(user), "the user presets")
    assert page.attributes("#presets-user tbody tr", "data-preset") == [p["preset"] for p in user]
    assert page.attributes("#presets-factory tbody tr", "data-preset") == [p["preset"] for p in factory]
    assert page.text("#presets-count") == "%d user, %d factory" % (len(user), len(factory))


def view_actions(unit, page):
    doc = page.zaq("/api/actions")
    page.wait(lambda _: page.text("#actions-version"), "the action table")
    assert page.texts("#actions-inputs td.line") == doc["inputs"]
    assert page.texts("#actions-outputs td.line") == doc["outputs"]


def view_schedule(unit, page):
    entries = unit.schedule
    page.wait(lambda _: len(page.finds("#week button.entry")) == len(entries), "every entry in the week")
    # Each entry stands in its day's column at its minute of the day, on
    # the scale the hour marks give.
    hour_px = page.driver.execute_script(
        "const h = document.querySelectorAll('#week .hour'); return h[1].offsetTop - h[0].offsetTop;")
    placed = places(page)
    for e in entries:
        day, minute, offset = placed[str(e["entry"])]
        assert (day, minute) == (e["day"], minute_of(e["time"])), e
        assert abs(offset - minute * hour_px / 60) < 1.5, (e, offset)
    # Entries of one time of one day stack in one slot.
    stacked = page.driver.execute_script(
        "return Array.from(document.querySelectorAll('#week .slot'), (s) => s.querySelectorAll('button.entry').length);")
    times = {}
    for e in entries:
        times[(e["day"], e["time"])] = times.get((e["day"], e["time"]), 0) + 1
    assert sorted(stacked) == sorted(times.values())
    # The now line stands in today's column, by the PC clock.
    now = page.driver.execute_script("""
        const line = document.getElementById('week-now');
        const d = new Date();
        return [line.closest('.day').dataset.day, Number(line.dataset.minute), d.getHours() * 60 + d.getMinutes(),
                (d.getDay() + 6) % 7];
    """)
    assert now[0] == DAYS[now[3]] and abs(now[1] - now[2]) <= 1
    assert "PC clock" in page.text("#week-clock")


def view_log(unit, page):
    records = page.zaq("/api/log")["records"]
    page.wait(lambda _: page.text("#log-meta"), "the change log")
    assert page.attributes("#log-table tbody tr[data-time]", "data-time") == [r["time"] for r in reversed(records)]


def view_passwords(unit, page):
    doc = page.zaq("/api/passwords")
    page.wait(lambda _: page.attributes("#passwords-table tbody tr", "data-type") == [p["type"] for p in doc["passwords"]],
              "the password table")
    assert page.texts("#passwords-table td.secret") == [p["text"] or "" for p in doc["passwords"]]


VIEWS = {"unit": view_unit, "files": view_files, "vars": view_vars, "meters": view_meters, "presets": view_presets,
         "actions": view_actions, "schedule": view_schedule, "log": view_log, "passwords": view_passwords}


def transferred(page):
    """Bytes the page took in so far, its own address and every request: as
    they came over the wire (compressed), and as the page read them."""
    return page.driver.execute_script("""
        const all = performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'));
        return [all.reduce((sum, e) => sum + e.transferSize, 0), all.reduce((sum, e) => sum + e.decodedBodySize, 0),
                all.length];
    """)


def record(name, figures):
    """Keeps a measured figure for the run's report, and prints it."""
    path = artifacts() / "console-measures.json"
    kept = json.loads(path.read_text()) if path.exists() else {}
    kept[name] = figures
    path.write_text(json.dumps(kept, indent=2, sort_keys=True) + "\n")
    print("\nmeasured %s: %s" % (name, json.dumps(figures)))


# Times are measured on every run, but held to their bounds only where
# nothing else runs beside them: by `make bench` (ZAQ_HOLD_TIMES=1). Within
# the suite, other tests share the cores, and a time says more of them than
# of the page. Every run holds the page to showing what it must.
HOLD_TIMES = os.environ.get("ZAQ_HOLD_TIMES") == "1"


def within(ms, bound_ms):
    """The view came (a time of -1: it never did), and when times are held,
    within its bound."""
    return 0 <= ms and (not HOLD_TIMES or ms <= bound_ms)


@pytest.mark.parametrize("unit", ["demo", "station"], indirect=True)
def test_every_view_shows_what_zaqctl_says(unit, page, request):
    station = request.node.callspec.params["unit"] == "station"
    # Every request of the walk is counted: the browser keeps 250 entries
    # unless told to keep more.
    assert page.driver.execute_script(
        "performance.setResourceTimingBufferSize(100000); return performance.getEntriesByType('resource').length") < 250
    for name, check in VIEWS.items():
        page.tab(name)
        check(unit, page)
        if station:
            page.driver.save_screenshot(str(artifacts() / ("console-station-%s.png" % name)))
    if station:
        # A preset open in view and a compare: the other two views.
        open_preset(page, DRIVE_TIME)
        page.driver.save_screenshot(str(artifacts() / "console-station-preset.png"))
        page.type("#compare-a", DRIVE_TIME)
        page.type("#compare-b", "\\Morning\\Show 000")
        page.click("#compare-run")
        page.visible("#compare-values tbody tr")
        page.click("#compare-differences")
        page.driver.save_screenshot(str(artifacts() / "console-station-compare.png"))
        total, decoded, requests = transferred(page)
        record("full walk transfer", {"bytes": total, "decoded_bytes": decoded, "requests": requests, "bound": 1 << 20})
        assert 0 < total <= 1 << 20
    assert page.messages("error") == []


# ---- The figures the page is held to, on the station-sized unit

@pytest.mark.parametrize("unit", ["station"], indirect=True)
def test_a_preset_is_found_and_opened_into_view_within_300_ms(unit, page):
    page.tab("presets")
    page.wait(lambda _: len(page.finds("#presets-user tbody tr")) == STATION_PRESETS, "the station's presets")
    # The lists scroll in a box under the store's tools: at the box's end
    # the tools are still in the window, and the last preset is in the box.
    in_window = page.driver.execute_script("""
        const list = document.getElementById('presets-lists');
        list.scrollTop = list.scrollHeight;
        const seen = (e) => { const b = e.getBoundingClientRect(); return b.top >= 0 && b.bottom <= window.innerHeight; };
        const rows = document.querySelectorAll('#presets-lists tbody tr');
        const last = rows[rows.length - 1].getBoundingClientRect();
        const box = list.getBoundingClientRect();
        return [list.scrollTop > 0, ...['presets-filter', 'backup-run', 'snapshot-save', 'job-folder'].map((id) => seen(document.getElementById(id))),
                seen(list) && last.top >= box.top && last.bottom <= box.bottom + 1];
    """)
    assert in_window == [True] * 6, in_window
    # The last one of the list: far below the window without the filter.
    wanted = unit.presets[-1]
    page.type("#presets-filter", "show 199")
    page.wait(lambda _: page.attributes("#presets-user tbody tr:not(.hidden)", "data-preset") == [wanted], "the filter to leave one")
    assert page.text("#presets-count") == "1 of %d user, 0 of 12 factory" % STATION_PRESETS
    # From the click to the preset's view in the window, filled: timed in
    # the page, at each frame.
    ms = page.driver.execute_async_script("""
        const [wanted, done] = arguments;
        const row = Array.from(document.querySelectorAll('#presets-user tbody tr')).find((r) => r.dataset.preset === wanted);
        const view = document.getElementById('preset-view');
        const start = performance.now();
        const inView = () => {
          const box = view.getBoundingClientRect();
          return !view.classList.contains('hidden') && document.getElementById('preset-view-name').textContent === wanted &&
            document.querySelectorAll('#preset-values tbody tr').length > 0 && box.top >= 0 && box.top < window.innerHeight;
        };
        const look = () => (inView() ? done(performance.now() - start) : performance.now() - start > 5000 ? done(-1) : requestAnimationFrame(look));
        row.click();
        requestAnimationFrame(look);
    """, wanted)
    record("find and open a preset", {"ms": round(ms, 1), "bound_ms": 300})
    assert within(ms, 300), ms
    # The filter looks at the base, the input and the dates too; every word
    # must match.
    listed = page.zaq("/api/presets/ls")
    cases = [("\\jazz", lambda p: "\\jazz" in (p["preset"] + " " + (p["factory_base"] or "")).lower()),
             ("input 2", lambda p: p["input"] == 2),
             ("2025-02-03 morning", lambda p: "2025-02-03" in (p["created"] or "") + (p["modified"] or "") and "morning" in p["preset"].lower())]
    for words, matches in cases:
        page.type("#presets-filter", words)
        expected = [p["preset"] for p in listed if matches(p)]
        assert expected
        page.wait(lambda _: page.attributes("#presets-user tbody tr:not(.hidden)", "data-preset") == expected, "the filter %r" % words)


@pytest.mark.parametrize("console_options", [("--link-delay", "5")])
@pytest.mark.parametrize("unit", ["station"], indirect=True)
def test_presets_and_schedule_render_within_a_second_at_a_slow_link(unit, page):
    figures = {}
    for name, selector, count in (("presets", "#presets-user tbody tr", STATION_PRESETS),
                                  ("schedule", "#week button.entry", STATION_ENTRIES)):
        ms = page.driver.execute_async_script("""
            const [name, selector, count, done] = arguments;
            const start = performance.now();
            const look = () => (document.querySelectorAll(selector).length >= count ? done(performance.now() - start)
              : performance.now() - start > 10000 ? done(-1) : requestAnimationFrame(look));
            document.querySelector('#tabs button[data-tab=' + name + ']').click();
            requestAnimationFrame(look);
        """, name, selector, count)
        figures[name + "_ms"] = round(ms, 1)
    record("render at --link-delay 5", dict(figures, bound_ms=1000))
    assert all(within(ms, 1000) for ms in figures.values()), figures


# ---- One test an interaction

def compare_rows(page):
    return page.rows("#compare-values tbody tr")


@pytest.mark.parametrize("unit", ["station"], indirect=True)
def test_any_two_presets_compare_with_only_their_differences(unit, page):
    page.tab("presets")
    cases = [(DRIVE_TIME, False, "\\Morning\\News Hour", False, []),
             (DRIVE_TIME, False, "\\Rock", True, [("b_factory", "1")])]
    for a, a_factory, b, b_factory, flags in cases:
        expected = page.zaq("/api/presets/compare", ("a", a), ("b", b), *flags)
        for field, value in (("#compare-a", a), ("#compare-b", b)):
            page.type(field, value)
        for box, wanted in (("#compare-a-factory", a_factory), ("#compare-b-factory", b_factory)):
            if page.find(box).is_selected() != wanted:
                page.click(box)
        page.click("#compare-run")
        page.wait(lambda _: page.text("#compare-meta") == "%d of %d values differ" % (expected["differing"], len(expected["values"])),
                  "the compare of %s and %s" % (a, b))
        rows = compare_rows(page)
        assert [r["data"]["var"] for r in rows] == [v["name"] for v in expected["values"]]
        for row, v in zip(rows, expected["values"]):
            readings = [[str(x["integer"]["little_endian"]["unsigned"]), str(x["integer"]["little_endian"]["signed"])]
                        if x["integer"] else ["", ""] for x in (v["a"], v["b"])]
            assert row["cells"][1:] == [str(v["size"]), v["a"]["hex"], *readings[0], v["b"]["hex"], *readings[1]], v["name"]
            assert ("diff" in row["classes"]) == v["differs"], v["name"]
        differing = sorted(v["name"] for v in expected["values"] if v["differs"])
        assert differing
        page.click("#compare-differences")
        page.wait(lambda _: shown_rows(page, "#compare-values") == differing, "only the differences")
        page.click("#compare-differences")
        page.wait(lambda _: len(shown_rows(page, "#compare-values")) == len(rows), "every value again")
    page.screenshot("compare")

    # From a preset's view: compared with its factory base in one click.
    open_preset(page, DRIVE_TIME)
    page.click("#preset-compare")
    page.click("#compare-run")
    page.wait(lambda _: page.text("#compare-title") == "%s with %s (factory)" % (DRIVE_TIME, unit.drive_time["factory_base"]),
              "the compare with the factory base")


@pytest.mark.parametrize("unit", ["station"], indirect=True)
def test_deleting_at_station_size_lists_the_emptied_first_and_counts_the_followers(unit, page):
    name = "\\Morning\\Show 000"
    planned = page.api_ok("/api/presets/rm", {"preset": name, "dry_run": True})["recalls"]
    emptied = [str(r["entry"]) for r in planned if r["emptied"]]
    followers = [r for r in planned if not r["emptied"]]
    assert emptied and followers
    open_preset(page, name)
    page.click("#preset-delete")
    page.visible("#confirm-panel")
    assert page.attributes("#confirm-recalls li", "data-entry") == emptied
    assert page.text("#confirm-followers-count") == "%d entries follow their preset" % len(followers)
    page.click("#confirm-followers-toggle")
    page.wait(lambda _: len(page.texts("#confirm-followers li")) == len(followers), "the followers' list")
    page.screenshot("confirm-station")
    page.click("#confirm-no")


def meter(page, name):
    """What the bar of one variable shows: its value, its peak, the share of
    full scale its fill and its peak mark stand at, and its hover text."""
    return page.driver.execute_script("""
        const bar = document.querySelector('#meter-bars .meter[data-var="' + arguments[0] + '"]');
        if (!bar) return null;
        return {value: bar.dataset.value, peak: bar.dataset.peak, fill: bar.querySelector('.meter-fill').style.width,
                mark: bar.querySelector('.meter-peak').style.left, title: bar.title};
    """, name)


def test_meters_draw_bars_hold_the_peak_and_rest_while_hidden(page):
    page.tab("meters")
    name = "VU_OutputL"  # 2 bytes: full scale 65535
    page.wait(lambda _: (meter(page, name) or {}).get("value"), "the meters read")
    assert Select(page.find("#meter-group")).first_selected_option.text == "VUMeters"

    def write(value):
        page.api_ok("/api/vars/set", {"name": name, "hex": value.to_bytes(2, "little").hex().upper()})

    write(49151)
    page.wait(lambda _: meter(page, name)["value"] == "49151", "the bar at 49151")
    shown = meter(page, name)
    assert (shown["fill"], shown["mark"]) == ("75%", "75%")
    assert shown["title"].startswith("%s: 49151 of 65535 (hex FFBF, signed -16385)" % name), shown["title"]
    # Down again: the bar follows at once, the peak mark holds.
    write(16384)
    page.wait(lambda _: meter(page, name)["value"] == "16384", "the bar at 16384")
    shown = meter(page, name)
    assert (shown["fill"], shown["peak"]) == ("25%", "49151")
    # ...then falls back to the value within a few seconds.
    page.wait(lambda _: meter(page, name)["peak"] == "16384", "the peak to fall back", timeout=WAIT_S + 5)

    # The numbers' table on demand; another group picked.
    page.click("#meter-numbers")
    page.visible("#meter-table")
    row = page.rows("#meter-table tr[data-var=%s]" % name)[0]
    assert row["cells"] == [name, "2", "0040", "16384", "16384", "65535"]
    page.choose("#meter-group", "Settings")
    settings = [v["name"] for v in page.api_ok("/api/vars/ls") if v["group"] == "Settings"]
    page.wait(lambda _: sorted(page.attributes("#meter-bars .meter", "data-var")) == sorted(settings), "the Settings group's bars")
    page.choose("#meter-group", "VUMeters")

    # A page that is hidden reads nothing; shown again, it reads at once.
    page.wait(lambda _: page.text("#meter-stamp"), "the meters read")
    page.driver.execute_script("""
        window.zaqSeen = [];
        document.addEventListener('visibilitychange', () => window.zaqSeen.push([document.hidden, performance.now()]));
    """)
    meters_tab = page.driver.current_window_handle
    page.driver.switch_to.new_window("tab")
    # The window in which a page still reading would read twice or more:
    # what is looked for is that nothing happens in it.
    time.sleep(2.5)
    page.driver.close()
    page.driver.switch_to.window(meters_tab)
    seen = page.wait(lambda d: d.execute_script("return window.zaqSeen.length >= 2 ? window.zaqSeen : null"), "hidden, then shown")
    assert [hidden for hidden, _ in seen[:2]] == [True, False]
    hidden_at, shown_at = seen[0][1], seen[1][1]
    assert shown_at - hidden_at > 2000

    def reads(since, until):
        return page.driver.execute_script("""
            return performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/vars/get') &&
              e.startTime > arguments[0] && e.startTime < arguments[1]).length;
        """, since, until)

    # A read that had started before the page was hidden may end after.
    assert reads(hidden_at + 100, shown_at) == 0
    page.wait(lambda _: reads(shown_at, 1e12) > 0, "a read once shown again")
    page.click("#meter-run")  # stop it before the console goes
    assert page.messages("error") == []


def test_a_snapshot_is_saved_verified_and_logged(unit, page, console, tmp_path):
    folder = tmp_path / "snapshot"
    state, result = run_job(page, "#snapshot-save", folder)
    assert state == "done" and result.startswith("saved "), result
    assert (folder / "snapshot.json").is_file()
    # The status tells the last copy made, and its age.
    page.tab("unit")
    page.wait(lambda _: page.facts("#unit-status").get("Last copy", "").startswith("snapshot save to " + str(folder)),
              "the last copy in the status")
    assert page.facts("#unit-status")["Last copy"].endswith(" s ago)")

    # Drift: a value written since, and a preset deleted. The page lists
    # each difference as snapshot verify prints it, area by area.
    bypass = page.zaq("/api/vars/get", ("name", "Bypass"))[0]["hex"]
    page.api_ok("/api/vars/set", {"name": "Bypass", "hex": "01" if bypass != "01" else "00"})
    page.api_ok("/api/presets/rm", {"preset": EVENING_JAZZ, "dry_run": False})
    state, result = run_job(page, "#snapshot-verify", folder)
    assert state == "failed" and "differences from the snapshot" in result, result
    drift = page.texts("#job-drift li.difference")
    areas = page.texts("#job-drift li.area")
    assert "presets" in areas and len(areas) == len(set(areas))
    assert drift and any(EVENING_JAZZ in line for line in drift) and any("Bypass" in line for line in drift)
    page.screenshot("verify")

    # A damaged snapshot is no drift: the failure says so, nothing is listed.
    damaged = tmp_path / "damaged"
    shutil.copytree(folder, damaged)
    (damaged / "snapshot.json").write_text("{")
    state, _ = run_job(page, "#snapshot-verify", damaged)
    assert state == "failed" and page.texts("#job-drift li") == []

    # The change log, filtered by date and by user, is what zaqctl log says.
    page.tab("log")
    everything = page.zaq("/api/log")["records"]
    assert [r["command"] for r in everything][-2:] == ["vars set", "presets rm"]
    user = everything[-1]["user"]
    today = everything[-1]["time"][:10]
    cases = [((), everything),
             ((("since", today), ("until", today), ("user", user)), [r for r in everything if r["user"] == user]),
             ((("user", user + "-nobody"),), []),
             ((("until", "2000-01-01"),), [])]
    for params, expected in cases:
        for field, name in (("#log-since", "since"), ("#log-until", "until"), ("#log-user", "user")):
            page.set_value(field, dict(params).get(name, ""))
        page.click("#log-read")
        assert page.zaq("/api/log", *params)["records"] == expected
        page.wait(lambda _: page.attributes("#log-table tbody tr[data-time]", "data-time") == [r["time"] for r in reversed(expected)],
                  "the log with %s" % (params,))
    page.screenshot("log")

    # The drift the page listed is what snapshot verify prints, line for line.
    assert console.stop() == 0
    verify = subprocess.run([zaqctl_path(), "--unit", str(unit.image), "snapshot", "verify", str(folder)],
                            capture_output=True, text=True, timeout=60)
    assert verify.returncode == 1, verify.stderr
    printed = [line.strip() for line in verify.stdout.splitlines()]
    assert all(line in printed for line in drift), (drift, printed)


def test_the_status_names_a_zaqctl_that_waits_for_the_unit(unit, page, tmp_path):
    page.wait(lambda _: page.facts("#unit-status").get("Waiting for it") == "no other zaqctl", "the status")
    facts = page.facts("#unit-stats")
    assert facts["Errors"] == "0"
    # Another zaqctl wants the image the console holds: it waits, and the
    # status names it once the page reads the status again.
    with open(tmp_path / "waiter.log", "wb") as log:
        waiter = subprocess.Popen([zaqctl_path(), "--unit", str(unit.image), "--wait", "60", "vars", "set", "Bypass", "01"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    try:
        def named(_):
            page.click("#stats-refresh")
            return "process %d (" % waiter.pid in (page.facts("#unit-status").get("Waiting for it") or "")
        page.wait(named, "the waiting zaqctl in the status")
        page.screenshot("waiting")
    finally:
        waiter.kill()
        waiter.wait()
    page.click("#stats-refresh")
    page.wait(lambda _: page.facts("#unit-status").get("Waiting for it") == "no other zaqctl", "the waiter gone")
