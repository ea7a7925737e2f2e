#!/usr/bin/env python3
"""Two download mirrors behind two capped links: does the launcher fill both? And does a
slow or trickling mirror beside a good one hold the run?

Each mirror is tools/fault_server.py serving the same release with a cap on the bytes per
second of all its answers together (one link of --mbyte MB/s, whatever the number of
connections); nginx on 127.0.0.1 is the patch server and serves the manifest. Timed:
  launcher, one mirror     KVLauncher.exe /update-only with [Server] Mirrors naming one
  launcher, two mirrors    the same with both
  aria2c, two mirrors      -j 24 -x 8 -s 8 -k 1M --uri-selector=adaptive, each file with both
                           mirrors' addresses
The rate is the download pass's bytes over its time as the launcher logs it (aria2c: the
bytes over its run); each mirror's share is from the launcher's closing lines. Target: two
mirrors within 10% of the sum of the two links.

Then (--cases slow, or all) nginx as a good mirror, uncapped, alone and beside a bad one:
  slow mirror        fault_server capped at 300 kB/s a connection; two large files and 300
                     small ones (--release-mb in all)
  trickling mirror   fault_server sending 40 bytes a second a connection; 20 files of 100 kB
Each whole launcher run is timed beside the good mirror alone; the ratio is bad-beside-
good over good-alone. Target: within 1.5 times the good mirror
alone plus a few seconds.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
sys.path.insert(0, os.path.join(TOP, "tools"))
os.environ.setdefault("KV_BUILD_DIR", os.path.join(TOP, "build", "windows"))
os.environ.setdefault("KV_SOURCE_DIR", TOP)

from fault_server import FaultServer  # noqa: E402
from bench_game import new_game, update_only  # noqa: E402
from releases import Release  # noqa: E402
from servers import NginxServer  # noqa: E402

MiB = 1 << 20


def release_files(total):
    """A quarter in four large files (fetched in parts), the rest in files of 1 MiB and less."""
    files = {"Res/Big/b%d.res" % i: os.urandom(total // 16) for i in range(4)}
    rest, i = total - 4 * (total // 16), 0
    while rest > 0:
        size = min(rest, 256 * 1024 + (i * 7919) % (768 * 1024))
        files["Res/Mid/m%04d.res" % i] = os.urandom(size)
        rest -= size
        i += 1
    return files


def slow_release(total):
    """Two large files (fetched in parts) and 300 small ones, total bytes in all."""
    files = {"Res/Big/b%d.res" % i: os.urandom(total // 4) for i in range(2)}
    small = (total - 2 * (total // 4)) // 300
    files.update({"Res/Small/s%03d.res" % i: os.urandom(max(1000, small + (i * 7919) % 4000 - 2000))
                  for i in range(300)})
    return files


def bad_beside_good(work, label, files, faults, timeout):
    """The launcher with the good mirror alone, then beside the bad one; prints the ratio."""
    with Release(files, rules="") as release, NginxServer(release.out) as patch, \
            NginxServer(release.out) as good, FaultServer(release.out, faults=faults) as bad:
        total = sum(len(v) for v in files.values())
        launcher_run(work, patch, [good], timeout)
        alone = launcher_run.wall
        shares, patch_bytes, dropped = launcher_run(work, patch, [good, bad], timeout)[2:]
        beside = launcher_run.wall
        print("%-18s %5d files, %6.1f MB: good mirror alone %6.2f s, beside the %s %6.2f s "
              "(%.1f MB from it; patch server %d bytes)%s   ratio %.2f, bound %.2f s"
              % (label, len(files), total / 1e6, alone, label.split()[0], beside,
                 shares.get(bad.port, 0) / 1e6, patch_bytes, "; dropped: %s" % dropped if dropped else "",
                 beside / alone, 1.5 * alone + 3), flush=True)


def launcher_run(work, patch, mirrors, timeout):
    game = new_game(os.path.join(work, "game"), patch.port,
                    "Mirrors=%s\r\n" % ", ".join("127.0.0.1:%d" % m.port for m in mirrors))
    start = time.monotonic()
    done = update_only(game, timeout)
    launcher_run.wall = time.monotonic() - start
    with open(os.path.join(game, "Log", "KVLauncher.log"), encoding="utf-8", errors="replace") as f:
        log = f.read()
    if done.returncode != 0:
        raise SystemExit("launcher failed:\n" + log[-3000:])
    m = re.search(r"downloaded \d+ files, (\d+) bytes in ([\d.]+) s", log)
    shares = {int(p): int(b) for p, b in re.findall(r"mirror 127\.0\.0\.1:(\d+): (\d+) bytes", log)}
    patch_bytes = int(re.search(r"patch server: (\d+) bytes", log).group(1))
    dropped = re.findall(r"mirror (\S+) dropped: (.*)", log)
    return int(m.group(1)), float(m.group(2)), shares, patch_bytes, dropped


def aria2c_run(work, release, mirrors, timeout):
    out = os.path.join(work, "aria2")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    listing = os.path.join(work, "aria2.txt")
    with open(listing, "w") as f:
        for digest in sorted(set(release.digests().values())):
            f.write("\t".join("http://127.0.0.1:%d/blob/%s" % (m.port, digest) for m in mirrors) + "\n")
            f.write("  out=%s\n" % digest)
    start = time.monotonic()
    subprocess.run(["aria2c", "-q", "-j", "24", "-x", "8", "-s", "8", "-k", "1M", "--uri-selector=adaptive", "--file-allocation=none",
                    "-d", out, "-i", listing], check=True, timeout=timeout, stdin=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    return sum(os.path.getsize(os.path.join(out, n)) for n in os.listdir(out)), seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mbyte", type=float, default=8, help="each link's cap in MB/s (10^6 bytes)")
    parser.add_argument("--seconds", type=float, default=10, help="about how long a run on both links takes")
    parser.add_argument("--cases", choices=("all", "links", "slow"), default="all",
                        help="the two capped links, the slow and trickling mirrors, or both")
    parser.add_argument("--release-mb", type=float, default=100, help="the slow-mirror case's release in MB")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kvbench-mirrors-", dir=os.environ.get("KV_BENCH_DIR"))
    try:
        if args.cases in ("all", "links"):
            capped_links(args, work)
        if args.cases in ("all", "slow"):
            print("a good mirror alone and beside a bad one (target: within 1.5 times alone plus a few seconds)",
                  flush=True)
            bad_beside_good(work, "slow mirror", slow_release(int(args.release_mb * 1e6)),
                            {"connection_rate": 300000}, 600)
            bad_beside_good(work, "trickling mirror",
                            {"Res/Small/t%02d.res" % i: os.urandom(100000) for i in range(20)},
                            {"connection_rate": 40}, 600)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def capped_links(args, work):
    """Two fault servers each capped as one link, one and both named as mirrors."""
    rate = args.mbyte * 1e6
    total = int(2 * rate * args.seconds)
    print("two links of %.1f MB/s each (sum %.1f MB/s), %.0f MB; the machine is shared: figures are noisy"
          % (args.mbyte, 2 * args.mbyte, total / 1e6), flush=True)
    files = release_files(total)
    with Release(files, rules="") as release, NginxServer(release.out) as patch, \
            FaultServer(release.out, faults={"server_rate": rate}) as a, \
            FaultServer(release.out, faults={"server_rate": rate}) as b:
        del files
        timeout = args.seconds * 20 + 120
        for label, mirrors in (("launcher, one mirror ", [a]), ("launcher, two mirrors", [a, b])):
            got, seconds, shares, patch_bytes, dropped = launcher_run(work, patch, mirrors, timeout)
            share = ", ".join("%.1f MB/s from :%d" % (shares.get(m.port, 0) / seconds / 1e6, m.port)
                              for m in mirrors)
            print("%s  %6.2f MB/s (%.0f MB in %.1f s; %s; patch server %d bytes)%s   ratio to the links %.3f"
                  % (label, got / seconds / 1e6, got / 1e6, seconds, share, patch_bytes,
                     "; dropped: %s" % dropped if dropped else "", got / seconds / (rate * len(mirrors))),
                  flush=True)
        got, seconds = aria2c_run(work, release, [a, b], timeout)
        print("aria2c, two mirrors    %6.2f MB/s (%.0f MB in %.1f s)   ratio to the links %.3f"
              % (got / seconds / 1e6, got / 1e6, seconds, got / seconds / (2 * rate)), flush=True)
    print("target: two mirrors within 10% of the sum of the links (ratio 0.90 or more)")


if __name__ == "__main__":
    main()
