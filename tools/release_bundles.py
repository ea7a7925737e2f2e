"""Bundles of small files: the blobs of files below BLOB_THRESHOLD also concatenated into
bundle files of about BUNDLE_TARGET bytes, OUT/bundle/<sha256 of the bundle>, and the map of
every bundle a release uses, OUT/bundlemap/<version> (README, "Bundles of small files";
src/formats/bundle_map.h):
    KVBUNDLES 1 <bundles> <blobs> LF
    per bundle: bundle <sha256> <size> <count> LF, then count lines
        <sha256 of the blob> <offset> <size> LF   (tiling the bundle in order)
    end LF
A launcher that needs many small files asks for byte ranges of the bundles instead of one
request a file; every blob stays in OUT/blob as well, for older launchers and for a single
damaged file. A re-publish keeps every bundle of the last map that still holds at least half
its bytes of the release's small blobs, so a patch writes new bundles only for new blobs.
"""
import hashlib
import os
import re
import sys

BUNDLE_DIR = "bundle"
MAP_DIR = "bundlemap"
BLOB_DIR = "blob"
# At 100 Mbit/s and 200 ms a round trip is worth 2.5 MB: below this size a file's request
# costs far more than its bytes, while larger files are few and are fetched in ranges anyway.
# The launcher refuses maps with blobs of this size or more.
BLOB_THRESHOLD = 262144
BUNDLE_TARGET = 4 << 20
# A release of fewer small files has no bundles: the launcher uses them only for a pass of at
# least this many (kBundleMinFiles), below which the map's request costs what it spares.
MIN_BLOBS = 64
BUNDLE_MAX = 64 << 20  # the launcher's bound
MAP_CAP = 32 << 20
# A blob's line in the map, at least: its digest, a space, an offset, a space, a size, LF.
BLOB_LINE_MIN = 64 + 5
VERSION_NAME = re.compile(r"0|[1-9][0-9]{0,18}")
DIGEST = re.compile(r"[0-9a-f]{64}")
NUMBER = re.compile(r"0|[1-9][0-9]{0,18}")


class MapError(Exception):
    """A bundle map the launcher would refuse; the text says why."""


def small_blobs(entries):
    """[(sha256, size)] of the release's bundled contents, once each, in the order a fresh
    install walks them: folder by folder, by path within a folder. entries: (sha256, size, rel)."""
    seen, small = set(), []
    for sha256, size, rel in sorted(entries, key=lambda e: (os.path.dirname(e[2]).lower(), e[2].lower())):
        if 0 < size < BLOB_THRESHOLD and sha256 not in seen:
            seen.add(sha256)
            small.append((sha256, size))
    return small


def parse_map(data):
    """[(bundle sha256, size, [(blob sha256, offset, size)])] of a map's bytes, checked as the
    launcher checks it. MapError otherwise."""
    if len(data) > MAP_CAP:
        raise MapError("larger than any map the launcher takes")
    try:
        lines = data.decode("ascii").split("\n")
    except UnicodeDecodeError:
        raise MapError("not ASCII")
    head = lines[0].split(" ")
    if len(head) != 4 or head[:2] != ["KVBUNDLES", "1"] or not all(NUMBER.fullmatch(f) for f in head[2:]):
        raise MapError("not a bundle map")
    if lines[-2:] != ["end", ""]:
        raise MapError("no end line after the last bundle")
    body, bundles, at = lines[1:-2], [], 0
    while at < len(body):
        fields = body[at].split(" ")
        if (len(fields) != 4 or fields[0] != "bundle" or not DIGEST.fullmatch(fields[1])
                or not all(NUMBER.fullmatch(f) for f in fields[2:])):
            raise MapError("a malformed bundle line: %r" % body[at][:100])
        size, count = int(fields[2]), int(fields[3])
        if not 0 < size <= BUNDLE_MAX or count == 0:
            raise MapError("bundle %s: a size or count outside the bounds" % fields[1])
        blobs, offset = [], 0
        for line in body[at + 1:at + 1 + count]:
            parts = line.split(" ")
            if len(parts) != 3 or not DIGEST.fullmatch(parts[0]) or not all(NUMBER.fullmatch(p) for p in parts[1:]):
                raise MapError("bundle %s: a malformed blob line: %r" % (fields[1], line[:100]))
            if int(parts[1]) != offset or not 0 < int(parts[2]) < BLOB_THRESHOLD:
                raise MapError("bundle %s: blob %s does not follow the one before or is out of bounds"
                               % (fields[1], parts[0]))
            blobs.append((parts[0], offset, int(parts[2])))
            offset += int(parts[2])
        if len(blobs) != count or offset != size:
            raise MapError("bundle %s: its blobs do not tile it" % fields[1])
        bundles.append((fields[1], size, blobs))
        at += 1 + count
    if [len(bundles), sum(len(b[2]) for b in bundles)] != [int(head[2]), int(head[3])]:
        raise MapError("counts that do not match its lines")
    return bundles


def map_bytes(bundles):
    lines = ["KVBUNDLES 1 %d %d" % (len(bundles), sum(len(blobs) for _, _, blobs in bundles))]
    for digest, size, blobs in bundles:
        lines.append("bundle %s %d %d" % (digest, size, len(blobs)))
        lines.extend("%s %d %d" % blob for blob in blobs)
    return ("\n".join(lines) + "\nend\n").encode("ascii")


def map_path(out_dir, version):
    return os.path.join(out_dir, MAP_DIR, str(version))


def read_map(out_dir, version):
    """The parsed map of a version, or None when it has none or one the launcher refuses."""
    try:
        with open(map_path(out_dir, version), "rb") as f:
            return parse_map(f.read(MAP_CAP + 1))
    except (OSError, MapError):
        return None


def newest_map(out_dir):
    """The map of the highest version that has one the launcher takes, or []."""
    try:
        names = [n for n in os.listdir(os.path.join(out_dir, MAP_DIR)) if VERSION_NAME.fullmatch(n)]
    except FileNotFoundError:
        return []
    for version in sorted(map(int, names), reverse=True):
        bundles = read_map(out_dir, version)
        if bundles is not None:
            return bundles
    return []


def bundle_is_there(out_dir, digest, size):
    try:
        return os.path.getsize(os.path.join(out_dir, BUNDLE_DIR, digest)) == size
    except OSError:
        return False


def kept_bundles(out_dir, wanted):
    """The bundles of the newest map still worth serving: on disk, and at least half their
    bytes blobs of wanted ({sha256: size}) that no bundle kept before holds."""
    kept, placed = [], set()
    for digest, size, blobs in newest_map(out_dir):
        live = [b for b in blobs if b[0] in wanted and b[0] not in placed]
        if 2 * sum(b[2] for b in live) >= size and bundle_is_there(out_dir, digest, size):
            kept.append((digest, size, blobs))
            placed.update(b[0] for b in live)
    return kept, placed


def new_bundles(out_dir, blobs, write_atomic):
    """Writes the blobs (sha256, size), in order, into bundles of about BUNDLE_TARGET bytes;
    returns them as the map lists them."""
    written, group = [], []

    def flush():
        data = b"".join(_read_blob(out_dir, digest, size) for digest, size in group)
        digest, offset, listed = hashlib.sha256(data).hexdigest(), 0, []
        for blob, size in group:
            listed.append((blob, offset, size))
            offset += size
        if not bundle_is_there(out_dir, digest, len(data)):
            write_atomic(os.path.join(out_dir, BUNDLE_DIR, digest), data)
        written.append((digest, len(data), listed))
        group.clear()

    total = 0
    for blob in blobs:
        if group and total + blob[1] > BUNDLE_TARGET:
            flush()
            total = 0
        group.append(blob)
        total += blob[1]
    if group:
        flush()
    return written


def _read_blob(out_dir, digest, size):
    with open(os.path.join(out_dir, BLOB_DIR, digest), "rb") as f:
        data = f.read(size + 1)
    if len(data) != size or hashlib.sha256(data).hexdigest() != digest:
        raise OSError("blob/%s does not hold its content" % digest)
    return data


def _too_large(version, size, warn):
    warn("the bundle map of version %d would be %d bytes, more than the launcher takes (%d): "
         "no map, the launcher fetches its small files one by one" % (version, size, MAP_CAP))
    return {"bundles": 0, "new_bundles": 0, "bundled_blobs": 0}


def write(out_dir, version, entries, write_atomic, fsync_dir, warn=None):
    """The release's bundles and its map (before its manifest is written); returns the
    summary counts. entries: (sha256, size, rel) of every file. A map the launcher would
    refuse for its size is not written (warn says so), nor, when that shows before, bundles."""
    warn = warn or (lambda text: print("warning: " + text, file=sys.stderr))
    small = small_blobs(entries)
    if len(small) < MIN_BLOBS:
        return {"bundles": 0, "new_bundles": 0, "bundled_blobs": 0}
    if len(small) * BLOB_LINE_MIN > MAP_CAP:
        return _too_large(version, len(small) * BLOB_LINE_MIN, warn)
    os.makedirs(os.path.join(out_dir, BUNDLE_DIR), exist_ok=True)
    os.makedirs(os.path.join(out_dir, MAP_DIR), exist_ok=True)
    kept, placed = kept_bundles(out_dir, dict(small))
    fresh = new_bundles(out_dir, [b for b in small if b[0] not in placed], write_atomic)
    fsync_dir(os.path.join(out_dir, BUNDLE_DIR))
    data = map_bytes(kept + fresh)
    if len(data) > MAP_CAP:
        return _too_large(version, len(data), warn)
    write_atomic(map_path(out_dir, version), data)
    fsync_dir(os.path.join(out_dir, MAP_DIR))
    return {"bundles": len(kept) + len(fresh), "new_bundles": len(fresh), "bundled_blobs": len(small)}


def map_names(out_dir, version):
    """The bundle digests the version's map names ({} when it has none)."""
    return {digest for digest, _size, _blobs in (read_map(out_dir, version) or [])}


def missing_bundles(out_dir, version):
    """The bundles (paths relative to out_dir) the version's map names that are not there at
    their size."""
    return [os.path.join(BUNDLE_DIR, digest) for digest, size, _blobs in (read_map(out_dir, version) or [])
            if not bundle_is_there(out_dir, digest, size)]


def check_served(server, version, full):
    """(bundle count, problem lines) of a served version's map and bundles, asked of server
    (release_check.Server) as the launcher asks: the map, then every bundle (HEAD, or GET
    with full, each blob's bytes against its digest). No map (404): (0, [])."""
    response = server.request("GET", "/%s/%d" % (MAP_DIR, version))
    data = response.read(MAP_CAP + 1)
    if response.status == 404:
        return 0, []
    if response.status != 200:
        return 0, ["%s/%d: HTTP %d" % (MAP_DIR, version, response.status)]
    try:
        bundles = parse_map(data)
    except MapError as error:
        return 0, ["%s/%d: %s" % (MAP_DIR, version, error)]
    problems = []
    for digest, size, blobs in bundles:
        path = "/%s/%s" % (BUNDLE_DIR, digest)
        response = server.request("GET" if full else "HEAD", path)
        body = response.read()  # HEAD's too: the kept connection is then free for the next
        length = response.getheader("Content-Length")
        if response.status != 200:
            problems.append("%s: HTTP %d (named by %s/%d)" % (path, response.status, MAP_DIR, version))
        elif (len(body) if full else int(length or -1)) != size:
            problems.append("%s: not %d bytes as the map says" % (path, size))
        elif full:
            problems += ["%s: blob %s at %d is not the bytes its digest names" % (path, blob, offset)
                         for blob, offset, length in blobs
                         if hashlib.sha256(body[offset:offset + length]).hexdigest() != blob]
    return len(bundles), problems
