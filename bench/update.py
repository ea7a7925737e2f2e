#!/usr/bin/env python3
"""The launcher's update against the bare tools, side by side, in one run.

A synthetic client (thousands of small files and a few large ones, SIZE MiB in all) is
published and served by nginx on 127.0.0.1. Then, each timed from start to exit:
  fresh update      KVLauncher.exe /update-only into an empty folder
                    vs kvbench fetch-loop: the same blobs by a bare parallel WinHTTP loop
                    and, for context, the same loop flushing each file to disk as the
                    launcher does, and aria2c (24 downloads, 8 connections each) + sha256sum -c
  warm re-check     the launcher again with its cache   vs kvbench stat-loop over the files
  cold verify       the launcher with its cache removed vs kvbench hash-loop over the files
                    on as many threads as the launcher's hashing pool (and on one, for its
                    speed-up)
With packs (the client carries the pack marker), against the raw copy speed of the disk
(cp of the same bytes) in the same run:
  packed install    KVLauncher.exe /update-only into an empty folder, everything into packs
  compaction        every second pack entry dropped, then the packs compacted (kvbench),
                    also against the parallel hashing loop's rate over the same bytes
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

from kvharness import BIN_DIR, LAUNCHER, WINE_RUN, windows_path  # noqa: E402
from releases import Release, write_tree  # noqa: E402

VFS_CLIENT = os.path.join(BIN_DIR, "standin-vfs", "RADideda-Vizadev.exe")
from servers import NginxServer  # noqa: E402

MiB = 1 << 20
KVBENCH = os.path.join(BIN_DIR, "kvbench.exe")


def synthetic_client(total_mib, seed=3):
    """{path: bytes}: 4 large files holding half the bytes, the rest in small files."""
    rng = random.Random(seed)
    files = {}
    large = total_mib * MiB // 2
    for i in range(4):
        # randbytes takes at most 2**31 - 1 bits at a time.
        left, pieces = large // 4, []
        while left > 0:
            pieces.append(rng.randbytes(min(left, 64 * MiB)))
            left -= len(pieces[-1])
        files["Res/Large/big%d.res" % i] = b"".join(pieces)
    small_total = total_mib * MiB - large
    i = 0
    while small_total > 0:
        size = min(small_total, rng.randint(1000, 400000))
        files["Res/Small/%03d/f%05d.bin" % (i // 500, i)] = rng.randbytes(size)
        small_total -= size
        i += 1
    return files


def timed(args, **kwargs):
    # What earlier steps left for the disk to write would slow whichever run comes next
    # (a flush waits for it), so every run starts with nothing pending.
    subprocess.run(["sync"])
    start = time.monotonic()
    done = subprocess.run(args, stdin=subprocess.DEVNULL, **kwargs)
    return time.monotonic() - start, done


def wine(*args, **kwargs):
    return timed([WINE_RUN, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def game_folder(work, name, port):
    """An empty game folder with the launcher, set to fetch from nginx on port."""
    game = os.path.join(work, name)
    os.makedirs(game)
    shutil.copyfile(LAUNCHER, os.path.join(game, "KVLauncher.exe"))
    with open(os.path.join(game, "KVLauncher.ini"), "w") as f:
        f.write("[Server]\r\nHost=127.0.0.1\r\nPort=%d\r\nDlHost=-\r\n" % port)
    return game


def launcher_run(game, env):
    seconds, done = wine(os.path.join(game, "KVLauncher.exe"), "/update-only", cwd=game, env=env)
    if done.returncode != 0:
        raise SystemExit("launcher failed:\n" + done.stdout.decode(errors="replace")[-2000:])
    return seconds


def row(name, seconds, nbytes, peer_name=None, peer_seconds=None):
    rate = nbytes / MiB / seconds if seconds > 0 else 0
    line = "%-34s %8.2f s %9.1f MiB/s" % (name, seconds, rate)
    if peer_name:
        ratio = peer_seconds / seconds if seconds > 0 else 0
        line += "   vs %-28s %8.2f s   ratio %.2f" % (peer_name, peer_seconds, ratio)
    print(line, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=2048, help="client size in MiB (default 2048)")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="kvbench-update-", dir=os.environ.get("KV_BENCH_DIR"))
    try:
        files = synthetic_client(args.size)
        total = sum(len(v) for v in files.values())
        print("client: %d files, %.0f MiB" % (len(files), total / MiB), flush=True)
        with Release(files, rules="") as release, NginxServer(release.out) as nginx:
            del files  # the release keeps its own copy
            env = dict(os.environ, WINEDEBUG="-all")
            game = game_folder(work, "game", nginx.port)

            # Fresh update, and the same blobs by the bare loop and by aria2c.
            fresh = launcher_run(game, env)
            digests = os.path.join(work, "digests.txt")
            with open(digests, "w") as f:
                for rel, data_digest in sorted(release.digests().items()):
                    f.write("%s %d\n" % (data_digest, release.size(rel)))
            loop_dir = os.path.join(work, "loop")
            os.makedirs(loop_dir)
            bare, done = wine(KVBENCH, "fetch-loop", "127.0.0.1", str(nginx.port), windows_path(digests), "24",
                              windows_path(loop_dir))
            row("fresh update (launcher)", fresh, total, "bare WinHTTP loop (24)", bare)
            shutil.rmtree(loop_dir)
            # The launcher flushes every download to disk before it takes its place; the
            # bare loop leaves its files in the page cache. The same loop with the flush:
            os.makedirs(loop_dir)
            flushed, done = wine(KVBENCH, "fetch-loop", "127.0.0.1", str(nginx.port), windows_path(digests), "24",
                                 windows_path(loop_dir), "flush")
            row("  for context: bare loop + flush", flushed, total)
            print("  the launcher against the flushing loop: ratio %.2f" % (flushed / fresh), flush=True)
            shutil.rmtree(loop_dir)
            if shutil.which("aria2c"):
                aria_dir = os.path.join(work, "aria")
                urls = os.path.join(work, "urls.txt")
                sums = os.path.join(work, "sums.txt")
                with open(digests) as src, open(urls, "w") as u, open(sums, "w") as s:
                    for line in src:
                        d = line.split()[0]
                        u.write("%s/blob/%s\n  out=%s\n" % (nginx.base_url.rstrip("/"), d, d))
                        s.write("%s  %s\n" % (d, d))
                aria, _ = timed(["aria2c", "-q", "-i", urls, "-j", "24", "-x", "8", "-d", aria_dir,
                                 "--allow-overwrite=true", "--auto-file-renaming=false"])
                check, _ = timed(["sha256sum", "--quiet", "-c", sums], cwd=aria_dir, stdout=subprocess.DEVNULL)
                row("  for context: aria2c + sha256sum", aria + check, total)
                shutil.rmtree(aria_dir)

            # The list of local files for the bare attribute and hashing loops.
            paths = os.path.join(work, "paths.txt")
            with open(paths, "w", encoding="utf-8") as f:
                for rel in sorted(release.files):
                    f.write(windows_path(os.path.join(game, *rel.split("/"))) + "\n")

            warm = launcher_run(game, env)
            stat, _ = wine(KVBENCH, "stat-loop", windows_path(paths))
            row("warm re-check (launcher)", warm, 0, "bare attribute loop", stat)

            os.remove(os.path.join(game, "Ini", "KVLauncher.cache"))
            cold = launcher_run(game, env)
            hashed, _ = wine(KVBENCH, "hash-loop", windows_path(paths), "1")
            parallel, done = wine(KVBENCH, "hash-loop", windows_path(paths), "0")
            threads = int(done.stdout.split()[3])
            parallel_rate = total / parallel
            row("cold verify (launcher)", cold, total, "bare CNG loop, %d threads" % threads, parallel)
            row("  bare CNG hashing loop, 1 thread", hashed, total)
            print("  the parallel loop's speed-up over one thread: %.2f" % (hashed / parallel), flush=True)
            print("targets: fresh >= 0.9, warm >= 0.8, cold >= 0.8 of the bare loop (ratio = bare / launcher)")

        # The same client in packs.
        files = synthetic_client(args.size)
        with open(VFS_CLIENT, "rb") as f:
            files["RADideda-Vizadev.exe"] = f.read()
        with Release(files, rules="") as release, NginxServer(release.out) as nginx:
            del files
            env = dict(os.environ, WINEDEBUG="-all")
            game = game_folder(work, "packed", nginx.port)
            packed = launcher_run(game, env)
            copy_dir = os.path.join(work, "copy")
            raw, _ = timed(["cp", "-r", os.path.join(release.out, "blob"), copy_dir])
            subprocess.run(["sync"])
            row("packed install (launcher)", packed, total, "cp of the same bytes", raw)
            shutil.rmtree(copy_dir)
            seconds, done = wine(KVBENCH, "compact-half", windows_path(game))
            if done.returncode != 0:
                raise SystemExit("compaction failed: " + done.stderr.decode(errors="replace"))
            _entries, live, inner = done.stdout.split()
            live = int(live)
            sample = os.path.join(work, "sample.bin")
            with open(sample, "wb") as f:
                f.write(os.urandom(min(live, 256 * MiB)))
            raw, _ = timed(["cp", sample, sample + ".copy"])
            raw *= live / max(1, min(live, 256 * MiB))
            row("compaction, half dead (kvbench)", float(inner), live, "cp of the live bytes", raw)
            # Compaction hashes every moved byte: the parallel hashing loop's rate, scaled to
            # the live bytes, is what it can reach.
            anchor = live / parallel_rate
            row("  compaction, against hashing", float(inner), live,
                "bare CNG loop, %d threads" % threads, anchor)
            print("target: compaction >= 0.8 of the parallel hashing loop")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
