#!/usr/bin/env python3
"""The launcher's update against the bare tools, side by side, in one run.

A synthetic client (thousands of small files and a few large ones, SIZE MiB in all) is
published and served by nginx on 127.0.0.1. Every program is timed the same way, from its
start to its exit with its output going to a file (a pipe would stay open as long as any
process that inherited it, which says nothing about the program's own work):
  fresh update      KVLauncher.exe /update-only into an empty folder
                    vs kvbench fetch-loop: the same blobs by a bare parallel WinHTTP loop
                    that flushes each file to disk as the launcher does (and, for context,
                    the loop without the flush, and aria2c (24 downloads, 8 connections
                    each) + sha256sum -c)
  warm re-check     the launcher again with its cache   vs kvbench stat-loop over the files
  cold verify       the launcher with its cache removed vs kvbench hash-loop over the files
                    on as many threads as the launcher's hashing pool (and on one, for its
                    speed-up)
With packs (the client carries the pack marker):
  packed install    KVLauncher.exe /update-only into an empty folder, everything into packs,
                    vs the fresh loose update above
  compaction        every second pack entry dropped, then the packs compacted (kvbench),
                    vs kvbench copy-flush: a copy of as many bytes followed by one flush of
                    the new file (and, for context, the parallel hashing loop's rate over
                    the same bytes, which compaction needs as it proves every moved byte,
                    and the one-thread loop's time for the largest live entry, which no
                    pool shortens)
Each ratio is anchor time / launcher time: 1.0 is as fast as the anchor.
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
from bench_game import aria2_lists  # noqa: E402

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
    """(seconds from start to exit, CompletedProcess with the output read back)."""
    # What earlier steps left for the disk to write would slow whichever run comes next
    # (a flush waits for it), so every run starts with nothing pending.
    subprocess.run(["sync"])
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, **kwargs)
        seconds = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        return seconds, subprocess.CompletedProcess(done.args, done.returncode, out.read(), err.read())


def wine(*args, **kwargs):
    return timed([WINE_RUN, *args], **kwargs)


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


def row(name, seconds, nbytes, peer_name=None, peer_seconds=None, target=None):
    rate = nbytes / MiB / seconds if seconds > 0 else 0
    line = "%-34s %8.2f s %9.1f MiB/s" % (name, seconds, rate)
    if peer_name:
        ratio = peer_seconds / seconds if seconds > 0 else 0
        line += "   vs %-30s %8.2f s   ratio %.2f" % (peer_name, peer_seconds, ratio)
        if target is not None:
            line += "  target %.2f %s" % (target, "met" if ratio >= target else "NOT MET")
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
            # The launcher flushes every download to disk before it takes its place: the
            # anchor is the bare loop doing the same; without the flush for context.
            flushed, _ = wine(KVBENCH, "fetch-loop", "127.0.0.1", str(nginx.port), windows_path(digests), "24",
                              windows_path(loop_dir), "flush")
            row("fresh update (launcher)", fresh, total, "bare WinHTTP loop (24) + flush", flushed, 0.9)
            shutil.rmtree(loop_dir)
            os.makedirs(loop_dir)
            bare, _ = wine(KVBENCH, "fetch-loop", "127.0.0.1", str(nginx.port), windows_path(digests), "24",
                           windows_path(loop_dir))
            row("  for context: bare loop, no flush", bare, total)
            shutil.rmtree(loop_dir)
            if shutil.which("aria2c"):
                aria_dir = os.path.join(work, "aria")
                with open(digests) as src:
                    urls, sums = aria2_lists(work, [line.split()[0] for line in src], nginx.base_url)
                aria, _ = timed(["aria2c", "-q", "-i", urls, "-j", "24", "-x", "8", "-d", aria_dir,
                                 "--allow-overwrite=true", "--auto-file-renaming=false"])
                check, _ = timed(["sha256sum", "--quiet", "-c", sums], cwd=aria_dir)
                row("  for context: aria2c + sha256sum", aria + check, total)
                shutil.rmtree(aria_dir)

            # The list of local files for the bare attribute and hashing loops.
            paths = os.path.join(work, "paths.txt")
            with open(paths, "w", encoding="utf-8") as f:
                for rel in sorted(release.files):
                    f.write(windows_path(os.path.join(game, *rel.split("/"))) + "\n")

            warm = launcher_run(game, env)
            stat, _ = wine(KVBENCH, "stat-loop", windows_path(paths))
            row("warm re-check (launcher)", warm, 0, "bare attribute loop", stat, 0.8)

            os.remove(os.path.join(game, "Ini", "KVLauncher.cache"))
            cold = launcher_run(game, env)
            hashed, _ = wine(KVBENCH, "hash-loop", windows_path(paths), "1")
            parallel, done = wine(KVBENCH, "hash-loop", windows_path(paths), "0")
            threads = int(done.stdout.split()[3])
            parallel_rate = total / parallel
            row("cold verify (launcher)", cold, total, "bare CNG loop, %d threads" % threads, parallel, 0.8)
            row("  bare CNG hashing loop, 1 thread", hashed, total)
            print("  the parallel loop's speed-up over one thread: %.2f" % (hashed / parallel), flush=True)

        # The same client in packs.
        files = synthetic_client(args.size)
        with open(VFS_CLIENT, "rb") as f:
            files["RADideda-Vizadev.exe"] = f.read()
        with Release(files, rules="") as release, NginxServer(release.out) as nginx:
            del files
            env = dict(os.environ, WINEDEBUG="-all")
            game = game_folder(work, "packed", nginx.port)
            packed = launcher_run(game, env)
            # Within 10% of the loose update: loose / packed at least 1 / 1.1.
            row("packed install (launcher)", packed, total, "the fresh loose update above", fresh, 1 / 1.1)
            seconds, done = wine(KVBENCH, "compact-half", windows_path(game))
            if done.returncode != 0:
                raise SystemExit("compaction failed: " + done.stderr.decode(errors="replace"))
            _entries, live, inner, largest = done.stdout.split()
            live, largest = int(live), int(largest)
            sample = os.path.join(work, "sample.bin")
            with open(sample, "wb") as f:
                left = live
                while left > 0:
                    f.write(os.urandom(min(left, 64 * MiB)))
                    left -= min(left, 64 * MiB)
            # Both timed inside kvbench, the copy from the page cache as the packs are.
            _, done = wine(KVBENCH, "copy-flush", windows_path(sample), windows_path(sample + ".copy"))
            if done.returncode != 0:
                raise SystemExit("copy-flush failed")
            copied = float(done.stdout.split()[2])
            row("compaction, half dead (kvbench)", float(inner), live, "copy of the live bytes + flush", copied, 0.8)
            # Compaction proves every byte it moves by its digest: the parallel hashing
            # loop's rate over as many bytes, for context.
            row("  for context: hashing them", live / parallel_rate, live)
            # No digest is computed on more than one thread: the largest live entry hashed
            # at the one-thread loop's rate is the least compaction can take.
            row("  largest live entry on 1 thread", largest * hashed / total, largest)
            os.remove(sample)
            os.remove(sample + ".copy")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
