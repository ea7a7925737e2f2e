"""The releases a release folder has published, and pruning the old ones.

The publisher keeps a copy of every manifest it published in OUT/manifests/<version>
(the exact bytes, so sha256 of a copy names its signature). The web server never serves
that folder. From it the publisher knows which versions exist and what they hold, and
pruning knows what the releases it keeps still need.
"""
import contextlib
import fcntl
import hashlib
import os
import re

from manifest_reader import MAX_VERSION, ManifestError, parse_manifest

MANIFEST_NAME = "manifest"
# The release that goes live next, published ahead so that launchers fetch it early; never
# served as the manifest until 'golive' puts it there.
UPCOMING_NAME = "upcoming"
COPIES_DIR = "manifests"
BLOB_DIR = "blob"
SIG_DIR = "sig"
CHUNK_DIR = "chunks"
GROUPED_DIR = "chunks2"  # version 2 of each chunk index, under the same name
VERSION_NAME = re.compile(r"0|[1-9][0-9]{0,18}")
DIGEST_NAME = re.compile(r"[0-9a-f]{64}")
# How the publisher begins a manifest.
MANIFEST_HEAD = re.compile(rb"KVPATCH 1\nversion (0|[1-9][0-9]{0,18})\n")
# What the publisher's interrupted temporary files are called (see publish_release.open_temp).
TEMP_NAME = re.compile(r"\..+\.tmp-[0-9]+-[0-9]+")
# A release may step the version by at most this much unless told otherwise: a launcher
# refuses every release older than one it accepted, so a slip of the keyboard to
# 9223372036854775807 would leave no version for any later release. The bound still
# lets a first release be a date and time (YYYYMMDDhhmmss is 14 digits).
MAX_VERSION_JUMP = 10 ** 15


class ReleaseFolderError(Exception):
    """The release folder cannot be used as asked; nothing was changed."""


@contextlib.contextmanager
def folder_lock(out_dir):
    """Holds the release folder for one publisher or pruner at a time."""
    fd = os.open(out_dir, os.O_RDONLY)
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise ReleaseFolderError("another publish or prune is working on %s; try again when "
                                     "it has finished" % out_dir)
        yield
    finally:
        os.close(fd)


def copy_path(out_dir, version):
    return os.path.join(out_dir, COPIES_DIR, str(version))


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def copied_versions(out_dir):
    """The versions that have a manifest copy, highest first."""
    try:
        names = os.listdir(os.path.join(out_dir, COPIES_DIR))
    except FileNotFoundError:
        return []
    versions = [int(name) for name in names if VERSION_NAME.fullmatch(name)]
    return sorted((v for v in versions if v < 1 << 63), reverse=True)


def served_manifest(out_dir, name=MANIFEST_NAME):
    """(version, bytes) of OUT/manifest (or OUT/upcoming), or None when there is none the
    launcher would take."""
    data = read_bytes(os.path.join(out_dir, name))
    if data is None:
        return None
    # The same bytes as the copy of its version were published from here, so the launcher
    # takes them: a large manifest is not parsed again for each publish.
    head = MANIFEST_HEAD.match(data)
    if head and int(head[1]) <= MAX_VERSION and read_bytes(copy_path(out_dir, int(head[1]))) == data:
        return int(head[1]), data
    try:
        return parse_manifest(data).version, data
    except ManifestError:
        return None


def unrecorded_served(out_dir, served=None):
    """(version, bytes) of the served manifest when it has no copy yet (a folder published
    before copies were kept), else None. served: served_manifest() when it was read already."""
    served = served or served_manifest(out_dir)
    if served and read_bytes(copy_path(out_dir, served[0])) is None:
        return served
    return None


def lower_version_warning(version, highest):
    return ("version %d is lower than the published version %d: launchers that accepted %d refuse it "
            "(to roll back, publish the old content with a higher version)" % (version, highest, highest))


def version_refusal(out_dir, version, manifest, allow_jump=False, warn=None, served=None):
    """Why version must not be published with these manifest bytes, or None. served:
    served_manifest() when it was read already."""
    served = served or served_manifest(out_dir)
    versions = copied_versions(out_dir) + ([served[0]] if served else [])
    earlier = [read_bytes(copy_path(out_dir, version))]
    if served and served[0] == version:
        earlier.append(served[1])
    if any(data is not None and data != manifest for data in earlier):
        return ("version %d was already published with other content, and launchers that installed "
                "it refuse a second version %d: publish this content as version %d or higher"
                % (version, version, max(versions) + 1))
    highest = max(versions, default=None)
    if highest is not None and version < highest and warn:
        warn(lower_version_warning(version, highest))
    base = max(highest or 0, 0)
    if version - base > MAX_VERSION_JUMP and not allow_jump:
        where = ("the highest published version %d" % highest) if highest is not None else "0"
        return ("version %d is more than %d above %s: launchers that accept it refuse every later "
                "release below it (pass --allow-version-jump if that is meant)"
                % (version, MAX_VERSION_JUMP, where))
    return None
