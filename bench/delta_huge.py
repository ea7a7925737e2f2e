"""The delta benchmark's huge archive: one file of 5 GiB (--huge-gib) patched in 10 places
(64 KiB rewritten in each, one of them past 4 GiB), the launcher's update of it from its
version 2 chunk index beside zsync's, bytes as nginx's access log counts them. The files are
written to disk a piece at a time and linked where they can be: the disk holds at most
three copies at once."""
import os
import random
import shutil
import subprocess
import time

import servers
from manifest_reader import parse_manifest
from releases import publish_folder

MiB = 1 << 20
KiB = 1 << 10
HUGE = "Data/huge.pak"
PATCHES = 10
TARGET_BYTES = 2000000


def write_random(path, size, seed):
    rng = random.Random(seed)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        while size > 0:
            piece = rng.randbytes(min(size, 64 * MiB))
            f.write(piece)
            size -= len(piece)


def patch_in_place(path, size, seed):
    """Rewrites 64 KiB in PATCHES places, the last past 4 GiB when the file reaches there."""
    rng = random.Random(seed)
    places = sorted(rng.randrange(0, size - 64 * KiB) for _ in range(PATCHES - 1))
    places.append(min(size - 64 * KiB, (4 << 30) + 12345) if size > (4 << 30) + MiB else size - 100 * KiB)
    with open(path, "r+b") as f:
        for at in places:
            f.seek(at)
            f.write(rng.randbytes(64 * KiB))
    return PATCHES * 64 * KiB


def blob(out, digest):
    return os.path.join(out, "blob", digest)


def manifest_digest(out, rel):
    with open(os.path.join(out, "manifest"), "rb") as f:
        manifest = parse_manifest(f.read())
    return next(entry.sha256 for entry in manifest.files if entry.path == rel)


def run(work, gib, launcher_update, installed_game, served, row, check):
    size = int(gib * (1 << 30)) + 4321
    root = os.path.join(work, "huge")
    client, out = os.path.join(root, "client"), os.path.join(root, "release")
    rules = os.path.join(root, "rules.txt")
    os.makedirs(root)
    with open(rules, "w") as f:
        f.write("")
    path = os.path.join(client, *HUGE.split("/"))
    write_random(path, size, 36)
    with open(os.path.join(client, "Data", "small.txt"), "w") as f:
        f.write("a small file\n")
    start = time.monotonic()
    publish_folder(client, out, 1, rules, timeout=3600)
    first_publish = time.monotonic() - start
    old = blob(out, manifest_digest(out, HUGE))
    changed = patch_in_place(path, size, 37)
    start = time.monotonic()
    publish_folder(client, out, 2, rules, timeout=3600)
    second_publish = time.monotonic() - start
    shutil.rmtree(client)
    new_digest = manifest_digest(out, HUGE)
    print("\nthe huge archive: %.2f GiB, %d places of 64 KiB patched; published in %.1f s, again in %.1f s"
          % (size / (1 << 30), PATCHES, first_publish, second_publish), flush=True)
    with servers.NginxServer(out) as nginx:
        game = installed_game(root, nginx.port, {HUGE: old})
        since = len(nginx.access_log_lines())
        seconds = launcher_update(game, nginx.port)
        fetched, requests = served(nginx, since, lambda p: not p.startswith("/peers/") and "kv-log-mark" not in p)
        index_bytes, _ = served(nginx, since, lambda p: p.startswith("/chunks"))
        shutil.rmtree(game)
        files = os.path.join(out, "peers", "files")
        os.makedirs(files)
        os.link(blob(out, new_digest), os.path.join(files, "huge.pak"))
        control = os.path.join(files, "huge.pak.zsync")
        start = time.monotonic()
        subprocess.run(["zsyncmake", "-b", "4096", "-o", control, "-u", "%s/peers/files/huge.pak" % nginx.base_url,
                        os.path.join(files, "huge.pak")], check=True, stdout=subprocess.DEVNULL)
        make_seconds = time.monotonic() - start
        since = len(nginx.access_log_lines())
        zout = os.path.join(root, "zsync-out")
        os.makedirs(zout)
        start = time.monotonic()
        subprocess.run(["zsync", "-q", "-i", old, "-o", os.path.join(zout, "huge.pak"), "%s.zsync" % (
            "%s/peers/files/huge.pak" % nginx.base_url)], cwd=zout, check=True, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        zsync_seconds = time.monotonic() - start
        zsync_bytes, zsync_requests = served(nginx, since, lambda p: p.startswith("/peers/"))
        zsync_control = os.path.getsize(control)
    shutil.rmtree(root)
    print("%-34s %12s %9s %11s" % ("", "bytes", "requests", "time"))
    row("changed bytes", changed, 0, 0)
    row("launcher, delta (index v2)", fetched, requests, seconds, "(of it the index %d bytes)" % index_bytes)
    row("zsync -b 4096", zsync_bytes, zsync_requests, zsync_seconds,
        "(control file %d bytes, zsyncmake %.1f s)" % (zsync_control, make_seconds))
    print("\ntargets:")
    check("huge archive: launcher bytes <= 2 MB", fetched <= TARGET_BYTES, "%.2f of it" % (fetched / TARGET_BYTES))
    check("huge archive: launcher bytes <= zsync's", fetched <= zsync_bytes, "%.2f of zsync's" % (fetched / zsync_bytes))
