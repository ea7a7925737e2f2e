"""Pruning a release folder: keeps everything a launcher can fetch for the newest
published releases and the served one (their blobs, the standard forms their standard-
resources index names, the chunk indexes of all of these, their signatures and manifest
copies) and removes the rest. A player whose folder is older than every kept release still
updates: the launcher needs only what the served manifest names."""
import hashlib
import os

import release_bundles
import release_history as history
from manifest_reader import ManifestError, parse_manifest
from release_indexes import ReleaseIndexError, standard_forms, std_index_blobs


def chunk_index_name(digest):
    """The name in chunks/ and chunks2/ of the chunk index of the content with this digest."""
    return digest


def kept_releases(out_dir, keep):
    """{version: parsed manifest} and {manifest sha256} of the releases pruning keeps: the
    keep highest published versions, the served manifest and the upcoming one."""
    served = history.read_bytes(os.path.join(out_dir, history.MANIFEST_NAME))
    if served is None:
        raise history.ReleaseFolderError("no manifest in %s: nothing has been published there" % out_dir)
    releases = [("manifest", served)]
    upcoming = history.read_bytes(os.path.join(out_dir, history.UPCOMING_NAME))
    if upcoming is not None:  # launchers are fetching it ahead; golive needs all of it
        releases.append((history.UPCOMING_NAME, upcoming))
    for version in history.copied_versions(out_dir)[:keep]:
        releases.append(("%s/%d" % (history.COPIES_DIR, version),
                         history.read_bytes(history.copy_path(out_dir, version)) or b""))
    kept, signatures = {}, set()
    for name, data in releases:
        try:
            manifest = parse_manifest(data)
        except ManifestError as error:
            raise history.ReleaseFolderError("%s is not a manifest the launcher takes (%s); nothing "
                                             "was removed" % (name, error))
        kept[manifest.version] = manifest
        signatures.add(hashlib.sha256(data).hexdigest())
    return kept, signatures


def standard_digests(out_dir, version, manifest):
    """The digests of the standard forms the release's KVStd.idx names: players who chose
    them fetch them from blob/ though no manifest names them. ReleaseFolderError when the
    index is not in the folder or not one the launcher takes: what it names is not known."""
    digests = set()
    for rel, entry, data in std_index_blobs(out_dir, manifest, history.BLOB_DIR, history.read_bytes):
        try:
            if data is None:
                raise ReleaseIndexError("not in the folder")
            digests |= {digest for digest, _size, _path in standard_forms(data)}
        except ReleaseIndexError as error:
            raise history.ReleaseFolderError("%s (%s of version %d) is not a standard-resources index the "
                                             "launcher takes (%s); nothing was removed"
                                             % (rel, entry.path, version, error))
    return digests


def kept_contents(out_dir, kept):
    """Every content digest a launcher can fetch for the kept releases."""
    contents = set()
    for version, manifest in kept.items():
        contents |= manifest.digests() | standard_digests(out_dir, version, manifest)
    return contents


def doomed_files(out_dir, kept, signatures):
    """(path relative to out_dir, bytes) of every file pruning removes, in a fixed order."""
    contents = kept_contents(out_dir, kept)
    folders = [
        (history.COPIES_DIR, history.VERSION_NAME, {str(version) for version in kept}),
        (history.SIG_DIR, history.DIGEST_NAME, signatures),
        (history.CHUNK_DIR, history.DIGEST_NAME, {chunk_index_name(d) for d in contents}),
        (history.GROUPED_DIR, history.DIGEST_NAME, {chunk_index_name(d) for d in contents}),
        (history.BLOB_DIR, history.DIGEST_NAME, contents),
        (release_bundles.MAP_DIR, history.VERSION_NAME, {str(version) for version in kept}),
        (release_bundles.BUNDLE_DIR, history.DIGEST_NAME,
         set().union(*(release_bundles.map_names(out_dir, version) for version in kept))),
        ("", None, set()),  # the top: only left-over temporary files
    ]
    doomed = []
    for folder, pattern, keep_names in folders:
        try:
            names = sorted(os.listdir(os.path.join(out_dir, folder)))
        except FileNotFoundError:
            continue
        for name in names:
            ours = pattern is not None and pattern.fullmatch(name) and name not in keep_names
            if ours or history.TEMP_NAME.fullmatch(name):
                path = os.path.join(out_dir, folder, name)
                if not os.path.isdir(path):
                    doomed.append((os.path.join(folder, name), os.lstat(path).st_size))
    return doomed


def prune(out_dir, keep, dry_run=False, say=print):
    """Removes (or, dry_run, lists) what the kept releases do not name; returns
    (files, bytes). ReleaseFolderError when the folder cannot be pruned safely."""
    if keep < 1:
        raise history.ReleaseFolderError("--prune-keep is 1 or more (the served release is always kept)")
    if not os.path.isdir(out_dir):
        raise history.ReleaseFolderError("no release folder at %s" % out_dir)
    with history.folder_lock(out_dir):
        kept, signatures = kept_releases(out_dir, keep)
        doomed = doomed_files(out_dir, kept, signatures)
        verb = "would remove" if dry_run else "removed"
        for rel, size in doomed:
            if not dry_run:
                os.unlink(os.path.join(out_dir, rel))
            say("%s %s (%d bytes)" % (verb, rel, size))
    total = sum(size for _, size in doomed)
    say("prune: kept version%s %s; %s %d files, %d bytes"
        % ("s" if len(kept) > 1 else "", ", ".join(str(v) for v in sorted(kept, reverse=True)),
           verb, len(doomed), total))
    return len(doomed), total
