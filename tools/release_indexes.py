"""Reads the two indexes a release serves beside its manifest the way the launcher's parsers
do (src/formats/chunk_index.cpp, src/formats/std_index.cpp), for the tools that look at a
published release: the release check and pruning. Pure: no files, no network.

A chunk index, chunks/<sha256 of the file>:
    KVCHUNKS 1 <sha256> <size> <count> <min> <avg> <max> LF, then count entries of
    (offset: 8 bytes, length: 4 bytes, little-endian; first 16 bytes of the chunk's SHA-256)
Its version 2, chunks2/<sha256 of the file>, the same chunks in groups (src/formats/chunk_groups.h):
    KVCHUNKS 2 <sha256> <size> <chunks> <groups> <min> <avg> <max> LF, then groups entries of
    (offset: 8 bytes, length: 4, chunks: 4; first 16 bytes of the SHA-256 of its list), then
    each group's list: chunks entries of (length: 4 bytes; first 16 bytes of the chunk's SHA-256)
The standard-resources index, the manifest's KVStd.idx: "KVSTD 1" lines, each "r" and "a"
line naming a standard form (its SHA-256 and size) that players who choose it fetch from
blob/ though no manifest names it.
"""
import re

import hashlib
import os

from release_chunks import CHUNK_AVG, CHUNK_MAX, CHUNK_MIN, ENTRY, GROUP, LIST_ENTRY

HEADER_LIMIT = 200  # the header line with its LF, at most
INDEX_CAP = 32 << 20  # the launcher fetches no larger index
# The launcher takes no index whose chunks average under a quarter of the publisher's
# average: an index it refuses must not pass the check.
CHUNK_AVERAGE_FLOOR = CHUNK_AVG // 4
MAGIC = b"KVCHUNKS 1 "
MAGIC2 = b"KVCHUNKS 2 "
GROUP_MIN, GROUP_MAX = 64, 1024
# The launcher takes no top level whose groups average under this many bytes.
GROUP_AVERAGE_FLOOR = CHUNK_AVERAGE_FLOOR * 2 * GROUP_MIN
NUMBER = re.compile(rb"0|[1-9][0-9]{0,18}")  # one way to write each, as the launcher reads it
DECIMAL = re.compile(rb"[0-9]{1,19}")
DIGEST = re.compile(rb"[0-9a-f]{64}")
STD_INDEX_NAME = "kvstd.idx"  # the manifest path (compared in lower case) of the standard index


class ReleaseIndexError(Exception):
    """The index would be refused; the message is the launcher's reason."""


def chunk_count_limit(size):
    """The most chunks the launcher takes in an index of a file of this size."""
    return min(size // CHUNK_AVERAGE_FLOOR + 1, (INDEX_CAP - HEADER_LIMIT) // ENTRY.size)


def chunk_index_limit(size):
    """The most bytes an index of a file of this size may have for the launcher."""
    return HEADER_LIMIT + chunk_count_limit(size) * ENTRY.size


def _header(data, magic=MAGIC, numbers=5):
    """(digest, size, count, min, avg, max) of the header line (version 2: size, chunks,
    groups, min, avg, max); ReleaseIndexError otherwise."""
    lf = data.find(b"\n", 0, HEADER_LIMIT)
    if not data.startswith(magic) or lf < 0:
        raise ReleaseIndexError("not a chunk index" if magic == MAGIC else "not a version 2 chunk index")
    fields = data[len(magic):lf].split(b" ")
    if (len(fields) != numbers + 1 or not DIGEST.fullmatch(fields[0])
            or not all(NUMBER.fullmatch(field) for field in fields[1:])):
        raise ReleaseIndexError("a malformed header")
    return (fields[0].decode("ascii"),) + tuple(int(field) for field in fields[1:]), lf + 1


def parse_chunk_index(data, sha256, size):
    """[(offset, length, first 16 bytes of the chunk's SHA-256)] of the index of the content
    with this digest and size; ReleaseIndexError with the launcher's reason for anything it
    refuses: chunks that do not tile the file exactly in order, lengths outside the chunk sizes, a
    length or count that does not match the bytes."""
    if len(data) > chunk_index_limit(size):
        raise ReleaseIndexError("larger than a file of that size can need (at most %d bytes)"
                                % chunk_index_limit(size))
    (digest, said_size, count, low, avg, high), body = _header(data)
    if digest != sha256 or said_size != size:
        raise ReleaseIndexError("made for other content")
    if (low, avg, high) != (CHUNK_MIN, CHUNK_AVG, CHUNK_MAX):
        raise ReleaseIndexError("made with other chunk sizes")
    if size == 0 or count == 0:
        raise ReleaseIndexError("a chunk count that cannot be")
    if count > chunk_count_limit(size):
        raise ReleaseIndexError("more chunks than the file can need")
    if (len(data) - body) % ENTRY.size or (len(data) - body) // ENTRY.size != count:
        raise ReleaseIndexError("its length does not match its chunk count")
    chunks = list(ENTRY.iter_unpack(data[body:]))
    following = 0
    for number, (offset, length, _) in enumerate(chunks, 1):
        last = number == count
        if offset != following:
            raise ReleaseIndexError("chunks do not follow one another (chunk %d)" % number)
        if length == 0 or length > CHUNK_MAX or (not last and length <= CHUNK_MIN):
            raise ReleaseIndexError("a chunk length outside the chunk sizes (chunk %d)" % number)
        if length > size - following:
            raise ReleaseIndexError("chunks run past the file's end")
        if last and length != size - following:
            raise ReleaseIndexError("chunks end before the file does")
        following += length
    return chunks


def group_count_limit(size):
    """The most groups the launcher takes in a version 2 index of a file of this size."""
    return size // GROUP_AVERAGE_FLOOR + 1


def grouped_index_limit(size):
    """The most bytes a version 2 index of a file of this size can have for the launcher: its
    header, the groups' top level and a list entry per chunk it takes."""
    return (HEADER_LIMIT + group_count_limit(size) * GROUP.size +
            (size // CHUNK_AVERAGE_FLOOR + 1) * LIST_ENTRY.size)


def group_ends_after(digest, count):
    """Whether a group of count chunks ends after a chunk with this digest."""
    return count >= GROUP_MAX or (count >= GROUP_MIN and digest[15] == 0)


def groups_of(chunks):
    """[(offset, length, chunks, digest, list bytes)] of (offset, length, digest) chunks
    grouped as the publisher groups them."""
    groups, start, entries = [], 0, []
    for number, (offset, length, digest) in enumerate(chunks, 1):
        entries.append(LIST_ENTRY.pack(length, digest))
        if number == len(chunks) or group_ends_after(digest, len(entries)):
            listed = b"".join(entries)
            end = offset + length
            groups.append((start, end - start, len(entries), hashlib.sha256(listed).digest()[:16], listed))
            start, entries = end, []
    return groups


def parse_grouped_index(data, sha256, size):
    """[(offset, length, first 16 bytes of the chunk's SHA-256)] of a version 2 index of the
    content with this digest and size; ReleaseIndexError with the launcher's reason for
    anything it refuses: a malformed header or top level, groups or chunks that do not tile
    the file within their sizes, a list that does not match its group's digest."""
    (digest, said_size, count, groups, low, avg, high), body = _header(data, MAGIC2, 6)
    lf = body - 1
    if digest != sha256 or said_size != size:
        raise ReleaseIndexError("made for other content")
    if (low, avg, high) != (CHUNK_MIN, CHUNK_AVG, CHUNK_MAX):
        raise ReleaseIndexError("made with other chunk sizes")
    if size == 0 or count == 0 or groups == 0 or groups > count:
        raise ReleaseIndexError("a chunk or group count that cannot be")
    if count > size // CHUNK_AVERAGE_FLOOR + 1 or groups > group_count_limit(size):
        raise ReleaseIndexError("more chunks or groups than the file can need")
    top = lf + 1 + groups * GROUP.size
    if len(data) != top + count * LIST_ENTRY.size:
        raise ReleaseIndexError("its length does not match its chunk and group counts")
    chunks, following, listed = [], 0, top
    for number, (offset, length, members, digest) in enumerate(GROUP.iter_unpack(data[lf + 1:top]), 1):
        last_group = number == groups
        if offset != following:
            raise ReleaseIndexError("groups do not follow one another (group %d)" % number)
        if members == 0 or members > GROUP_MAX or (not last_group and members < GROUP_MIN):
            raise ReleaseIndexError("a group's chunk count outside the group sizes (group %d)" % number)
        if length > size - following or (last_group and length != size - following):
            raise ReleaseIndexError("groups do not tile the file")
        listing = data[listed:listed + members * LIST_ENTRY.size]
        if hashlib.sha256(listing).digest()[:16] != digest:
            raise ReleaseIndexError("group %d's list does not match its digest" % number)
        at = offset
        for index, (chunk_length, chunk_digest) in enumerate(LIST_ENTRY.iter_unpack(listing), 1):
            last = index == members
            if (chunk_length == 0 or chunk_length > CHUNK_MAX or (not (last and last_group) and chunk_length <= CHUNK_MIN)
                    or chunk_length > offset + length - at or (last and chunk_length != offset + length - at)):
                raise ReleaseIndexError("group %d's chunks do not tile it" % number)
            chunks.append((at, chunk_length, chunk_digest))
            at += chunk_length
        listed += len(listing)
        following += length
    if len(chunks) != count:
        raise ReleaseIndexError("its groups' chunks do not add up to its chunk count")
    return chunks


def _fields(rest, count):
    """count blank-ended fields off the front of rest, then what follows; None if too few."""
    parts = rest.split(b" ", count)
    return parts if len(parts) > count else None


def _std_line(kind, rest):
    """(sha256, size, path) of the standard form an "r" or "a" line names, None if malformed.
    Paths are not judged: an index the launcher refuses for a path only keeps more here."""
    parts = _fields(rest, 5 if kind == b"r" else 3)
    if parts is None or parts[0] not in (b"1", b"2", b"3") or not parts[-1]:
        return None
    pairs = [(parts[-3], parts[-2])] + ([(parts[1], parts[2])] if kind == b"r" else [])
    if not all(DIGEST.fullmatch(digest) and DECIMAL.fullmatch(size) for digest, size in pairs):
        return None
    return parts[-3].decode("ascii"), int(parts[-2]), parts[-1].decode("latin-1")


def standard_forms(data):
    """[(sha256, size, path)] of every standard form the index names, in its order;
    ReleaseIndexError with the launcher's reason when it refuses the index (then no player
    gets standard forms through it)."""
    lines = [line[:-1] if line.endswith(b"\r") else line for line in data.split(b"\n")]
    lines = [line for line in lines if line]
    if not lines or lines[0] != b"KVSTD 1" or lines[-1] != b"end":
        raise ReleaseIndexError("not an KVSTD 1 file, or cut off")
    forms = []
    for number, line in enumerate(lines[1:-1], 2):
        kind = line[:1]
        if line.startswith(b"group "):
            parts = _fields(line[6:], 3)
            if parts is None or parts[0] not in (b"1", b"2", b"3") or not all(
                    DECIMAL.fullmatch(size) for size in parts[1:3]):
                raise ReleaseIndexError("line %d: bad group line" % number)
        elif line[1:2] == b" " and kind in (b"r", b"a"):
            form = _std_line(kind, line[2:])
            if form is None:
                raise ReleaseIndexError("line %d: bad %s line" % (number, kind.decode()))
            forms.append(form)
    return forms


def std_index_blobs(out_dir, manifest, blob_dir, read_bytes):
    """(path in the folder, manifest entry, bytes or None when absent) of each
    standard-resources index the release names."""
    for entry in manifest.files:
        if entry.path.lower() == STD_INDEX_NAME:
            rel = os.path.join(blob_dir, entry.sha256)
            yield rel, entry, read_bytes(os.path.join(out_dir, rel))
