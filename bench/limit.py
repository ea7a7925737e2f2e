#!/usr/bin/env python3
"""The launcher's transfer limit against the rate the server saw, in one run.

For each rate a release of 48 files (about --seconds at that rate, so that all 24
transfers of the launcher are busy) is served by nginx on 127.0.0.1, and
KVLauncher.exe /update-only with [Server] MaxKBps set to the rate installs it. The measured
rate is the bytes installed over the time from the first blob request reaching nginx to
the last write in the game folder. Target: within 10% of the limit.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
os.environ.setdefault("KV_BUILD_DIR", os.path.join(TOP, "build", "windows"))
os.environ.setdefault("KV_SOURCE_DIR", TOP)

import servers  # noqa: E402
from bench_game import new_game, update_only  # noqa: E402
from releases import Release  # noqa: E402

TIMED_LOG = "log_format kvpatch '$msec $request_time $body_bytes_sent \"$request\" $status';"


def timed_template(work):
    """The server's own configuration, logging when each request ended and how long it took."""
    with open(servers.NGINX_TEMPLATE, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out, skipping = [], False
    for line in lines:
        if line.strip().startswith("log_format kvpatch"):
            out.append("    " + TIMED_LOG)
            skipping = not line.rstrip().endswith(";")
            continue
        if skipping:
            skipping = not line.rstrip().endswith(";")
            continue
        out.append(line)
    path = os.path.join(work, "kvpatch-timed.conf.in")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return path


def measured_rate(access_log, game, files):
    """Bytes over the time from the first blob request reaching nginx to the last byte
    written in the game folder (a file's time is its last write): nginx alone would count
    what it left in the socket buffers as sent."""
    starts = []
    with open(access_log) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 4 and "/blob/" in line:
                starts.append(float(parts[0]) - float(parts[1]))
    last = max(os.stat(os.path.join(game, *rel.split("/"))).st_mtime for rel in files)
    sent = sum(os.path.getsize(os.path.join(game, *rel.split("/"))) for rel in files)
    span = last - min(starts)
    return sent / span, sent, span


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rates", default="2,10,50", help="limits in MB/s (10^6 bytes), comma-separated")
    parser.add_argument("--seconds", type=float, default=12, help="about how long each run should take")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kvbench-limit-", dir=os.environ.get("KV_BENCH_DIR"))
    servers.NGINX_TEMPLATE = timed_template(work)
    print("the machine is shared: figures are noisy", flush=True)
    try:
        for mb in [float(x) for x in args.rates.split(",")]:
            rate = mb * 1e6
            size = int(rate * args.seconds / 48)
            files = {"Res/L/f%02d.bin" % i: os.urandom(size) for i in range(48)}
            names = sorted(files)
            with Release(files, rules="") as release, servers.NginxServer(release.out) as nginx:
                del files
                game = new_game(os.path.join(work, "game"), nginx.port, "MaxKBps=%d\r\n" % round(rate / 1000))
                start = time.monotonic()
                done = update_only(game, args.seconds * 10 + 120)
                wall = time.monotonic() - start
                if done.returncode != 0:
                    raise SystemExit("launcher failed:\n" + done.stdout.decode(errors="replace")[-2000:])
                got, sent, span = measured_rate(nginx.access_log, game, names)
                print("limit %5.1f MB/s: measured %6.2f MB/s (%.0f MB in %.2f s; run %.2f s)   ratio %.3f"
                      % (mb, got / 1e6, sent / 1e6, span, wall, got / rate), flush=True)
        print("target: ratio within 0.90 to 1.10")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
