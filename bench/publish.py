#!/usr/bin/env python3
"""The publisher at operator scale, beside the bare cost of reading and hashing the bytes.

A synthetic client (a 5 GiB archive and 20,000 small files of 200 B to 40 KB, in folders of
300; --scale F scales both) is published into an empty release folder, then published again
three times:
  nothing changed       the same client again
  1% of the bytes       small files rewritten until 1% of the client's bytes are new (the
                        archive untouched)
  archive patched       ten 64 KiB regions of the archive rewritten and 4 KiB past 4 GiB
Each publish is timed from start to exit (tools/publish_release.py, signed, as an operator
runs it) beside sha256sum over the same files run on every core at once (find | xargs -P)
and, where the archive is read, zsyncmake -b 4096 of it; each of those runs right before the
publish it is set beside, so both meet the same page cache.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tools"))
import publish_cache  # noqa: E402

PUBLISHER = os.path.join(TOP, "tools", "publish_release.py")
GiB = 1 << 30
KiB = 1 << 10
CORES = os.cpu_count() or 1


def write_random(path, size, seed):
    """size pseudo-random bytes (AES-CTR over zeros: fast, the same for the same seed)."""
    key = ("%032x" % seed)[-32:]
    with open(path, "wb") as out:
        stream = subprocess.Popen("openssl enc -aes-128-ctr -nosalt -K %s -iv %s < /dev/zero 2>/dev/null | "
                                  "head -c %d" % (key, "0" * 32, size), shell=True, stdout=out)
        if stream.wait() != 0:
            raise SystemExit("cannot make %s" % path)


def make_client(client, archive_size, small_files, rng):
    os.makedirs(os.path.join(client, "Data"))
    write_random(os.path.join(client, "Data", "archive.pak"), archive_size, 1)
    small = []
    for i in range(small_files):
        rel = os.path.join("Data", "Small", "%03d" % (i // 300), "f%05d.bin" % i)
        os.makedirs(os.path.dirname(os.path.join(client, rel)), exist_ok=True)
        with open(os.path.join(client, rel), "wb") as f:
            f.write(rng.randbytes(rng.randint(200, 40000)))
        small.append(rel)
    return small


def client_bytes(client):
    return sum(os.path.getsize(os.path.join(base, name)) for base, _, names in os.walk(client) for name in names)


def patch_small(client, small, rng, share):
    """Rewrites small files with new bytes until share of the client's bytes are new."""
    goal = client_bytes(client) * share
    changed = 0
    for rel in rng.sample(small, len(small)):
        if changed >= goal:
            break
        path = os.path.join(client, rel)
        size = os.path.getsize(path)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        changed += size
    return changed


def patch_archive(client, rng):
    path = os.path.join(client, "Data", "archive.pak")
    size = os.path.getsize(path)
    edits = [(rng.randrange(0, size - 64 * KiB), 64 * KiB) for _ in range(10)]
    if size > 4 * GiB + 4 * KiB:
        edits.append((4 * GiB + rng.randrange(0, size - 4 * GiB - 4 * KiB), 4 * KiB))
    with open(path, "r+b") as f:
        for at, length in edits:
            f.seek(at)
            f.write(rng.randbytes(length))
    return sum(length for _, length in edits)


def timed(args, **kwargs):
    start = time.monotonic()
    done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        raise SystemExit("%s failed:\n%s" % (args[0], (done.stdout + done.stderr).decode(errors="replace")[-3000:]))
    return seconds, done.stdout.decode(errors="replace")


def sha256sum_all(client):
    """sha256sum over every file of the client, on every core at once."""
    return timed(["sh", "-c", "find . -type f -print0 | xargs -0 -P %d -n 64 sha256sum >/dev/null" % CORES],
                 cwd=client)[0]


def zsyncmake(client, work):
    out = os.path.join(work, "archive.zsync")
    seconds = timed(["zsyncmake", "-b", "4096", "-o", out, os.path.join(client, "Data", "archive.pak")],
                    cwd=work)[0]
    os.unlink(out)
    return seconds


def publish(client, release, version, key):
    seconds, output = timed([sys.executable, PUBLISHER, client, release, "--version", str(version),
                             "--sign-key", key])
    read = [line for line in output.splitlines() if line.startswith("read ")]
    return seconds, read[0] if read else ""


def row(name, seconds, note=""):
    print("  %-44s %8.2f s  %s" % (name, seconds, note), flush=True)


def check(what, ok, figure):
    print("  %-58s %-6s %s" % (what, "met" if ok else "MISSED", figure), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scale", type=float, default=1.0,
                        help="scale the archive's size and the small files' count (e.g. 0.1)")
    args = parser.parse_args()
    if not 0 < args.scale <= 4:
        parser.error("--scale is above 0 and at most 4")
    work = tempfile.mkdtemp(prefix="kvbench-publish-", dir=os.environ.get("KV_BENCH_DIR"))
    try:
        run(work, args.scale)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(work, scale):
    rng = random.Random(36)
    client, release = os.path.join(work, "client"), os.path.join(work, "release")
    key = os.path.join(work, "release.pem")
    subprocess.run(["openssl", "ecparam", "-genkey", "-name", "prime256v1", "-noout", "-out", key], check=True)
    archive = int(5 * GiB * scale)
    small = make_client(client, archive, int(20000 * scale), rng)
    total = client_bytes(client)
    print("client: one archive of %.2f GiB and %d small files, %.2f GB in all; %d cores"
          % (archive / GiB, len(small), total / 1e9, CORES))
    subprocess.run(["sync"])
    # A client is built some time before it is published: the publish cache records no file
    # changed in the last moments before a publish.
    newest = os.stat(os.path.join(client, small[-1])).st_ctime
    time.sleep(max(0.0, publish_cache.RACY_NS / 1e9 - (time.time() - newest)))

    print("\nfirst publish:")
    hashing = sha256sum_all(client)
    zsync = zsyncmake(client, work)
    first, read = publish(client, release, 1, key)
    row("sha256sum on every core", hashing)
    row("zsyncmake -b 4096 of the archive", zsync)
    row("publish_release.py", first, read)
    results = [("first publish <= 1.25 x sha256sum on every core", first <= 1.25 * hashing,
                "%.2f of sha256sum" % (first / hashing))]

    print("\nnothing changed:")
    again, read = publish(client, release, 2, key)
    row("publish_release.py", again, read)

    changed = patch_small(client, small, rng, 0.01)
    print("\n1%% of the bytes changed (%d bytes in small files, archive untouched):" % changed)
    hashing = sha256sum_all(client)
    patch, read = publish(client, release, 3, key)
    row("sha256sum on every core", hashing)
    row("publish_release.py", patch, read)
    # What a re-publish costs with nothing to read (listing and checking every file, the
    # manifest, the signature), and what reading the changed files adds to it.
    results.append(("1% re-publish < 0.1 x first publish", patch < 0.1 * first,
                    "%.3f of the first (with nothing changed: %.3f; reading the changed files adds %.2f s)"
                    % (patch / first, again / first, patch - again)))

    changed = patch_archive(client, rng)
    print("\narchive patched (%d bytes in %s regions):" % (changed, "eleven" if archive > 4 * GiB else "ten"))
    hashing = sha256sum_all(client)
    zsync = zsyncmake(client, work)
    patched, read = publish(client, release, 4, key)
    row("sha256sum on every core", hashing, "(the archive's: one core)")
    row("zsyncmake -b 4096 of the archive", zsync)
    row("publish_release.py", patched, read)
    results.append(("archive re-publish <= 1.25 x sha256sum on every core", patched <= 1.25 * hashing,
                    "%.2f of sha256sum (the whole archive is read again)" % (patched / hashing)))

    print("\ntargets:")
    for result in results:
        check(*result)


if __name__ == "__main__":
    main()
