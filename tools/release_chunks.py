"""Chunk indexes of published files: content-defined chunks, cut exactly as the launcher
cuts older content (src/formats/content_chunks.cpp), so the launcher finds which chunks of
a new file it already holds and fetches only the rest.

The index, chunks/<sha256 of the file>: one text line, then fixed-size binary entries
    KVCHUNKS 1 <sha256> <size> <count> <min> <avg> <max> LF
    count x (offset: 8 bytes, length: 4 bytes, little-endian; first 16 bytes of the
             chunk's SHA-256)
"""

import hashlib
import os
import struct

from release_history import CHUNK_DIR

CHUNK_MIN = 1024
CHUNK_AVG = 8192
CHUNK_MAX = 32768
WINDOW = 64
ENTRY = struct.Struct("<QI16s")
# Files below this size are fetched whole: an index would save a few requests at most.
INDEX_THRESHOLD = 1 << 20
M64 = (1 << 64) - 1


def _gear():
    state = 0x4B5643484B4E4B53
    table = []
    for _ in range(256):
        state = (state + 0x9E3779B97F4A7C15) & M64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        table.append(z ^ (z >> 31))
    return table


GEAR = _gear()


def _top_bits(count):
    return (M64 << (64 - count)) & M64


def next_chunk_length(data, start, available, sizes=(CHUNK_MIN, CHUNK_AVG, CHUNK_MAX)):
    """The length of the chunk at data[start:]; available is at least the maximum chunk size
    or all that is left."""
    low, avg, high = sizes
    if available <= low:
        return available
    limit = min(available, high)
    normal = min(limit, avg)
    bits = avg.bit_length() - 1
    small, large = _top_bits(bits + 2), _top_bits(bits - 2)
    gear = GEAR
    h = 0
    for b in data[start + low - WINDOW:start + low]:
        h = ((h << 1) + gear[b]) & M64
    i = low
    for b in data[start + low:start + normal]:
        h = ((h << 1) + gear[b]) & M64
        i += 1
        if not h & small:
            return i
    for b in data[start + normal:start + limit]:
        h = ((h << 1) + gear[b]) & M64
        i += 1
        if not h & large:
            return i
    return limit


def chunk_lengths(data, sizes=(CHUNK_MIN, CHUNK_AVG, CHUNK_MAX)):
    lengths = []
    at = 0
    while at < len(data):
        length = next_chunk_length(data, at, len(data) - at, sizes)
        lengths.append(length)
        at += length
    return lengths


def file_chunks(path, sizes=(CHUNK_MIN, CHUNK_AVG, CHUNK_MAX)):
    """[(offset, length, first 16 bytes of SHA-256)] of each chunk of the file, and the
    whole file's SHA-256 (hex) as read."""
    high = sizes[2]
    whole = hashlib.sha256()
    chunks = []
    offset = 0
    buffer = b""
    with open(path, "rb") as f:
        ended = False
        while True:
            if not ended and len(buffer) < high:
                more = f.read(max(4 << 20, high))
                ended = not more
                buffer += more
            if not buffer:
                return chunks, whole.hexdigest()
            at = 0
            while len(buffer) - at >= high or (ended and at < len(buffer)):
                length = next_chunk_length(buffer, at, len(buffer) - at, sizes)
                piece = buffer[at:at + length]
                whole.update(piece)
                chunks.append((offset, length, hashlib.sha256(piece).digest()[:16]))
                offset += length
                at += length
            buffer = buffer[at:]


def index_bytes(digest, size, chunks, sizes=(CHUNK_MIN, CHUNK_AVG, CHUNK_MAX)):
    head = "KVCHUNKS 1 %s %d %d %d %d %d\n" % ((digest, size, len(chunks)) + tuple(sizes))
    return head.encode("ascii") + b"".join(ENTRY.pack(*chunk) for chunk in chunks)


def index_is_current(path, digest, size):
    """Whether path holds an index of this content made with these chunk sizes."""
    try:
        with open(path, "rb") as f:
            head = f.readline(256)
            length = os.fstat(f.fileno()).st_size
    except OSError:
        return False
    fields = head.split()
    if len(fields) != 8 or fields[:2] != [b"KVCHUNKS", b"1"]:
        return False
    want = [digest.encode("ascii"), b"%d" % size, None, b"%d" % CHUNK_MIN, b"%d" % CHUNK_AVG,
            b"%d" % CHUNK_MAX]
    if any(w is not None and w != got for w, got in zip(want, fields[2:])):
        return False
    return fields[4].isdigit() and length == len(head) + int(fields[4]) * ENTRY.size


def store_index(out_dir, source, digest, size, write_atomic):
    """Writes OUT/chunks/<digest> for a file at or above the threshold unless a current index
    is there; True if it was written. Raises ValueError when the file changed meanwhile."""
    if size < INDEX_THRESHOLD:
        return False
    chunk_dir = os.path.join(out_dir, CHUNK_DIR)
    final = os.path.join(chunk_dir, digest)
    if index_is_current(final, digest, size):
        return False
    chunks, read = file_chunks(source)
    if read != digest:
        raise ValueError("changed while it was being published; try again")
    os.makedirs(chunk_dir, exist_ok=True)
    write_atomic(final, index_bytes(digest, size, chunks))
    return True
