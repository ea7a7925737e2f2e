#!/usr/bin/env python3
"""Patch day with and without the pre-download, in one run.

A client of --base MiB is installed from nginx on 127.0.0.1; the next version rewrites
--size MiB of it (files of 50 MiB, fetched in parts). Without the pre-download that version
is published live and KVLauncher.exe /update-only fetches it; with it, the version is
published as upcoming, /update-only /predownload stages it, 'golive' makes it live, and
the patch-day /update-only is timed, which then takes every file from the staging folder.
Each run is timed from start to exit; nginx's log gives the blob bytes each patch-day run
fetched. The pre-download itself is printed for context (it runs days before). --kbps
sets MaxKBps for every run, standing in for the player's line (the loopback is faster than
any).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
os.environ.setdefault("KV_BUILD_DIR", os.path.join(TOP, "build", "windows"))
os.environ.setdefault("KV_SOURCE_DIR", TOP)

import servers  # noqa: E402
from bench_game import new_game  # noqa: E402
from kvharness import SIGN_KEY, WINE_RUN  # noqa: E402
from releases import write_tree  # noqa: E402

PUBLISHER = os.path.join(TOP, "tools", "publish_release.py")
MiB = 1 << 20
PIECE = 50 * MiB


def client(base_mib, patch_mib, version):
    """The base content, then patch_mib of files whose bytes depend on the version."""
    files = {}
    rng = random.Random(1)
    for i in range(max(1, base_mib // 50)):
        files["Data/base%02d.pak" % i] = rng.randbytes(min(PIECE, base_mib * MiB))
    rng = random.Random(version)
    left = patch_mib * MiB
    i = 0
    while left > 0:
        files["Data/patch%02d.pak" % i] = rng.randbytes(min(PIECE, left))
        left -= PIECE
        i += 1
    return files


def publish(work, out, files, version, *extra):
    folder = os.path.join(work, "client%d" % version)
    shutil.rmtree(folder, ignore_errors=True)
    write_tree(folder, files)
    subprocess.run([sys.executable, PUBLISHER, folder, out, "--version", str(version), "--sign-key", SIGN_KEY,
                    *extra], check=True, stdout=subprocess.DEVNULL, timeout=3600)


def timed(game, *switches):
    started = time.monotonic()
    done = subprocess.run([WINE_RUN, os.path.join(game, "KVLauncher.exe"), *switches], cwd=game,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=dict(os.environ, WINEDEBUG="-all"), timeout=3600)
    seconds = time.monotonic() - started
    if not done.stdout.rstrip().endswith(b"RESULT OK"):
        raise SystemExit("the run did not end well:\n" + done.stdout.decode("utf-8", "replace"))
    return seconds


def blob_bytes(server, since):
    lines = server.access_log_lines()
    sent = 0
    for line in lines[since:]:
        if '"GET /blob/' in line:
            sent += int(line.split('" ', 1)[1].split()[1])
    return sent, len(lines)


def patch_day(work, base, size, staged, kbps):
    out = os.path.join(work, "release-staged" if staged else "release-plain")
    publish(work, out, client(base, size, 1), 1)
    with servers.NginxServer(out) as server:
        limit = "MaxKBps=%d\r\nPredownloadKBps=%d\r\n" % (kbps, kbps) if kbps else "PredownloadKBps=1000000\r\n"
        game = new_game(os.path.join(work, "game"), server.port, limit)
        timed(game, "/update-only")
        before = None
        if staged:
            publish(work, out, client(base, size, 2), 2, "--upcoming")
            before = timed(game, "/update-only", "/predownload")
            subprocess.run([sys.executable, PUBLISHER, "golive", out], check=True, stdout=subprocess.DEVNULL)
        else:
            publish(work, out, client(base, size, 2), 2)
        _, since = blob_bytes(server, 0)
        seconds = timed(game, "/update-only")
        fetched, _ = blob_bytes(server, since)
    shutil.rmtree(out, ignore_errors=True)
    return seconds, fetched, before


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=300, help="MiB the patch rewrites (default 300)")
    parser.add_argument("--base", type=int, default=100, help="MiB of the client the patch leaves alone")
    parser.add_argument("--kbps", type=int, default=0, help="MaxKBps of the runs (default 0: no limit)")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kvbench-predownload-")
    try:
        plain, plain_bytes, _ = patch_day(work, args.base, args.size, False, args.kbps)
        staged, staged_bytes, ahead = patch_day(work, args.base, args.size, True, args.kbps)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("patch day, %d MiB patch over a %d MiB client, nginx on the loopback, %s:"
          % (args.size, args.size + args.base, "MaxKBps=%d" % args.kbps if args.kbps else "no limit"))
    print("  without the pre-download: %6.1f s, %d blob bytes fetched" % (plain, plain_bytes))
    print("  with it staged:           %6.1f s, %d blob bytes fetched (%.1fx faster)"
          % (staged, staged_bytes, plain / staged if staged else 0.0))
    print("  (the pre-download run, days before: %.1f s)" % ahead)


if __name__ == "__main__":
    main()
