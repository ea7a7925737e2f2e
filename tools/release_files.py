"""The client's files in a release: which of them must be read (the publish cache says which
are unchanged since the last publish), reading the rest on every core (release_chunks), and
moving their copies and chunk indexes into OUT/blob and OUT/chunks once the release may be
written. Until then everything read waits in temporary files in OUT/blob."""
import hashlib
import os
import sys

import publish_cache
import release_chunks
from publish_progress import Progress
from release_history import BLOB_DIR, CHUNK_DIR, GROUPED_DIR

class FilesError(Exception):
    """A client file cannot be published as it is; nothing of it was left in OUT."""


class ClientFile:
    __slots__ = ("rel", "full", "flags", "st", "sha256", "size", "copy", "index", "index2", "read", "changed")

    def __init__(self, rel, full, flags, st):
        self.rel, self.full, self.flags, self.st = rel, full, flags, st
        self.sha256 = self.size = self.copy = self.index = self.index2 = None
        self.read = self.changed = False


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def good_blob(path, digest, size, verify):
    """Whether path holds that content: by its size, or also by its digest with verify."""
    try:
        return os.path.getsize(path) == size and (not verify or sha256_of(path) == digest)
    except OSError:
        return False


def reusable(out_dir, blob_fd, digest, size, verify):
    """Whether OUT already holds the blob of this content (in the folder open as blob_fd) and,
    for a large file, its indexes (a folder published before version 2 existed gets it by
    reading the file again)."""
    try:
        if os.stat(digest, dir_fd=blob_fd).st_size != size:
            return False
    except OSError:
        return False
    if verify and not good_blob(os.path.join(out_dir, BLOB_DIR, digest), digest, size, verify):
        return False
    return size < release_chunks.INDEX_THRESHOLD or all(
        release_chunks.index_is_current(os.path.join(out_dir, folder, digest), digest, size, version)
        for folder, version in ((CHUNK_DIR, 1), (GROUPED_DIR, 2)))


def by_cache(files, cache):
    """(files the cache's entries know unchanged, by the stat taken as the client was listed,
    with their recorded digests; the others, largest first)."""
    known, todo = [], []
    for item in files:
        digest = publish_cache.lookup(cache, item.rel, item.st)
        if digest:
            known.append((item, digest))
        else:
            todo.append(item)
    todo.sort(key=lambda item: -item.st.st_size)
    return known, todo


def not_held(known, out_dir, verify):
    """Gives each file of known its digest when OUT holds what it needs; returns the others,
    largest first."""
    missing = []
    held = {}  # (digest, size): whether OUT holds what a file of that content needs
    blob_fd = os.open(os.path.join(out_dir, BLOB_DIR), os.O_RDONLY | os.O_DIRECTORY)
    try:
        for item, digest in known:
            content = (digest, item.st.st_size)
            if content not in held:
                held[content] = reusable(out_dir, blob_fd, digest, item.st.st_size, verify)
            if held[content]:
                item.sha256, item.size = content
            else:
                missing.append(item)
    finally:
        os.close(blob_fd)
    missing.sort(key=lambda item: -item.st.st_size)
    return missing


def gather(files, out_dir, cache, verify, stream=None, jobs=None):
    """Reads what must be read of files (ClientFile, in the manifest's order); afterwards each
    has its sha256 and size, and the temporary copy and index that settle() moves into place.
    jobs: how many files are read at once (and threads hash one file's chunks), by default
    one a core. Raises FilesError, having removed what it wrote."""
    temp_dir = os.path.join(out_dir, BLOB_DIR)
    os.makedirs(temp_dir, exist_ok=True)
    known, todo = by_cache(files, cache)
    progress = Progress(stream or sys.stderr, len(todo), sum(item.st.st_size for item in todo), len(known))
    total = [0]

    def read_batch(batch, meanwhile=None):
        done = [0] * len(batch)

        def advance(number, count):
            total[0] += count - done[number]
            done[number] = count
            progress.update(total[0])

        def read(number, result):
            item = batch[number]
            item.copy, item.index, item.index2, item.read = result.copy, result.index, result.index2, True
            item.sha256, item.size = result.sha256, result.size
            item.changed = result[1:6] != publish_cache.identity(item.st)
            progress.done_files += 1
            advance(number, result.size)

        if batch:
            release_chunks.read_files([(item.full, "always" if verify else True) for item in batch], temp_dir,
                                      advance, read, jobs, meanwhile)
        elif meanwhile:
            meanwhile()

    try:
        # The blobs of the files the cache knows are looked for while the helper reads the others.
        missing = []
        read_batch(todo, lambda: missing.extend(not_held(known, out_dir, verify)))
        if missing:
            progress.add(len(missing), sum(item.st.st_size for item in missing))
            read_batch(missing)
        changed = [item for item in todo + missing if item.changed]
        if changed:
            raise FilesError("%s changed while it was being published; try again" % changed[0].full)
    except BaseException as error:  # an interrupted publish leaves no temporary file either
        discard(files)
        if isinstance(error, (release_chunks.ChunkerError, FilesError)):
            raise FilesError(str(error))
        raise
    finally:
        progress.end()


def place(item, out_dir, blob_fd, verify):
    """Moves the item's copy (in the blob folder, open as blob_fd) and indexes into place
    unless good ones are there; whether its copy became the blob. Without verify the helper
    kept the copy only when it found no blob of that size."""
    final = os.path.join(out_dir, BLOB_DIR, item.sha256)
    moved = bool(item.copy) and not (verify and good_blob(final, item.sha256, item.size, verify))
    if moved:
        os.replace(os.path.basename(item.copy), item.sha256, src_dir_fd=blob_fd, dst_dir_fd=blob_fd)
        item.copy = None
    for folder, version, attr in ((CHUNK_DIR, 1, "index"), (GROUPED_DIR, 2, "index2")):
        temp = getattr(item, attr)
        folder = os.path.join(out_dir, folder)
        if temp and not release_chunks.index_is_current(os.path.join(folder, item.sha256), item.sha256, item.size,
                                                        version):
            os.makedirs(folder, exist_ok=True)
            os.replace(temp, os.path.join(folder, item.sha256))
            setattr(item, attr, None)
    return moved


def settle(out_dir, files, verify):
    """Moves each content's copy and index into place unless a good one is there; returns
    the summary counts."""
    summary = {"files": 0, "bytes": 0, "new_blobs": 0, "new_bytes": 0, "reused_blobs": 0,
               "read_files": 0, "read_bytes": 0}
    settled = set()
    blob_fd = os.open(os.path.join(out_dir, BLOB_DIR), os.O_RDONLY | os.O_DIRECTORY)
    try:
        for item in files:
            if item.sha256 not in settled:
                settled.add(item.sha256)
                # What the cache vouched for has nothing to move.
                if item.read and place(item, out_dir, blob_fd, verify):
                    summary["new_blobs"] += 1
                    summary["new_bytes"] += item.size
                else:
                    summary["reused_blobs"] += 1
            summary["files"] += 1
            summary["bytes"] += item.size
            summary["read_files"] += item.read
            summary["read_bytes"] += item.size if item.read else 0
    finally:
        os.close(blob_fd)
    discard(files)
    return summary


def discard(files):
    """Removes the temporary files not moved into place."""
    for item in files:
        for temp in (item.copy, item.index, item.index2):
            if temp:
                try:
                    os.unlink(temp)
                except FileNotFoundError:
                    pass
        item.copy = item.index = item.index2 = None


def cache_entries(files):
    """{path in the client folder: (identity, sha256)} of every file, for the publish cache."""
    return {item.rel: (publish_cache.identity(item.st), item.sha256) for item in files}
