#!/usr/bin/python3
"""The line page in Debian's chromium, driven over WebDriver.

A throw-away PostgreSQL cluster, `veltora line init`, a reader role granted
`--read-only`, two stations' unit records (one station folder holds "<i>",
one firmware is "<script>alert(1)</script>"), then `veltora line serve` as
the reader. One headless chromium checks: both stations' numbers, "<i>" as
text, a unit sent later appearing without a reload, a unit found by its
serial number, the export's lines, and that no script of the records ran.

  line_page_test.py --veltora BIN --fixture BIN --source DIR [--screenshot PNG]

With --screenshot it only fills the line and saves a picture of the page.
"""
import argparse
import datetime
import glob
import os
import re
import subprocess
import sys
import tempfile
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 10  # seconds an expected change may take


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


class Line:
    """The cluster, the stations' records and the server, torn down in stop()."""

    def __init__(self, opts):
        self.opts = opts
        self.cluster = None
        self.server = None
        self.work = tempfile.mkdtemp(prefix="vpage.")
        self.folder_a = os.path.join(self.work, "stA")
        self.folder_b = os.path.join(self.work, "st<i>B")

    def psql(self, sql):
        psql = sorted(glob.glob("/usr/lib/postgresql/*/bin/psql"))[-1]
        run(psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", self.owner, "-c", sql)

    def start(self):
        scratch = os.path.join(self.opts.source, "scripts", "pg-scratch")
        self.owner = run(scratch, "start").strip().splitlines()[-1]
        self.cluster = re.search(r"host=(\S+)", self.owner).group(1)
        veltora = self.opts.veltora
        run(veltora, "line", "init", "--db", self.owner, "--sn-prefix", "VT", "--sn-digits", "6",
            "--sn-from", "100", "--sn-to", "999", "--mac-from", "00:02:5B:00:01:00", "--mac-to", "00:02:5B:00:01:FF")
        # The reader, and a station's role to be refused: login roles this
        # user reaches by peer identity.
        user = run("id", "-un").strip()
        for role in ("reader", "station1"):
            self.psql("CREATE ROLE %s LOGIN" % role)
            with open(os.path.join(self.cluster, "data", "pg_ident.conf"), "a") as f:
                f.write("scratch %s %s\n" % (user, role))
        self.psql("SELECT pg_reload_conf()")
        run(veltora, "line", "grant", "reader", "--read-only", "--db", self.owner)
        run(veltora, "line", "grant", "station1", "--db", self.owner)
        self.reader = "host=%s user=reader dbname=veltora" % self.cluster
        self.station = "host=%s user=station1 dbname=veltora" % self.cluster
        run(self.opts.fixture, "fill", self.owner, self.folder_a, self.folder_b)

    def serve(self, conninfo):
        return subprocess.Popen([self.opts.veltora, "line", "serve", "--listen", "127.0.0.1:0", "--db", conninfo],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def start_server(self):
        # Through a station folder: its Veltora.ini names the line and gives the limits.
        station = os.path.join(self.work, "station")
        os.mkdir(station)
        with open(os.path.join(station, "Veltora.ini"), "w") as f:
            f.write("[System]\nLine_Database=%s\n[Basic]\nSignal_CNR_Threshold=40\nSignal_TCXO_Offset=2.5\n" % self.reader)
        self.server = subprocess.Popen([self.opts.veltora, "line", "serve", "--listen", "127.0.0.1:0", "--dir", station],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.server.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", first)
        if not m:
            raise RuntimeError("serve did not start: %r %s" % (first, self.server.stderr.read()))
        self.base = "http://127.0.0.1:%s" % m.group(1)

    def stop(self):
        """True when the server ended cleanly on SIGTERM."""
        clean = True
        if self.server:
            self.server.terminate()
            try:
                clean = self.server.wait(10) == 0
            except subprocess.TimeoutExpired:
                self.server.kill()
                clean = False
            self.server = None
        if self.cluster:
            subprocess.run([os.path.join(self.opts.source, "scripts", "pg-scratch"), "stop", self.cluster],
                           capture_output=True)
            self.cluster = None
        subprocess.run(["rm", "-rf", self.work])
        return clean


def browser():
    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1400,1800",
              "--disable-gpu", "--no-first-run"):
        o.add_argument(a)
    o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)


def days():
    today = datetime.date.today()
    return "from=%s&to=%s" % (today - datetime.timedelta(days=1), today)


def check(line, d):
    failures = []

    def expect(ok, what):
        if not ok:
            failures.append(what)
            print("FAIL: " + what, file=sys.stderr)

    wait = WebDriverWait(d, WAIT)
    # A role that may write is refused, naming the grant.
    for conninfo, why in ((line.owner, "is a superuser"), (line.station, "may write to the line's tables")):
        refused = line.serve(conninfo)
        out, err = refused.communicate(timeout=30)
        expect(refused.returncode == 1 and why in err and "veltora line grant ROLE --read-only" in err,
               "serve refuses a role that %s: %r" % (why, err))

    d.get(line.base + "/?" + days())
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".station")) == 2)
    stations = {s.get_attribute("data-folder"): s for s in d.find_elements(By.CSS_SELECTOR, ".station")}
    expect(set(stations) == {line.folder_a, line.folder_b}, "both stations: %s" % list(stations))
    a, b = stations.get(line.folder_a), stations.get(line.folder_b)
    if a and b:
        expect("60 units, 45 passed, 15 failed" in a.text, "station A's numbers: %r" % a.text)
        expect("10 units, 9 passed, 1 failed" in b.text, "station B's numbers: %r" % b.text)
        expect(line.folder_b in b.find_element(By.TAG_NAME, "h3").text, "the <i> folder as text: %r" % b.text)
        expect(len(a.find_elements(By.CSS_SELECTOR, "tr.slot")) == 2, "station A's two slots")
        low = a.find_elements(By.CSS_SELECTOR, "tr.low")
        expect(len(low) == 1 and low[0].get_attribute("data-port") == "4", "COM4 flagged well below its station")
    expect(not d.find_elements(By.TAG_NAME, "i"), "no <i> element on the page")
    expect("CNR" in d.find_element(By.ID, "pareto").text, "the Pareto names CNR")
    expect("nearly used up" not in d.find_element(By.ID, "ranges").text, "the ranges are far from used up")
    expect(len(d.find_elements(By.CSS_SELECTOR, ".dist canvas")) >= 4, "the distributions are drawn")
    cnr = d.find_element(By.CSS_SELECTOR, '.dist[data-name="cnr_mean"]').text
    expect("limit >= 40" in cnr and "Cpk 1." in cnr, "CNR mean against the INI's limit: %r" % cnr)

    # Live: a unit sent now shows without a reload.
    d.execute_script("window.veltoraSamePage = true")
    run(line.opts.fixture, "add", line.owner, line.folder_b, "VT000210")
    try:
        wait.until(lambda d: "11 units" in d.find_element(By.CSS_SELECTOR, '.station[data-folder="%s"]'
                                                            % line.folder_b.replace('"', '\\"')).text)
        expect(d.execute_script("return window.veltoraSamePage === true"), "the page was not reloaded")
    except Exception as e:  # noqa: BLE001 (the report names what failed)
        expect(False, "the new unit did not show within %d s: %s" % (WAIT, e))

    # A unit by its serial number, from the search box.
    box = d.find_element(By.ID, "key")
    box.send_keys("VT000209")
    d.find_element(By.CSS_SELECTOR, "#find button").click()
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, ".run"))
    expect(d.current_url.endswith("/unit/VT000209"), "the search goes to /unit/<serial>: " + d.current_url)
    run_text = d.find_element(By.CSS_SELECTOR, ".run").text
    expect("<script>alert(1)</script>" in run_text, "the firmware as text: %r" % run_text)
    expect(line.folder_b in run_text and "COM5" in run_text, "the run names station and slot")
    expect("cnr_mean = " in run_text, "the run lists item values")
    expect(len(d.find_elements(By.TAG_NAME, "script")) == 2, "only the page's own scripts")
    try:
        d.switch_to.alert
        expect(False, "an alert opened: a script of the records ran")
    except NoAlertPresentException:
        pass
    severe = [e["message"] for e in d.get_log("browser") if e["level"] == "SEVERE"]
    expect(not severe, "the browser reported errors: %s" % severe)

    # The export: a header and a line per unit.
    with urllib.request.urlopen(line.base + "/export.csv?" + days()) as r:
        lines = r.read().decode().splitlines()
    expect(len(lines) == 1 + 71 and lines[0].startswith("End (UTC),Station,Folder"), "export lines: %d" % len(lines))
    expect(any("'<script>" in l or "<script>alert(1)</script>" in l for l in lines), "the export holds the firmware")
    return failures


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--veltora", required=True)
    p.add_argument("--fixture", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--screenshot")
    opts = p.parse_args()
    line = Line(opts)
    d = None
    try:
        line.start()
        line.start_server()
        d = browser()
        if opts.screenshot:
            d.get(line.base + "/?" + days())
            WebDriverWait(d, WAIT).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".station")) == 2)
            WebDriverWait(d, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, ".dist canvas"))
            height = d.execute_script("return document.documentElement.scrollHeight")
            d.set_window_size(1400, min(max(height + 160, 800), 4000))
            WebDriverWait(d, WAIT).until(lambda d: d.execute_script(
                "return document.documentElement.scrollHeight <= window.innerHeight"))
            d.save_screenshot(opts.screenshot)
            print("line-page: " + opts.screenshot)
            return 0
        failures = check(line, d)
        d.quit()
        d = None
        if not line.stop():
            failures.append("serve did not end cleanly on SIGTERM")
            print("FAIL: serve did not end cleanly on SIGTERM", file=sys.stderr)
        print("line page: %s" % ("passed" if not failures else "%d checks failed" % len(failures)))
        return 1 if failures else 0
    finally:
        if d:
            d.quit()
        line.stop()


if __name__ == "__main__":
    sys.exit(main())
