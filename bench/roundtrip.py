#!/usr/bin/env python3
"""The launcher's fresh update over a delaying link, beside aria2c, in one run.

Two network namespaces are joined by a link that delays each direction by half the round
trip and, with --mbit, caps its bandwidth (vde_switch with a tap in the server namespace,
wirefilter joining it to a tap in the client namespace). nginx serves a release in the
server namespace; in the client namespace, each timed from start to exit:
  launcher   KVLauncher.exe /update-only into an empty folder (its own wine server runs
             there too: wine makes its sockets in the server)
  aria2c     -j 24 -x 8 -s 8 -k 1M over the same blobs, then sha256sum -c
and, where the link is capped, the link's own limit (the bytes at its rate).
The release: one 200 MiB file, 20 of 10 MiB and 2,000 small ones (--scale shrinks it); with
--small-files N, a client of N small files (1,000 to 16,000 bytes) instead. The launcher
runs twice, with the release's bundles and without them (its bundle maps hidden from the
server), and each tool's requests to the server are counted from nginx's log.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
os.environ.setdefault("KV_BUILD_DIR", os.path.join(TOP, "build", "windows"))
os.environ.setdefault("KV_SOURCE_DIR", TOP)

from kvharness import LAUNCHER, WINE_RUN  # noqa: E402
from releases import Release  # noqa: E402
from servers import NGINX, NGINX_TEMPLATE, nginx_quote  # noqa: E402

MiB = 1 << 20
SERVER_IP, CLIENT_IP, PORT = "10.77.0.1", "10.77.0.2", 8080


def release_files(scale):
    rng = random.Random(5)
    files = {"Res/Big/large.res": os.urandom(int(200 * MiB * scale))}
    for i in range(20):
        files["Res/Mid/m%02d.res" % i] = os.urandom(int(10 * MiB * scale))
    for i in range(int(2000 * scale)):
        files["Res/Small/%02d/s%04d.bin" % (i // 200, i)] = os.urandom(rng.randint(1000, 64000))
    return files


def small_files(count):
    rng = random.Random(7)
    return {"Data/%03d/f%06d.bin" % (i % 400, i): rng.randbytes(rng.randint(1000, 16000)) for i in range(count)}


class HiddenMaps:
    """The release's bundle maps out of the server's reach while it lasts: the launcher then
    fetches every file one by one, as without bundles."""

    def __init__(self, release_dir):
        self.maps = os.path.join(release_dir, "bundlemap")
        self.hidden = os.path.join(release_dir, ".bundlemap-hidden")

    def __enter__(self):
        os.rename(self.maps, self.hidden)

    def __exit__(self, *exc):
        os.rename(self.hidden, self.maps)


def run(args, **kwargs):
    return subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, **kwargs)


def in_ns(ns, *args):
    return ["ip", "netns", "exec", ns, *args]


def poll(check, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise SystemExit("timed out waiting for " + what)


class Link:
    """Two namespaces and the delaying link between them; always torn down."""

    def __init__(self, work, rtt_ms, bytes_per_second):
        tag = "kvrt%d" % (os.getpid() % 100000)
        self.server, self.client = tag + "s", tag + "c"
        self.work, self.rtt_ms, self.rate = work, rtt_ms, bytes_per_second
        self.procs = []

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def spawn(self, args, log):
        # stdin stays open: both tools read a console from it and stop at its end.
        proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=open(log, "wb"), stderr=subprocess.STDOUT,
                                start_new_session=True)
        self.procs.append(proc)
        return proc

    def start(self):
        for ns, ip in ((self.server, SERVER_IP), (self.client, CLIENT_IP)):
            run(["ip", "netns", "add", ns])
            run(["ip", "-n", ns, "link", "set", "lo", "up"])
            run(["ip", "-n", ns, "tuntap", "add", "dev", "tap0", "mode", "tap"])
            run(["ip", "-n", ns, "addr", "add", ip + "/24", "dev", "tap0"])
            run(["ip", "-n", ns, "link", "set", "tap0", "up"])
        sock = os.path.join(self.work, "switch")
        self.spawn(in_ns(self.server, "vde_switch", "--hub", "--tap", "tap0", "--sock", sock),
                   os.path.join(self.work, "switch.log"))
        poll(lambda: os.path.exists(os.path.join(sock, "ctl")), 10, "vde_switch")
        delay = ["-d", str(max(0, self.rtt_ms) / 2)] if self.rtt_ms else []
        rate = ["-b", str(self.rate)] if self.rate else []
        self.spawn(in_ns(self.client, "wirefilter", "-v", sock + ":tap://tap0", *delay, *rate),
                   os.path.join(self.work, "wirefilter.log"))
        poll(lambda: self.connect_ms() is not None, 20, "the link")

    def connect_ms(self):
        """One round trip: a connection to a closed port of the server is refused."""
        probe = ("import socket, time\n"
                 "s = socket.socket(); s.settimeout(2); t = time.monotonic()\n"
                 "try:\n    s.connect(('%s', 9))\nexcept ConnectionRefusedError:\n"
                 "    print((time.monotonic() - t) * 1000)\nexcept OSError:\n    pass\n" % SERVER_IP)
        out = subprocess.run(in_ns(self.client, sys.executable, "-c", probe), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout.decode().strip()
        return float(out) if out else None

    def measured_rtt(self):
        times = [t for t in (self.connect_ms() for _ in range(5)) if t is not None]
        return statistics.median(times) if times else float("nan")

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, 15)
                except OSError:
                    pass
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, 9)
                    proc.wait()
        self.procs = []
        for ns in (self.client, self.server):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)


class Nginx:
    """nginx for the release in the server namespace."""

    def __init__(self, link, release_dir):
        self.link, self.release_dir, self.proc = link, release_dir, None
        self.access_log = os.path.join(link.work, "access.log")

    def requests(self):
        """The requests answered so far (nginx writes each line once it has answered)."""
        try:
            with open(self.access_log, "rb") as f:
                return f.read().count(b"\n")
        except FileNotFoundError:
            return 0

    def counted(self, tool):
        """(seconds, requests) of tool(); the requests are those logged meanwhile."""
        before = self.requests()
        seconds = tool()
        time.sleep(1)  # the last answers' lines
        return seconds, self.requests() - before

    def __enter__(self):
        prefix = tempfile.mkdtemp(prefix="kvrt-nginx-", dir=self.link.work)
        values = {"USER": "root", "GROUP": "root", "PREFIX": prefix, "PID_FILE": prefix + "/nginx.pid",
                  "ERROR_LOG": prefix + "/error.log", "ACCESS_LOG": self.access_log,
                  "LISTEN": "%s:%d" % (SERVER_IP, PORT), "RELEASE_DIR": self.release_dir, "BASE": "/"}
        with open(NGINX_TEMPLATE, encoding="utf-8") as f:
            text = f.read()
        for name, value in values.items():
            text = text.replace("@%s@" % name, nginx_quote(value))
        conf = os.path.join(prefix, "nginx.conf")
        with open(conf, "w") as f:
            f.write(text)
        self.proc = subprocess.Popen(in_ns(self.link.server, NGINX, "-p", prefix + "/", "-c", conf, "-g", "daemon off;"),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        url = "http://%s:%d/" % (SERVER_IP, PORT)
        poll(lambda: subprocess.run(in_ns(self.link.client, "curl", "-s", "-o", "/dev/null", "-I", url),
                                    stderr=subprocess.DEVNULL).returncode == 0, 20, "nginx")
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()


def wine_server(ns, up):
    env = dict(os.environ)
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not up:
        return
    prefix = env["WINEPREFIX"]
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        print("wine: preparing the prefix %s" % prefix, flush=True)
        subprocess.run(in_ns(ns, "wineboot", "-i"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(in_ns(ns, "wineserver", "-p"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(in_ns(ns, WINE_RUN, "cmd", "/c", "exit", "0"), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def launcher_run(link, work, segments, timeout, exe=LAUNCHER):
    game = os.path.join(work, "game")
    shutil.rmtree(game, ignore_errors=True)
    os.makedirs(game)
    shutil.copyfile(exe, os.path.join(game, "KVLauncher.exe"))
    with open(os.path.join(game, "KVLauncher.ini"), "w") as f:
        f.write("[Server]\r\nHost=%s\r\nPort=%d\r\nDlHost=-\r\n" % (SERVER_IP, PORT))
        if segments:
            f.write("Segments=%d\r\n" % segments)
    subprocess.run(["sync"])
    start = time.monotonic()
    done = subprocess.run(in_ns(link.client, WINE_RUN, os.path.join(game, "KVLauncher.exe"), "/update-only"),
                          cwd=game, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout, env=dict(os.environ, WINEDEBUG="-all"))
    seconds = time.monotonic() - start
    if done.returncode != 0 or b"RESULT OK" not in done.stdout:
        raise SystemExit("launcher failed:\n" + done.stdout.decode(errors="replace")[-2000:])
    shutil.rmtree(game, ignore_errors=True)
    return seconds


def aria_run(link, work, release, timeout):
    out = os.path.join(work, "aria")
    shutil.rmtree(out, ignore_errors=True)
    urls, sums = os.path.join(work, "urls.txt"), os.path.join(work, "sums.txt")
    with open(urls, "w") as u, open(sums, "w") as s:
        for digest in sorted(set(release.digests().values())):
            u.write("http://%s:%d/blob/%s\n  out=%s\n" % (SERVER_IP, PORT, digest, digest))
            s.write("%s  %s\n" % (digest, digest))
    subprocess.run(["sync"])
    start = time.monotonic()
    subprocess.run(in_ns(link.client, "aria2c", "-q", "-i", urls, "-j", "24", "-x", "8", "-s", "8", "-k", "1M",
                         "-d", out, "--allow-overwrite=true", "--auto-file-renaming=false"),
                   check=True, timeout=timeout, stdin=subprocess.DEVNULL)
    subprocess.run(["sha256sum", "--quiet", "-c", sums], cwd=out, check=True, stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    shutil.rmtree(out, ignore_errors=True)
    return seconds


def result_line(rtt, measured, ours, alone, peer, base, total, rate, runs):
    """One round trip's figures: each tool's median seconds and requests."""
    def median(runs_):
        return statistics.median(s for s, _ in runs_), statistics.median(r for _, r in runs_)
    (launcher, asked), (one_by_one, asked_alone), (aria, asked_aria) = median(ours), median(alone), median(peer)
    line = ("rtt %3d ms (measured %6.1f): launcher %7.2f s (%d requests)   without bundles %7.2f s (%d)   "
            "aria2c %7.2f s (%d)   ratio %.2f" % (rtt, measured, launcher, asked, one_by_one, asked_alone, aria,
                                                  asked_aria, aria / launcher))
    if rate:
        limit = total / rate
        line += "   link limit %6.2f s (launcher at %.2f of it, %.2f times it)" % (limit, limit / launcher,
                                                                             launcher / limit)
    if base:
        line += "   baseline %7.2f s (ratio %.2f)" % (statistics.median(base), statistics.median(base) / launcher)
    if runs > 1:
        line += "   [launcher %s; aria2c %s]" % (" ".join("%.1f" % s for s, _ in ours),
                                               " ".join("%.1f" % s for s, _ in peer))
    return line


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rtt", default="0,50,200", help="round trips in ms, comma-separated (default 0,50,200)")
    parser.add_argument("--mbit", type=float, default=100, help="link bandwidth in Mbit/s; 0: uncapped (default 100)")
    parser.add_argument("--scale", type=float, default=1.0, help="release size factor (default 1: 489 MB)")
    parser.add_argument("--runs", type=int, default=1, help="runs of each tool per round trip (median shown)")
    parser.add_argument("--segments", type=int, default=0, help="the launcher's Segments= (default: its own)")
    parser.add_argument("--timeout", type=float, default=900, help="seconds any one run may take")
    parser.add_argument("--baseline", help="another KVLauncher.exe (an earlier build) run beside it")
    parser.add_argument("--small-files", type=int, default=0, metavar="N",
                        help="a client of N small files instead (the launcher with and without bundles)")
    args = parser.parse_args()
    rate = int(args.mbit * 1e6 / 8)

    work = tempfile.mkdtemp(prefix="kvbench-roundtrip-", dir=os.environ.get("KV_BENCH_DIR"))
    try:
        files = small_files(args.small_files) if args.small_files else release_files(args.scale)
        total = sum(len(v) for v in files.values())
        print("release: %d files, %.0f MB; link %s; the machine is shared, so figures are noisy: "
              "compare the ratios of one run" % (len(files), total / 1e6,
                                                 "%.0f Mbit/s" % args.mbit if rate else "uncapped"), flush=True)
        with Release(files, rules="") as release:
            del files
            for rtt in [int(x) for x in args.rtt.split(",")]:
                with Link(work, rtt, rate) as link, Nginx(link, release.out) as nginx:
                    wine_server(link.client, True)
                    try:
                        measured = link.measured_rtt()
                        ours, alone, peer, base = [], [], [], []
                        for _ in range(args.runs):  # interleaved, so that the machine's load falls on each
                            ours.append(nginx.counted(lambda: launcher_run(link, work, args.segments, args.timeout)))
                            with HiddenMaps(release.out):
                                alone.append(nginx.counted(
                                    lambda: launcher_run(link, work, args.segments, args.timeout)))
                            peer.append(nginx.counted(lambda: aria_run(link, work, release, args.timeout)))
                            if args.baseline:
                                base.append(launcher_run(link, work, args.segments, args.timeout, args.baseline))
                    finally:
                        wine_server(link.client, False)
                print(result_line(rtt, measured, ours, alone, peer, base, total, rate, args.runs), flush=True)
        if args.small_files:
            print("targets: at 200 ms the launcher with bundles within 1.2 times the link limit, and at least "
                  "5 times fewer requests than files (%d)" % args.small_files)
        else:
            print("targets: ratio (aria2c / launcher) >= 0.95 at 200 ms, no worse than before at 50 ms; "
                  "within 10% of the link limit where it is capped (0.9 of it at 200 ms)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
