"""Reading client files for a release through the native helper tools/kvchunk (built by the
native preset as build/native/bin/kvchunk): each file read once on every core, its SHA-256,
its copy into the release folder and its chunk index, cut by the launcher's own chunker
(src/formats/content_chunks.cpp), so the launcher finds which chunks of a new file it
already holds and fetches only the rest.

The index, chunks/<sha256 of the file>: one text line, then fixed-size binary entries
    KVCHUNKS 1 <sha256> <size> <count> <min> <avg> <max> LF
    count x (offset: 8 bytes, length: 4 bytes, little-endian; first 16 bytes of the
             chunk's SHA-256)
and its version 2, chunks2/<sha256 of the file>, the same chunks in groups (README, "Chunk
indexes"; src/formats/chunk_groups.h):
    KVCHUNKS 2 <sha256> <size> <chunks> <groups> <min> <avg> <max> LF
    groups x (offset: 8 bytes, length: 4, chunks: 4; first 16 bytes of the SHA-256 of its list)
    each group's list: chunks x (length: 4 bytes; first 16 bytes of the chunk's SHA-256)
"""

import collections
import fcntl
import os
import struct
import subprocess

CHUNK_MIN = 1024
CHUNK_AVG = 8192
CHUNK_MAX = 32768
ENTRY = struct.Struct("<QI16s")
GROUP = struct.Struct("<QII16s")
LIST_ENTRY = struct.Struct("<I16s")
# Files below this size are fetched whole: an index would save a few requests at most.
INDEX_THRESHOLD = 1 << 20
TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ANSWER_ROOM = 1 << 20
BUILD_COMMAND = "cmake --preset native && cmake --build --preset native --target kvchunk"

# What the helper read of one file: the content's digest and size, the file's identity and
# times as it was opened, and its temporary copy and index (None when not written).
Read = collections.namedtuple("Read", "sha256 size dev ino mtime_ns ctime_ns copy index index2")


class ChunkerError(Exception):
    """The helper is missing or a file could not be read; the text says which and why."""


def chunker():
    """The helper's path: $KV_CHUNKER, or the native build's."""
    path = os.environ.get("KV_CHUNKER") or os.path.join(TOP, "build", "native", "bin", "kvchunk")
    if not os.access(path, os.X_OK):
        raise ChunkerError("the publisher's chunker %s is not built; build it in %s with '%s' "
                           "(scripts/demo and scripts/test do)" % (path, TOP, BUILD_COMMAND))
    return path


def file_index(path, sizes=None, grouped=False):
    """The chunk index of a file, as the publisher writes it (sizes: other chunk sizes as
    (min, avg, max), for the benchmark that compares them; grouped: its version 2)."""
    args = [chunker(), "index", path]
    if sizes:
        args[2:2] = ["--sizes", ",".join(map(str, sizes))]
    if grouped:
        args[2:2] = ["--grouped"]
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise ChunkerError(done.stderr.decode("utf-8", "replace").strip() or "kvchunk failed")
    return done.stdout


def index_entries(data):
    """[(offset, length, first 16 bytes of SHA-256)] of an index's bytes."""
    head, _, body = data.partition(b"\n")
    count = int(head.split()[4])
    return [ENTRY.unpack_from(body, i * ENTRY.size) for i in range(count)]


def file_chunks(path):
    """[(offset, length, first 16 bytes of SHA-256)] of each chunk of the file, and the
    whole file's SHA-256 (hex)."""
    data = file_index(path)
    return index_entries(data), data.split(b" ", 3)[2].decode("ascii")


def index_bytes(digest, size, chunks):
    """The index file of content with this digest and size cut into chunks (as file_chunks
    gives them)."""
    head = "KVCHUNKS 1 %s %d %d %d %d %d\n" % (digest, size, len(chunks), CHUNK_MIN, CHUNK_AVG, CHUNK_MAX)
    return head.encode("ascii") + b"".join(ENTRY.pack(*chunk) for chunk in chunks)


def index_is_current(path, digest, size, version=1):
    """Whether path holds an index (of this version) of this content made with these chunk sizes."""
    try:
        with open(path, "rb") as f:
            head = f.readline(256)
            length = os.fstat(f.fileno()).st_size
    except OSError:
        return False
    fields = head.split()
    counts = 1 if version == 1 else 2
    if len(fields) != 7 + counts or fields[:2] != [b"KVCHUNKS", b"%d" % version]:
        return False
    want = [digest.encode("ascii"), b"%d" % size] + [None] * counts + [b"%d" % CHUNK_MIN, b"%d" % CHUNK_AVG,
                                                                         b"%d" % CHUNK_MAX]
    if any(w is not None and w != got for w, got in zip(want, fields[2:])):
        return False
    if not all(field.isdigit() for field in fields[4:4 + counts]):
        return False
    if version == 1:
        return length == len(head) + int(fields[4]) * ENTRY.size
    return length == len(head) + int(fields[5]) * GROUP.size + int(fields[4]) * LIST_ENTRY.size


def read_files(jobs, temp_dir, on_progress, on_read, threads=None, meanwhile=None):
    """Reads every (path, copy) of jobs, largest first being the caller's order, on every
    core. copy: also copy the file into a temporary file in temp_dir, unless temp_dir already
    holds a file named by its digest with its size (copy 'always': copy in any case). Files of
    INDEX_THRESHOLD bytes or more get their index and its version 2 in temporary files there too.
    on_progress(job number, bytes read of it) now and then, on_read(job number, Read) as each
    is done; the copies and indexes are flushed to the disk only once every file is read, so
    they are final when this returns. threads: files read at once, and the most threads the
    helper computes on at once (default one a core). meanwhile() is called while the helper
    reads, before any answer is taken. Raises ChunkerError after the helper stopped, when a
    file failed."""
    lines = []
    for number, (path, copy) in enumerate(jobs):
        flags = {False: "i", True: "cki", "always": "ci"}[copy]
        lines.append(b"%d %s %s\n" % (number, flags.encode("ascii"), os.fsencode(path)))
    with subprocess.Popen([chunker(), "publish", "--temp-dir", temp_dir, "--index-min", str(INDEX_THRESHOLD),
                           "--jobs", str(threads or os.cpu_count() or 1)],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as helper:
        try:
            failure = _answers(helper, b"".join(lines), temp_dir, on_progress, on_read, meanwhile)
        except BaseException:
            # Interrupted (Ctrl-C, or on_read failed): the helper's files not yet handed over
            # would stay in temp_dir, which the release is served from.
            helper.kill()
            helper.wait()
            for name in os.listdir(temp_dir):
                if name.startswith(".") and (".tmp-%d-" % helper.pid) in name:
                    os.unlink(os.path.join(temp_dir, name))
            raise
        errors = helper.stderr.read().decode("utf-8", "replace").strip()
    if helper.returncode != 0 or failure:
        raise ChunkerError(failure or errors or "the chunker ended with code %d" % helper.returncode)


def _answers(helper, job_lines, temp_dir, on_progress, on_read, meanwhile):
    """Hands the helper its jobs and reads its answers; the first error's text, or None."""
    try:  # room for the answers of a few thousand files while meanwhile() runs
        fcntl.fcntl(helper.stdout.fileno(), getattr(fcntl, "F_SETPIPE_SZ", 1031), ANSWER_ROOM)
    except OSError:
        pass
    # The helper reads every job before it starts, so the whole list goes in first.
    helper.stdin.write(job_lines)
    helper.stdin.close()
    if meanwhile:
        meanwhile()
    failure = None
    for raw in helper.stdout:
        number, kind, rest = raw.rstrip(b"\n").decode("utf-8", "surrogateescape").split(" ", 2)
        if kind == "progress":
            on_progress(int(number), int(rest))
        elif kind == "done":
            fields = rest.split(" ")
            numbers = [int(field) for field in fields[1:6]]
            paths = [None if name == "-" else os.path.join(temp_dir, name) for name in fields[6:9]]
            on_read(int(number), Read(fields[0], *numbers, *paths))
        else:
            failure = failure or rest
    return failure
