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
The release: one 200 MiB file, 20 of 10 MiB and 2,000 small ones (--scale shrinks it).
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

    def __enter__(self):
        prefix = tempfile.mkdtemp(prefix="kvrt-nginx-", dir=self.link.work)
        values = {"USER": "root", "GROUP": "root", "PREFIX": prefix, "PID_FILE": prefix + "/nginx.pid",
                  "ERROR_LOG": prefix + "/error.log", "ACCESS_LOG": "/dev/null",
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rtt", default="0,50,200", help="round trips in ms, comma-separated (default 0,50,200)")
    parser.add_argument("--mbit", type=float, default=100, help="link bandwidth in Mbit/s; 0: uncapped (default 100)")
    parser.add_argument("--scale", type=float, default=1.0, help="release size factor (default 1: 489 MB)")
    parser.add_argument("--runs", type=int, default=1, help="runs of each tool per round trip (median shown)")
    parser.add_argument("--segments", type=int, default=0, help="the launcher's Segments= (default: its own)")
    parser.add_argument("--timeout", type=float, default=900, help="seconds any one run may take")
    parser.add_argument("--baseline", help="another KVLauncher.exe (an earlier build) run beside it")
    args = parser.parse_args()
    rate = int(args.mbit * 1e6 / 8)

    work = tempfile.mkdtemp(prefix="kvbench-roundtrip-", dir=os.environ.get("KV_BENCH_DIR"))
    try:
        files = release_files(args.scale)
        total = sum(len(v) for v in files.values())
        print("release: %d files, %.0f MB; link %s; the machine is shared, so figures are noisy: "
              "compare the ratios of one run" % (len(files), total / 1e6,
                                                 "%.0f Mbit/s" % args.mbit if rate else "uncapped"), flush=True)
        with Release(files, rules="") as release:
            del files
            for rtt in [int(x) for x in args.rtt.split(",")]:
                with Link(work, rtt, rate) as link, Nginx(link, release.out):
                    wine_server(link.client, True)
                    try:
                        measured = link.measured_rtt()
                        ours, peer, base = [], [], []
                        for _ in range(args.runs):  # interleaved, so that the machine's load falls on each
                            ours.append(launcher_run(link, work, args.segments, args.timeout))
                            peer.append(aria_run(link, work, release, args.timeout))
                            if args.baseline:
                                base.append(launcher_run(link, work, args.segments, args.timeout, args.baseline))
                    finally:
                        wine_server(link.client, False)
                launcher, aria = statistics.median(ours), statistics.median(peer)
                line = "rtt %3d ms (measured %6.1f): launcher %7.2f s   aria2c %7.2f s   ratio %.2f" % (
                    rtt, measured, launcher, aria, aria / launcher)
                if rate:
                    limit = total / rate
                    line += "   link limit %6.2f s (launcher at %.2f of it)" % (limit, limit / launcher)
                if base:
                    line += "   baseline %7.2f s (ratio %.2f)" % (statistics.median(base),
                                                                  statistics.median(base) / launcher)
                if args.runs > 1:
                    line += "   [launcher %s; aria2c %s]" % (" ".join("%.1f" % s for s in ours),
                                                           " ".join("%.1f" % s for s in peer))
                print(line, flush=True)
        print("targets: ratio (aria2c / launcher) >= 0.95 at 200 ms, no worse than before at 50 ms; "
              "within 10% of the link limit where it is capped")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
