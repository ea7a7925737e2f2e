#!/usr/bin/env python3
"""The launcher's peak memory and time as the client's file count grows, in one run.

For each client size N (default 10,000, 50,000 and 150,000) a client of N small files
(1-4 KB each, in 400 folders) is published with tools/publish_release.py and served by
nginx on 127.0.0.1. The launcher runs under wine, timed from start to exit, while the
resident memory of its wine process is read from /proc every 0.2 s (0.05 s in the
first second) (the high-water mark
the kernel keeps, VmHWM):
  fresh install     KVLauncher.exe /update-only into an empty folder
  warm re-check     the same again, with its hash cache
  cold verify       the same with the hash cache removed: every file hashed
  repair            KVLauncher.exe /repair
  10% update        a new release where every tenth file changed
  packed install    a second client carrying the pack marker, into an empty folder
Beside them, in the same run, the bare forms of the same work (bench/kvbench.cpp):
  fetch-loop + flush  every blob by a plain 24-thread WinHTTP loop, each file flushed as the
                    launcher does; on a sample of --flush-sample files (its time scaled to
                    N when N is larger: the flushes make the whole loop take minutes)
  aria2c            `-i` list, 24 downloads at once, then sha256sum -c over the files
  stat-loop         one attribute query per file    (beside the warm re-check)
  manifest          kvbench fetching /manifest and parsing it, nothing else (beside the warm
                    re-check, whose target is 0.8 of the stat-loop plus this)
  hash-loop         CNG SHA-256 of every file on the launcher's hashing threads
                    (beside the cold verify); sha256sum over the same files for context
Last, the memory slope of every launcher run in bytes per file between the smallest and
the largest client, and the targets: peak at most 150 MB at 150,000 files, slope under
500 bytes per file.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
os.environ.setdefault("KV_BUILD_DIR", os.path.join(TOP, "build", "windows"))
os.environ.setdefault("KV_SOURCE_DIR", TOP)

from kvharness import BIN_DIR, LAUNCHER, SIGN_KEY, WINE_RUN, windows_path  # noqa: E402
from peak_memory import PeakMemory  # noqa: E402
from bench_game import aria2_lists, new_game  # noqa: E402
from releases import small_file, small_file_path  # noqa: E402
from servers import NginxServer  # noqa: E402

PUBLISHER = os.path.join(TOP, "tools", "publish_release.py")
KVBENCH = os.path.join(BIN_DIR, "kvbench.exe")
VFS_CLIENT = os.path.join(BIN_DIR, "standin-vfs", "RADideda-Vizadev.exe")
FOLDERS = 400
MB = 1000 * 1000
PEAK_TARGET_MB = 150
SLOPE_TARGET = 500


def write_client(root, count, version, extra=None):
    """The client folder of a release: count small files, and extra {path: bytes}."""
    shutil.rmtree(root, ignore_errors=True)
    for d in range(min(count, FOLDERS)):
        os.makedirs(os.path.join(root, "Data", "d%03d" % d))
    total = 0
    for n in range(count):
        data = small_file(n, version)
        total += len(data)
        with open(os.path.join(root, *small_file_path(n, FOLDERS).split("/")), "wb") as f:
            f.write(data)
    for rel, data in (extra or {}).items():
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
        total += len(data)
    return total


def publish(client, out, version):
    rules = os.path.join(os.path.dirname(out), "rules.txt")
    with open(rules, "w") as f:
        f.write("")
    seconds, done = timed([sys.executable, PUBLISHER, "--version", str(version), "--label", "scale",
                           "--rules", rules, "--sign-key", SIGN_KEY, client, out])
    if done.returncode != 0:
        raise SystemExit("publish failed:\n" + done.stderr.decode(errors="replace")[-2000:])
    return seconds


def timed(args, **kwargs):
    """(seconds from start to exit, CompletedProcess with the output read back)."""
    subprocess.run(["sync"])
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=3600, **kwargs)
        seconds = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        return seconds, subprocess.CompletedProcess(done.args, done.returncode, out.read(), err.read())


def wine_measured(token, *args, **kwargs):
    """(seconds, peak MB, CompletedProcess) of a Windows program under wine."""
    env = dict(os.environ, WINEDEBUG="-all")
    with PeakMemory(token) as peak:
        seconds, done = timed([WINE_RUN, *args], env=env, **kwargs)
    return seconds, peak.megabytes, done


def launcher(game, switch="/update-only"):
    """(seconds, peak MB) of one launcher run in game; it must end RESULT OK."""
    seconds, peak, done = wine_measured(os.path.basename(os.path.dirname(game)) + "/" + os.path.basename(game) +
                                        "/kvlauncher.exe", os.path.join(game, "KVLauncher.exe"), switch, cwd=game)
    if done.returncode != 0:
        raise SystemExit("launcher %s failed in %s:\n%s" % (switch, game, done.stdout.decode(errors="replace")[-3000:]))
    return seconds, peak


def kvbench(*args):
    seconds, peak, done = wine_measured("/kvbench.exe", KVBENCH, *args)
    if done.returncode != 0:
        raise SystemExit("kvbench %s failed: %s" % (args[0], done.stderr.decode(errors="replace")))
    return seconds, peak, done


def line(name, seconds, peak=None, note=""):
    text = "  %-36s %8.2f s" % (name, seconds)
    text += "  %7.1f MB" % peak if peak is not None else " " * 11
    print(text + ("   " + note if note else ""), flush=True)


def digests_of(client):
    """{digest: size} of the client's files (the blobs the launcher fetches)."""
    import hashlib
    out = {}
    for base, _dirs, names in os.walk(client):
        for name in names:
            with open(os.path.join(base, name), "rb") as f:
                data = f.read()
            out[hashlib.sha256(data).hexdigest()] = len(data)
    return out


def peers(work, client, game, port, base_url, count, flush_sample):
    """The bare loops and aria2c beside the launcher's runs of one size."""
    digests = sorted(digests_of(client).items())
    sample = digests[:flush_sample]
    sample_list = os.path.join(work, "digests-sample.txt")
    with open(sample_list, "w") as f:
        f.writelines("%s %d\n" % item for item in sample)
    out = os.path.join(work, "loop")
    os.makedirs(out)
    seconds, peak, _ = kvbench("fetch-loop", "127.0.0.1", str(port), windows_path(sample_list), "24",
                               windows_path(out), "flush")
    if len(sample) < len(digests):
        line("bare fetch-loop (24) + flush", seconds * len(digests) / len(sample), None,
             "scaled from %d files: %.2f s, %.1f MB" % (len(sample), seconds, peak))
    else:
        line("bare fetch-loop (24) + flush", seconds, peak)
    shutil.rmtree(out)
    if shutil.which("aria2c"):
        aria_dir = os.path.join(work, "aria")
        urls, sums = aria2_lists(work, [d for d, _size in digests], base_url)
        aria, _ = timed(["aria2c", "-q", "-i", urls, "-j", "24", "-d", aria_dir, "--allow-overwrite=true",
                         "--auto-file-renaming=false"])
        check, _ = timed(["sha256sum", "--quiet", "-c", sums], cwd=aria_dir)
        line("aria2c (-i, 24) + sha256sum", aria + check, None, "%.2f s + %.2f s" % (aria, check))
        shutil.rmtree(aria_dir)
    paths = os.path.join(work, "paths.txt")
    with open(paths, "w", encoding="utf-8") as f:
        for n in range(count):
            f.write(windows_path(os.path.join(game, *small_file_path(n, FOLDERS).split("/"))) + "\n")
    seconds, peak, _ = kvbench("stat-loop", windows_path(paths))
    line("bare stat-loop", seconds, peak)
    stat_seconds = seconds
    seconds, peak, done = kvbench("hash-loop", windows_path(paths), "0")
    line("bare hash-loop (%s threads)" % done.stdout.split()[3].decode(), seconds, peak)
    seconds, _ = timed(["sh", "-c", "find Data -type f -print0 | xargs -0 sha256sum >/dev/null"], cwd=game)
    line("sha256sum over the files", seconds)
    return stat_seconds


def manifest_alone(port):
    """Seconds of the manifest fetched and parsed alone, printed with the part in process."""
    seconds, peak, done = kvbench("manifest", "127.0.0.1", str(port))
    _entries, _size, inside, fetch = done.stdout.split()
    line("manifest fetch + parse (kvbench)", seconds, peak,
         "in process %s s, of it the fetch %s s" % (inside.decode(), fetch.decode()))
    return seconds


def one_size(work, count, flush_sample, packed, exe, with_peers):
    """{run kind: peak MB} of the launcher at this size, printing every figure."""
    print("client of %d files in %d folders" % (count, min(count, FOLDERS)), flush=True)
    root = os.path.join(work, "n%d" % count)
    os.makedirs(root)
    client, release = os.path.join(root, "client"), os.path.join(root, "release")
    total = write_client(client, count, 1)
    seconds = publish(client, release, 1)
    size = os.path.getsize(os.path.join(release, "manifest"))
    print("  published %.1f MB in %.1f s, manifest %.1f MB" % (total / MB, seconds, size / MB), flush=True)
    peaks = {}
    with NginxServer(release) as nginx:
        game = new_game(os.path.join(root, "game"), nginx.port, exe=exe)
        for kind, switch, prepare in (
                ("fresh install", "/update-only", None),
                ("warm re-check", "/update-only", None),
                ("cold verify", "/update-only", lambda: os.remove(os.path.join(game, "Ini", "KVLauncher.cache"))),
                ("repair", "/repair", None)):
            if prepare:
                prepare()
            seconds, peaks[kind] = launcher(game, switch)
            line(kind, seconds, peaks[kind])
            if kind == "warm re-check":
                warm = seconds
                manifest_seconds = manifest_alone(nginx.port)
        if with_peers:
            stat_seconds = peers(root, client, game, nginx.port, nginx.base_url, count, flush_sample)
            target = 0.8 * stat_seconds + manifest_seconds
            line("warm re-check target", target, None, "0.8 x stat-loop + manifest: %s (%.2f s)" %
                 ("met" if warm <= target else "NOT MET", warm))
        write_client(client, count, 2)
        publish(client, release, 2)
        seconds, peaks["10% update"] = launcher(game)
        line("10% update", seconds, peaks["10% update"])
    shutil.rmtree(game)
    if packed:
        with open(VFS_CLIENT, "rb") as f:
            marker = {"RADideda-Vizadev.exe": f.read()}
        packed_release = os.path.join(root, "packed-release")
        write_client(client, count, 1, marker)
        publish(client, packed_release, 1)
        with NginxServer(packed_release) as nginx:
            game = new_game(os.path.join(root, "packed"), nginx.port, exe=exe)
            seconds, peaks["packed install"] = launcher(game)
            line("packed install", seconds, peaks["packed install"])
            seconds, peaks["packed re-check"] = launcher(game)
            line("packed re-check", seconds, peaks["packed re-check"])
    shutil.rmtree(root)
    return peaks


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, action="append", help="a client of N files (repeatable)")
    parser.add_argument("--flush-sample", type=int, default=20000,
                        help="files the flushing bare loop fetches at most (default 20000)")
    parser.add_argument("--no-packed", action="store_true", help="leave out the packed install")
    parser.add_argument("--no-peers", action="store_true", help="the launcher's runs alone, without the bare loops")
    parser.add_argument("--launcher", default=LAUNCHER, help="the KVLauncher.exe to measure (default: the build's)")
    args = parser.parse_args()
    sizes = sorted(args.files or [10000, 50000, 150000])
    work = tempfile.mkdtemp(prefix="kvscale-", dir=os.environ.get("KV_BENCH_DIR"))
    try:
        results = {count: one_size(work, count, args.flush_sample, not args.no_packed, args.launcher, not args.no_peers) for count in sizes}
    finally:
        shutil.rmtree(work, ignore_errors=True)
    small, large = sizes[0], sizes[-1]
    print("peak memory (MB) by run kind; slope in bytes per file from %d to %d files" % (small, large))
    for kind in results[large]:
        figures = "  ".join("%8.1f" % results[c][kind] for c in sizes)
        text = "  %-18s %s" % (kind, figures)
        if large > small:
            slope = (results[large][kind] - results[small][kind]) * MB / (large - small)
            text += "   slope %7.0f B/file  %s" % (slope, "met" if slope < SLOPE_TARGET else "NOT MET")
        if large >= 150000:
            text += "   peak %s" % ("met" if results[large][kind] <= PEAK_TARGET_MB else "NOT MET")
        print(text, flush=True)


if __name__ == "__main__":
    main()
