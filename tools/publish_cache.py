"""The publisher's cache, OUT/manifests/.publish-cache: the digest of each client file read
by an earlier publish into OUT, so a publish does not read again a file that has not changed.

A file counts as unchanged when its path, size, device, inode, modification time and change
time (nanoseconds) are all what they were when it was read. The change time is set by the
system on every write, rename or time change and cannot be set back, so a file rewritten
with the same size and its old modification time restored still counts as changed. A file
changed less than RACY_NS before the publish began is not recorded: a second write within
the timestamps' granularity could leave all of them as they were.

    KVPUBCACHE 1 LF
    <sha256> <size> <dev> <ino> <mtime_ns> <ctime_ns> <absolute path> LF   (one a file)
"""
import os
import re

HEAD = b"KVPUBCACHE 1\n"
NAME = ".publish-cache"
# Wider than any file system's timestamp step (FAT's is 2 s).
RACY_NS = 3 * 10 ** 9
DIGEST = re.compile(rb"[0-9a-f]{64}")
NUMBER = re.compile(rb"-?[0-9]{1,20}")


def cache_path(copies_dir):
    return os.path.join(copies_dir, NAME)


def identity(st):
    """What must be the same for a file to count as unchanged (size first)."""
    return (st.st_size, st.st_dev, st.st_ino, st.st_mtime_ns, st.st_ctime_ns)


def load(path, warn):
    """{absolute path (bytes): (identity, sha256)}; empty when there is none, and with one
    warning line when it cannot be read."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return {}
    except OSError as error:
        warn("cannot read the publish cache %s (%s); reading every file" % (path, error.strerror))
        return {}
    if not data.startswith(HEAD):
        warn("the publish cache %s is not one this publisher wrote; reading every file" % path)
        return {}
    entries = {}
    lines = data[len(HEAD):].split(b"\n")
    ended = lines.pop() == b""  # else the last line was cut short
    for number, line in enumerate(lines + ([] if ended else [None]), 2):
        fields = line.split(b" ", 6) if line is not None else []
        if len(fields) != 7 or not DIGEST.fullmatch(fields[0]) or not all(map(NUMBER.fullmatch, fields[1:6])) \
                or not fields[6].startswith(b"/"):
            warn("the publish cache %s is damaged at line %d; reading every file" % (path, number))
            return {}
        entries[fields[6]] = (tuple(map(int, fields[1:6])), fields[0].decode("ascii"))
    return entries


def lookup(entries, path, st):
    """The recorded digest of the file at path (str) with stat st, or None."""
    entry = entries.get(os.fsencode(path))
    return entry[1] if entry and entry[0] == identity(st) else None


def save(path, entries, read, root, started_ns, write_atomic):
    """Writes the cache: read is {absolute path (str): (identity, sha256)} of this publish
    from the folder root; entries of other folders are kept, this folder's are replaced."""
    prefix = os.fsencode(os.path.join(root, ""))
    kept = {key: value for key, value in entries.items() if not key.startswith(prefix)}
    for name, (numbers, sha256) in read.items():
        key = os.fsencode(name)
        # Too fresh to be sure of (see above); a line break cannot be written.
        if numbers[4] < started_ns - RACY_NS and b"\n" not in key:
            kept[key] = (numbers, sha256)
    lines = [HEAD] + [b"%s %d %d %d %d %d %s\n" % ((sha256.encode("ascii"),) + numbers + (key,))
                      for key, (numbers, sha256) in sorted(kept.items())]
    write_atomic(path, b"".join(lines))
