"""Upcoming releases: a release published ahead under OUT/upcoming, which launchers fetch
into a staging area of their own while the served manifest stays as it is, and 'golive',
which makes it the served manifest.

golive puts the manifest in place last, after it has checked that everything it names is
in the folder (every blob at its size, the chunk index of every file of 1 MiB or more, its
signature, the standard forms its KVStd.idx names), so no launcher ever sees a manifest whose files are missing; then the upcoming
name goes.
"""
import hashlib
import os

import release_bundles
import release_history as history
from manifest_reader import ManifestError, parse_manifest
from release_chunks import INDEX_THRESHOLD
from release_indexes import ReleaseIndexError, standard_forms, std_index_blobs


def upcoming_refusal(out_dir, version):
    """Why version cannot be published as the upcoming release, or None: launchers stage only
    a release above the one they have, so it must be above the served manifest."""
    served = history.served_manifest(out_dir)
    if served and version <= served[0]:
        return ("an upcoming release must have a version above the served manifest's %d; "
                "version %d would never be fetched ahead" % (served[0], version))
    return None


def superseded_upcoming(out_dir, version):
    """The upcoming release's version when a live publish of version leaves it behind
    (launchers refuse an upcoming release not above what they installed), else None."""
    upcoming = history.served_manifest(out_dir, history.UPCOMING_NAME)
    if upcoming and upcoming[0] <= version:
        return upcoming[0]
    return None


def missing_files(out_dir, manifest, manifest_bytes):
    """The paths (relative to out_dir) a launcher would fetch for this release and cannot."""
    missing = []
    sig = os.path.join(history.SIG_DIR, hashlib.sha256(manifest_bytes).hexdigest())
    if not os.path.isfile(os.path.join(out_dir, sig)):
        missing.append(sig)
    seen = set()
    for entry in manifest.files:
        if entry.sha256 in seen:
            continue
        seen.add(entry.sha256)
        blob = os.path.join(history.BLOB_DIR, entry.sha256)
        try:
            size = os.stat(os.path.join(out_dir, blob)).st_size
        except OSError:
            size = None
        if size != entry.size:
            missing.append(blob)
        index = os.path.join(history.CHUNK_DIR, entry.sha256)
        if entry.size >= INDEX_THRESHOLD and not os.path.isfile(os.path.join(out_dir, index)):
            missing.append(index)
    return missing + missing_standard_forms(out_dir, manifest) + release_bundles.missing_bundles(out_dir, manifest.version)


def missing_standard_forms(out_dir, manifest):
    """The standard forms the release's KVStd.idx names that are not in blob/ at their size
    (players who chose them fetch them though no manifest names them); the index itself
    when it cannot be read as the launcher reads it."""
    missing = []
    for rel, _entry, data in std_index_blobs(out_dir, manifest, history.BLOB_DIR, history.read_bytes):
        try:
            forms = standard_forms(data) if data is not None else []
        except ReleaseIndexError:
            missing.append(rel)
            continue
        for digest, size, _path in forms:
            blob = os.path.join(history.BLOB_DIR, digest)
            try:
                present = os.stat(os.path.join(out_dir, blob)).st_size == size
            except OSError:
                present = False
            if not present:
                missing.append(blob)
    return missing


def golive(out_dir, write_atomic, fsync_dir, say=print):
    """Makes OUT/upcoming the served manifest; ReleaseFolderError, changing nothing, when
    there is none, it is not a manifest the launcher takes, something it names is missing,
    or a release of its version or above went live meanwhile."""
    if not os.path.isdir(out_dir):
        raise history.ReleaseFolderError("no release folder at %s" % out_dir)
    with history.folder_lock(out_dir):
        path = os.path.join(out_dir, history.UPCOMING_NAME)
        data = history.read_bytes(path)
        if data is None:
            raise history.ReleaseFolderError("no upcoming release in %s: publish one with --upcoming" % out_dir)
        try:
            manifest = parse_manifest(data)
        except ManifestError as error:
            raise history.ReleaseFolderError("%s is not a manifest the launcher takes (%s); nothing was changed"
                                             % (path, error))
        refusal = upcoming_refusal(out_dir, manifest.version)
        if refusal:
            raise history.ReleaseFolderError("%s; nothing was changed" % refusal)
        missing = missing_files(out_dir, manifest, data)
        if missing:
            raise history.ReleaseFolderError(
                "the upcoming version %d names %d file%s not in %s (%s%s); nothing was changed"
                % (manifest.version, len(missing), "" if len(missing) == 1 else "s", out_dir,
                   ", ".join(missing[:5]), ", ..." if len(missing) > 5 else ""))
        write_atomic(os.path.join(out_dir, history.MANIFEST_NAME), data)
        fsync_dir(out_dir)
        os.unlink(path)
        fsync_dir(out_dir)
    say("version %d is live in %s" % (manifest.version, out_dir))
    return manifest.version


def drop_upcoming(out_dir, fsync_dir):
    """Removes OUT/upcoming (its blobs stay, like any old release's)."""
    try:
        os.unlink(os.path.join(out_dir, history.UPCOMING_NAME))
    except FileNotFoundError:
        return
    fsync_dir(out_dir)
