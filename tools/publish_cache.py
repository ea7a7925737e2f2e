"""The publisher's cache, OUT/manifests/.publish-cache: the digest of each client file read
by an earlier publish into OUT, so a publish does not read again a file that has not changed.

A file counts as unchanged when its path, size, device, inode, modification time and change
time (nanoseconds) are all what they were when it was read. The change time is set by the
system on every write, rename or time change and cannot be set back, so a file rewritten
with the same size and its old modification time restored still counts as changed. A file
changed less than RACY_NS before the publish began is not recorded: a second write within
the timestamps' granularity could leave all of them as they were.

    KVPUBCACHE 2 LF
    then for each client folder published into OUT, the latest first:
    folder <count> <absolute path of the folder> LF
    count x: <sha256> <size> <dev> <ino> <mtime_ns> <ctime_ns> <path in the folder> LF

A publish reads the lines of its own folder only and writes them anew; the other folders'
lines are kept as they are, unread, for the MAX_FOLDERS - 1 folders published latest that
are still there, so the cache neither grows with every folder ever published from nor costs
a publish more than its own files. A version 1 cache (one list of absolute paths) is still
read for the folder being published.
"""
import os
import re

HEAD = b"KVPUBCACHE 2\n"
OLD_HEAD = b"KVPUBCACHE 1\n"
NAME = ".publish-cache"
MAX_FOLDERS = 8
# Wider than any file system's timestamp step (FAT's is 2 s).
RACY_NS = 3 * 10 ** 9
# The digest, the five numbers of identity() (each followed by a blank) and the path.
ENTRY = re.compile(rb"([0-9a-f]{64}) ((?:-?[0-9]{1,20} ){5})(.+)", re.DOTALL)
FOLDER = re.compile(rb"folder ([0-9]{1,10}) (/.*)", re.DOTALL)


class Cache:
    def __init__(self):
        self.entries = {}  # {path in the folder (str): (identity text, sha256)}
        self.others = []  # [(absolute path of another folder (bytes), its lines)], latest first


def cache_path(copies_dir):
    return os.path.join(copies_dir, NAME)


def identity(st):
    """What must be the same for a file to count as unchanged (size first)."""
    return (st.st_size, st.st_dev, st.st_ino, st.st_mtime_ns, st.st_ctime_ns)


def identity_text(numbers):
    return b"%d %d %d %d %d " % numbers


class Damaged(Exception):
    pass


def _entries(lines, first_number, prefix=b""):
    """{path: (identity text, sha256)} of entry lines, numbered from first_number; with a
    prefix only the paths below it, without it. Damaged(number) at a bad line."""
    entries = {}
    for number, line in enumerate(lines, first_number):
        match = ENTRY.fullmatch(line)
        if not match:
            raise Damaged(number)
        if match[3].startswith(prefix):
            entries[match[3][len(prefix):].decode("latin-1")] = (match[2], match[1].decode("ascii"))
    return entries


def _parse(data, root):
    cache = Cache()
    lines = data[len(HEAD):].split(b"\n")
    if lines.pop() != b"":  # the last line was cut short
        raise Damaged(len(lines) + 2)
    if data.startswith(OLD_HEAD):
        cache.entries = _entries(lines, 2, os.path.join(root, b""))
        return cache
    at = 0
    while at < len(lines):
        folder = FOLDER.fullmatch(lines[at])
        count = int(folder[1]) if folder else -1
        if not folder or at + 1 + count > len(lines):
            raise Damaged(at + 2)
        block = lines[at + 1:at + 1 + count]
        if folder[2] == root:
            cache.entries = _entries(block, at + 3)
        else:
            cache.others.append((folder[2], block))
        at += 1 + count
    return cache


def load(path, root, warn):
    """The Cache for a publish from the folder root (str, absolute); an empty one when there
    is none, and with one warning line when it cannot be read."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return Cache()
    except OSError as error:
        warn("cannot read the publish cache %s (%s); reading every file" % (path, error.strerror))
        return Cache()
    if not data.startswith((HEAD, OLD_HEAD)):
        warn("the publish cache %s is not one this publisher wrote; reading every file" % path)
        return Cache()
    try:
        return _parse(data, os.fsencode(root))
    except Damaged as damaged:
        warn("the publish cache %s is damaged at line %d; reading every file" % (path, damaged.args[0]))
        return Cache()


def lookup(entries, rel, st):
    """The recorded digest of the file at rel in the folder, with stat st, or None."""
    entry = entries.get(rel)
    return entry[1] if entry and entry[0] == identity_text(identity(st)) else None


def save(path, cache, read, root, started_ns, write_atomic):
    """Writes the cache: read is {path in the folder (str): (identity, sha256)} of this publish
    from the folder root; this folder's entries are replaced, the other folders' kept."""
    own = []
    for rel, (numbers, sha256) in read.items():
        # Too fresh to be sure of (see above); a line break cannot be written.
        if numbers[4] < started_ns - RACY_NS and "\n" not in rel:
            own.append(b"%s %s%s" % (sha256.encode("ascii"), identity_text(numbers), rel.encode("latin-1")))
    key = os.fsencode(root)
    folders = [(key, own)]
    for other, lines in cache.others:
        if len(folders) == MAX_FOLDERS:
            break
        if other != key and os.path.isdir(other):
            folders.append((other, lines))
    out = [HEAD]
    for folder, lines in folders:
        out.append(b"folder %d %s\n" % (len(lines), folder))
        if lines:
            out.append(b"\n".join(lines) + b"\n")
    write_atomic(path, b"".join(out))
