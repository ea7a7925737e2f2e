#!/usr/bin/env python3
"""The launcher's delta update beside zsync and casync, in one run.

Two versions of a synthetic client (delta_data.py: a 200 MiB archive with 40 rewritten
64 KiB regions, 1 MiB inserted and 512 KiB deleted; a 50 MiB file with 5 MiB appended;
a 30 MiB file rewritten whole; 3000 small unchanged files) are published and served by
nginx on 127.0.0.1. A v1 game folder is updated to v2:
  launcher, delta    KVLauncher.exe /update-only with the chunk indexes published
  launcher, whole    the same with the indexes taken away (the whole-file path)
  zsync              zsyncmake -b 4096, then zsync -i <v1 file>, for each changed file
  casync             casync make, then casync extract --seed=<v1 file>, for each
Bytes are what nginx's access log says it sent for each; times are from start to exit.
Then the rewritten file alone, delta path against whole-file path (the delta finds nothing
and must cost no more than fetching whole), and a 5 GiB archive patched in 10 places beside
zsync (delta_huge.py; --huge-gib 0 leaves it out).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TOP, "tools"))
os.environ.setdefault("KV_BUILD_DIR", os.path.join(TOP, "build", "windows"))
os.environ.setdefault("KV_SOURCE_DIR", TOP)

import delta_data  # noqa: E402
import delta_huge  # noqa: E402
import servers  # noqa: E402
from kvharness import LAUNCHER, WINE_RUN  # noqa: E402
from releases import Release, write_tree  # noqa: E402

MiB = 1 << 20
LARGE = ["Data/archive.pak", "Data/grown.pak", "Data/rewritten.pak"]
INDEX_DIRS = ("chunks", "chunks2")
LOG_LINE = re.compile(r'"GET (\S+) HTTP/[0-9.]+" (\d+) (\d+) ')


def bench_template(work):
    """The release's nginx configuration, also serving the peers' files below /peers/ (with
    many ranges a request: zsync asks so)."""
    with open(servers.NGINX_TEMPLATE, encoding="utf-8") as f:
        text = f.read()
    text = text.replace("        location / {\n            return 404;\n        }",
                        "        location /peers/ {\n            max_ranges 1000;\n        }\n\n        location / {\n            return 404;\n"
                        "        }")
    path = os.path.join(work, "bench-nginx.conf.in")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def served(nginx, since, match):
    """(bytes, requests) nginx sent after the first `since` log lines for paths match accepts."""
    total = requests = 0
    for line in nginx.access_log_lines()[since:]:
        found = LOG_LINE.search(line)
        if found and match(found.group(1)):
            total += int(found.group(3))
            requests += 1
    return total, requests


def by_kind(nginx, since, match, kind):
    """{kind(path): [bytes, requests]} of what nginx sent after the first `since` log lines
    for paths match accepts."""
    kinds = {}
    for line in nginx.access_log_lines()[since:]:
        found = LOG_LINE.search(line)
        if found and match(found.group(1)):
            counts = kinds.setdefault(kind(found.group(1)), [0, 0])
            counts[0] += int(found.group(3))
            counts[1] += 1
    return kinds


def launcher_kind(path):
    if path.startswith("/chunks"):
        return "chunk indexes"
    return "file ranges" if path.startswith("/blob/") else "manifest and signature"


def zsync_kind(path):
    return "control files" if path.endswith(".zsync") else "file ranges"


def where_the_bytes_went(kinds, changed_bytes):
    """One row of what a tool fetched beyond the changed bytes, and on what."""
    ranges = kinds.get("file ranges", [0, 0])
    parts = ["%s %d (%d requests)" % (kind, kinds[kind][0], kinds[kind][1]) for kind in sorted(kinds)
             if kind != "file ranges"]
    return "%d beyond the changed bytes: ranges past the changes %d (%d requests), %s" % (
        sum(counts[0] for counts in kinds.values()) - changed_bytes, ranges[0] - changed_bytes, ranges[1],
        ", ".join(parts))


def timed(args, **kwargs):
    subprocess.run(["sync"])
    start = time.monotonic()
    done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    if done.returncode != 0:
        raise SystemExit("%s failed:\n%s" % (args[0], (done.stdout + done.stderr).decode(errors="replace")[-3000:]))
    return time.monotonic() - start


def launcher_update(game, port):
    with open(os.path.join(game, "KVLauncher.ini"), "w") as f:
        f.write("[Server]\r\nHost=127.0.0.1\r\nPort=%d\r\nDlHost=-\r\n" % port)
    return timed([WINE_RUN, os.path.join(game, "KVLauncher.exe"), "/update-only"], cwd=game,
                 env=dict(os.environ, WINEDEBUG="-all"))


def installed_v1(work, release, port):
    game = os.path.join(work, "game-v1")
    os.makedirs(game)
    shutil.copyfile(LAUNCHER, os.path.join(game, "KVLauncher.exe"))
    launcher_update(game, port)
    return game


def copy_game(src, work, name):
    dst = os.path.join(work, name)
    shutil.copytree(src, dst, symlinks=True)
    return dst


def without_indexes(release):
    """Context: the release's chunk indexes (both versions) moved aside."""
    class Aside:
        def __enter__(self):
            for name in INDEX_DIRS:
                os.rename(os.path.join(release.out, name), os.path.join(release.root, name + ".aside"))

        def __exit__(self, *exc):
            for name in INDEX_DIRS:
                os.rename(os.path.join(release.root, name + ".aside"), os.path.join(release.out, name))
    return Aside()


def installed_game(work, port, files):
    """A game folder holding files ({path: a file to link there}) and the launcher."""
    game = os.path.join(work, "game")
    for rel, source in files.items():
        path = os.path.join(game, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.link(source, path)
    shutil.copyfile(LAUNCHER, os.path.join(game, "KVLauncher.exe"))
    return game


def peer_files(release, peers, v1_game, rels):
    """The v2 files where the peers' servers find them, and the v1 copies they start from."""
    files = os.path.join(peers, "files")
    os.makedirs(files, exist_ok=True)
    pairs = []
    for rel in rels:
        name = os.path.basename(rel)
        os.link(os.path.join(release.out, "blob", release.digest(rel)), os.path.join(files, name))
        pairs.append((name, os.path.join(v1_game, *rel.split("/"))))
    return pairs


def run_zsync(nginx, peers, pairs, work):
    out = os.path.join(work, "zsync-out")
    os.makedirs(out)
    for name, _ in pairs:
        url = "%s/peers/files/%s" % (nginx.base_url, name)
        subprocess.run(["zsyncmake", "-b", "4096", "-o", os.path.join(peers, "files", name + ".zsync"), "-u", url,
                        os.path.join(peers, "files", name)], check=True, stdout=subprocess.DEVNULL)
    since = len(nginx.access_log_lines())
    seconds = 0.0
    for name, old in pairs:
        seconds += timed(["zsync", "-q", "-i", old, "-o", os.path.join(out, name),
                          "%s/peers/files/%s.zsync" % (nginx.base_url, name)], cwd=out)
    return seconds, since


def run_casync(nginx, peers, pairs, work):
    out = os.path.join(work, "casync-out")
    os.makedirs(out)
    store = os.path.join(peers, "casync", "store")
    os.makedirs(store, exist_ok=True)
    for name, _ in pairs:
        subprocess.run(["casync", "make", "--store=" + store, os.path.join(peers, "casync", name + ".caibx"),
                        os.path.join(peers, "files", name)], check=True, stdout=subprocess.DEVNULL)
    since = len(nginx.access_log_lines())
    seconds = 0.0
    for name, old in pairs:
        seconds += timed(["casync", "extract", "--store=%s/peers/casync/store" % nginx.base_url, "--seed=" + old,
                          "%s/peers/casync/%s.caibx" % (nginx.base_url, name), os.path.join(out, name)])
    return seconds, since


def row(name, nbytes, requests, seconds, note=""):
    print("%-34s %12d %9d %9.2f s  %s" % (name, nbytes, requests, seconds, note), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scale", type=int, default=1, help="divide the large files' sizes by N (trials)")
    parser.add_argument("--huge-gib", type=float, default=5, help="the huge archive's size in GiB (0: none)")
    parser.add_argument("--keep", action="store_true", help="keep the game folders (their logs) and skip the "
                                                            "rewritten file alone")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kvbench-delta-", dir=os.environ.get("KV_BENCH_DIR"))
    servers.NGINX_TEMPLATE = bench_template(work)
    try:
        v1, v2, changed = delta_data.versions(scale=args.scale)
        with Release(v1, rules="") as release, servers.NginxServer(release.out) as nginx:
            game_v1 = installed_v1(work, release, nginx.port)
            start = time.monotonic()
            release.publish(v2, 2, rules="")
            print("published v2 with its chunk indexes in %.1f s" % (time.monotonic() - start))
            digests = {release.digest(rel): rel for rel in LARGE}
            index_bytes = sum(os.path.getsize(os.path.join(release.out, "chunks", d)) for d in digests)
            whole_bytes = sum(len(v2[rel]) for rel in LARGE)
            changed_bytes = sum(changed.values())
            release_paths = lambda path: not path.startswith("/peers/") and "kv-log-mark" not in path

            print("\n%-34s %12s %9s %11s" % ("", "bytes", "requests", "time"))
            row("changed bytes", changed_bytes, 0, 0)
            row("whole files", whole_bytes, 0, 0)

            game = copy_game(game_v1, work, "game-delta")
            since = len(nginx.access_log_lines())
            delta_seconds = launcher_update(game, nginx.port)
            delta_bytes, delta_requests = served(nginx, since, release_paths)
            delta_kinds = by_kind(nginx, since, release_paths, launcher_kind)
            # What any run costs: start under wine, manifest, signature, checking every file.
            idle_seconds = launcher_update(game, nginx.port)
            game = copy_game(game_v1, work, "game-whole")
            with without_indexes(release):
                since = len(nginx.access_log_lines())
                whole_seconds = launcher_update(game, nginx.port)
                launcher_whole, whole_requests = served(nginx, since, release_paths)

            peers = os.path.join(release.out, "peers")
            pairs = peer_files(release, peers, game_v1, LARGE)
            zsync_seconds, since = run_zsync(nginx, peers, pairs, work)
            zsync_bytes, zsync_requests = served(nginx, since, lambda p: p.startswith("/peers/"))
            zsync_kinds = by_kind(nginx, since, lambda p: p.startswith("/peers/"), zsync_kind)
            casync_seconds, since = run_casync(nginx, peers, pairs, work)
            casync_bytes, casync_requests = served(nginx, since, lambda p: p.startswith("/peers/"))
            row("launcher, delta", delta_bytes, delta_requests, delta_seconds,
                "(indexes %d bytes)" % index_bytes)
            row("launcher, whole files", launcher_whole, whole_requests, whole_seconds)
            row("launcher, nothing to fetch", 0, 0, idle_seconds, "(the cost of any run)")
            row("zsync -b 4096", zsync_bytes, zsync_requests, zsync_seconds, "(with its control files)")
            row("casync", casync_bytes, casync_requests, casync_seconds)

            print("\nwhere the bytes went:")
            print("  launcher, delta  " + where_the_bytes_went(delta_kinds, changed_bytes))
            print("  zsync -b 4096    " + where_the_bytes_went(zsync_kinds, changed_bytes))

            print("\ntargets:")
            check("launcher bytes <= zsync's", delta_bytes <= zsync_bytes,
                  "%.2f of zsync's" % (delta_bytes / zsync_bytes))
            limit = 1.3 * changed_bytes + index_bytes
            check("launcher bytes <= 1.3 x changed + indexes", delta_bytes <= limit,
                  "%.2f of the limit" % (delta_bytes / limit))
            check("launcher time <= zsync's", delta_seconds <= zsync_seconds,
                  "%.2f of zsync's" % (delta_seconds / zsync_seconds))

        if args.keep:
            print("game folders kept in %s" % work)
        else:
            rewritten_alone(work, v1, v2, changed)
        if args.huge_gib > 0:
            delta_huge.run(work, args.huge_gib, launcher_update, installed_game, served, row, check)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def check(what, ok, figure):
    print("  %-44s %-4s %s" % (what, "met" if ok else "MISSED", figure), flush=True)


def rewritten_alone(work, v1, v2, changed, rounds=3):
    """The rewritten file alone, delta path (index fetched, old content chunked, nothing
    found, whole file) against the whole-file path, alternating, median of each."""
    alone = dict(v1)
    alone["Data/rewritten.pak"] = v2["Data/rewritten.pak"]
    with Release(v1, rules="") as release, servers.NginxServer(release.out) as nginx:
        game_v1 = installed_v1(os.path.join(work, "alone"), release, nginx.port)
        release.publish(alone, 2, rules="")
        times = {"delta": [], "whole": []}
        for i in range(rounds):
            for kind in ("delta", "whole"):
                game = copy_game(game_v1, work, "alone-%s-%d" % (kind, i))
                if kind == "whole":
                    with without_indexes(release):
                        times[kind].append(launcher_update(game, nginx.port))
                else:
                    times[kind].append(launcher_update(game, nginx.port))
                shutil.rmtree(game)
        delta, whole = sorted(times["delta"])[rounds // 2], sorted(times["whole"])[rounds // 2]
        print("\nthe rewritten file alone (%d MiB), median of %d:" % (changed["Data/rewritten.pak"] // MiB, rounds))
        print("  delta path %.2f s, whole-file path %.2f s" % (delta, whole))
        check("rewritten file: delta path <= 1.05 x whole", delta <= 1.05 * whole, "%.2f of whole" % (delta / whole))


if __name__ == "__main__":
    main()
