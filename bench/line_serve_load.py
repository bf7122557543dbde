#!/usr/bin/python3
"""The line page under hostile load: does a viewer still see the line?

Starts `veltora line serve` on a line database and, for --seconds, holds
  200 idle connections       (25 client addresses of 127.0.1.0/24, 8 each, reopened when closed),
  10 trickling connections   (a header byte every second each, from their own addresses),
  4 clients looping year-long /api/line requests (their own addresses),
while one viewer (127.0.0.1) asks /api/changes every 100 ms like the page.
Prints the viewer's latencies (p50, p99, max; a failed or refused request
counts as the whole --seconds) and the server's peak resident memory, and
exits 1 when the goal is missed: p99 under 500 ms, resident under 100 MB.

  bench/line_serve_load.py --veltora BIN --db CONNINFO   a line database (a read-only role)
  bench/line_serve_load.py --veltora BIN --scratch --fixture BIN --units N
      a throw-away cluster (scripts/pg-scratch) with N units over the last year
"""
import argparse
import datetime
import glob
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def scratch_line(opts):
    """A cluster with a reader role and opts.units units over the last year; (owner, reader, stop)."""
    scratch = os.path.join(ROOT, "scripts", "pg-scratch")
    owner = run(scratch, "start").strip().splitlines()[-1]
    cluster = re.search(r"host=(\S+)", owner).group(1)
    psql = sorted(glob.glob("/usr/lib/postgresql/*/bin/psql"))[-1]

    def sql(text):
        run(psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", owner, "-c", text)

    run(opts.veltora, "line", "init", "--db", owner, "--sn-prefix", "VT", "--sn-digits", "6", "--sn-from", "100",
        "--sn-to", "999", "--mac-from", "00:02:5B:00:01:00", "--mac-to", "00:02:5B:00:01:FF")
    sql("CREATE ROLE reader LOGIN")
    with open(os.path.join(cluster, "data", "pg_ident.conf"), "a") as f:
        f.write("scratch %s reader\n" % run("id", "-un").strip())
    sql("SELECT pg_reload_conf()")
    run(opts.veltora, "line", "grant", "reader", "--read-only", "--db", owner)
    work = tempfile.mkdtemp(prefix="vload.")
    run(opts.fixture, "fill", owner, os.path.join(work, "stA"), os.path.join(work, "stB"))
    # Copies of the fixture's units (and their items and values), spread
    # over the last year: the year-long reports have rows to read.
    copies = max(0, opts.units // max(1, int(run(psql, "-X", "-At", "-d", owner, "-c",
                                                  "SELECT count(*) FROM veltora_units").strip())))
    if copies:
        sql("""
          CREATE TEMP TABLE n AS SELECT g FROM generate_series(1, %d) g;
          CREATE TEMP TABLE orig AS SELECT record_id FROM veltora_units;
          INSERT INTO veltora_units SELECT (jsonb_populate_record(u, jsonb_build_object(
              'record_id', u.record_id || '-' || n.g,
              'end_at', u.end_at - (n.g %% 365) * interval '1 day' - (n.g %% 86400) * interval '1 second'))).*
            FROM veltora_units u, n;
          INSERT INTO veltora_unit_items SELECT (jsonb_populate_record(i, jsonb_build_object(
              'record_id', i.record_id || '-' || n.g))).* FROM veltora_unit_items i, n WHERE i.record_id IN (SELECT record_id FROM orig);
          INSERT INTO veltora_unit_values SELECT (jsonb_populate_record(v, jsonb_build_object(
              'record_id', v.record_id || '-' || n.g))).* FROM veltora_unit_values v, n WHERE v.record_id IN (SELECT record_id FROM orig);
          ANALYZE;""" % copies)
    reader = "host=%s user=reader dbname=veltora" % cluster

    def stop():
        subprocess.run([scratch, "stop", cluster], capture_output=True)
        subprocess.run(["rm", "-rf", work])

    return reader, stop


def connect_from(address, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((address, 0))
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    return s


def request(address, port, target, timeout):
    """(seconds, status) of one GET; status 0 when it failed."""
    start = time.monotonic()
    try:
        s = connect_from(address, port)
        s.settimeout(timeout)
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nSec-Fetch-Site: same-origin\r\n"
                   "Connection: close\r\n\r\n" % (target, port)).encode())
        data = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            data += piece
        s.close()
        status = int(data[9:12]) if len(data) >= 12 else 0
    except (OSError, ValueError):
        status = 0
    return time.monotonic() - start, status


def rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--veltora", required=True)
    p.add_argument("--db")
    p.add_argument("--scratch", action="store_true")
    p.add_argument("--fixture")
    p.add_argument("--units", type=int, default=100000)
    p.add_argument("--seconds", type=float, default=60)
    opts = p.parse_args()
    if bool(opts.db) == bool(opts.scratch) or (opts.scratch and not opts.fixture):
        p.error("give --db CONNINFO, or --scratch with --fixture")
    stop_line = None
    conninfo = opts.db
    if opts.scratch:
        conninfo, stop_line = scratch_line(opts)
    server = subprocess.Popen([opts.veltora, "line", "serve", "--listen", "127.0.0.1:0", "--db", conninfo],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", server.stdout.readline())
        if not m:
            sys.exit("line_serve_load: serve did not start")
        port = int(m.group(1))
        done = threading.Event()
        end = time.monotonic() + opts.seconds

        def idle(address):
            held = []
            while not done.is_set():
                held = [s for s in held if s.fileno() >= 0]
                while len(held) < 8 and not done.is_set():
                    try:
                        held.append(connect_from(address, port))
                    except OSError:
                        break
                for s in list(held):  # closed by the server: open anew
                    s.setblocking(False)
                    try:
                        if s.recv(1) == b"":
                            s.close()
                            held.remove(s)
                    except BlockingIOError:
                        pass
                    except OSError:
                        s.close()
                        held.remove(s)
                done.wait(0.2)
            for s in held:
                s.close()

        def trickle(address):
            while not done.is_set():
                try:
                    s = connect_from(address, port)
                    s.sendall(b"GET / HTTP/1.1\r\n")
                    while not done.is_set():
                        s.sendall(b"X")
                        done.wait(1.0)
                except OSError:
                    done.wait(0.2)

        today = datetime.date.today()
        year = "/api/line?from=%s&to=%s" % (today - datetime.timedelta(days=364), today)
        heavy = {"answered": 0, "busy": 0, "other": 0}

        def looping(address):
            while not done.is_set():
                _, status = request(address, port, year, 60)
                heavy["answered" if status == 200 else "busy" if status == 503 else "other"] += 1

        threads = [threading.Thread(target=idle, args=("127.0.1.%d" % (i + 1),)) for i in range(25)]
        threads += [threading.Thread(target=trickle, args=("127.0.3.%d" % (i + 1),)) for i in range(10)]
        threads += [threading.Thread(target=looping, args=("127.0.2.%d" % (i + 1),)) for i in range(4)]
        for t in threads:
            t.start()
        time.sleep(2)  # the load in place
        latencies, failed, peak = [], 0, 0.0
        while time.monotonic() < end:
            took, status = request("127.0.0.1", port, "/api/changes?mark=x", opts.seconds)
            if status != 200:
                failed += 1
                took = opts.seconds
            latencies.append(took)
            peak = max(peak, rss_mb(server.pid))
            time.sleep(0.1)
        done.set()
        for t in threads:
            t.join()
        latencies.sort()
        pick = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000
        print("viewer /api/changes: %d requests, %d failed; p50 %.0f ms, p99 %.0f ms, max %.0f ms" %
              (len(latencies), failed, pick(0.5), pick(0.99), latencies[-1] * 1000))
        print("year-long reports: %d answered, %d refused busy, %d failed otherwise; server peak resident %.1f MB" %
              (heavy["answered"], heavy["busy"], heavy["other"], peak))
        if heavy["answered"] == 0:
            print("no year-long report was answered: the load did not reach the database")
        ok = pick(0.99) < 500 and peak < 100 and heavy["answered"] > 0
        print("goal (p99 < 500 ms, resident < 100 MB): %s" % ("met" if ok else "MISSED"))
        return 0 if ok else 1
    finally:
        server.terminate()
        server.wait(10)
        if stop_line:
            stop_line()


if __name__ == "__main__":
    sys.exit(main())
