"""Reads the two indexes a release serves beside its manifest the way the launcher's parsers
do (src/formats/chunk_index.cpp, src/formats/std_index.cpp), for the tools that look at a
published release: the release check and pruning. Pure: no files, no network.

A chunk index, chunks/<sha256 of the file>:
    KVCHUNKS 1 <sha256> <size> <count> <min> <avg> <max> LF, then count entries of
    (offset: 8 bytes, length: 4 bytes, little-endian; first 16 bytes of the chunk's SHA-256)
The standard-resources index, the manifest's KVStd.idx: "KVSTD 1" lines, each "r" and "a"
line naming a standard form (its SHA-256 and size) that players who choose it fetch from
blob/ though no manifest names it.
"""
import re

from release_chunks import CHUNK_AVG, CHUNK_MAX, CHUNK_MIN, ENTRY

HEADER_LIMIT = 200  # the header line with its LF, at most
INDEX_CAP = 32 << 20  # the launcher fetches no larger index
# The launcher takes no index whose chunks average under a quarter of the publisher's
# average: an index it refuses must not pass the check.
CHUNK_AVERAGE_FLOOR = CHUNK_AVG // 4
MAGIC = b"KVCHUNKS 1 "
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


def _header(data):
    """(digest, size, count, min, avg, max) of the header line; ReleaseIndexError otherwise."""
    lf = data.find(b"\n", 0, HEADER_LIMIT)
    if not data.startswith(MAGIC) or lf < 0:
        raise ReleaseIndexError("not a chunk index")
    fields = data[len(MAGIC):lf].split(b" ")
    if (len(fields) != 6 or not DIGEST.fullmatch(fields[0])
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
