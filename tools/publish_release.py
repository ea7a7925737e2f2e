#!/usr/bin/env python3
"""Publishes a client folder as a release of static files that any web server can serve as
the patch server: OUT/manifest, OUT/blob/<sha256> for every file and OUT/sig/<sha256 of the
manifest>, the manifest's signature by the operator's release key.

Blobs are written first, each through a temporary file and a rename, then the signature
and a copy of the manifest in OUT/manifests/<version> (never served), and the manifest
last, the same way, so a server that serves OUT while this runs never offers a manifest
whose blobs or signature are missing. Blobs and signatures already present are kept; old
ones go only when asked to prune (release_prune.py). The files are read on every core by
the native helper kvchunk (release_chunks.py), and not at all when the publish cache knows
them unchanged since the last publish from the same folder (publish_cache.py).
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import time

import publish_cache
import release_bundles
import release_files
import release_golive
import release_history
from release_history import BLOB_DIR, MANIFEST_NAME, SIG_DIR
import release_prune
from manifest_reader import LABEL, MAX_VERSION

# The DER SubjectPublicKeyInfo of a P-256 key starts so; X and Y follow.
P256_PUBLIC_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d03010703420004")

RESERVED = ("con", "prn", "aux", "nul", "com1", "com2", "com3", "com4", "com5", "com6", "com7",
            "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
            "conin$", "conout$")
FORBIDDEN = b'\\:*?"<>|'
# The bytes a path may hold anywhere: printable ASCII but the forbidden ones.
PLAIN = bytes(byte for byte in range(32, 127) if byte not in FORBIDDEN)

USAGE_EPILOG = """\
rules file:
  One rule a line: a flags word, blanks, a glob. Empty lines and lines starting with '#'
  are ignored. The glob is matched against the whole path relative to the client folder,
  with '/' separators and without regard to ASCII letter case (the launcher treats paths
  that way): '*' matches within one folder name, '**' across folders ('Save/**',
  '**/*.cfg'), '?' one character. The first rule that matches a file gives it its flags;
  a file that no rule matches gets --default-flags. Flags the launcher acts on:
    k   keep the player's copy: an existing local file is never compared or overwritten
    L   the launcher's own executable (it replaces itself when this entry changes)
  Example:
    k   Ini/KVGraphics.ini
    k   UserData/**
    L   KVLauncher.exe

file names:
  Every path must be one the launcher accepts, or it refuses the whole manifest: printable
  ASCII only, at most 240 bytes, none of \\ : * ? " < > |, no '..', no name ending in '.'
  or a blank, no device names (con, nul, com1, lpt1, ...). Two names that differ only in
  letter case are refused too, and so are the launcher's own working files: KVRes.idx,
  Ini/KVLauncher.cache and Ini/KVLauncher.release (and their ".tmp"), Ini/KVLauncher.swept, anything in Ini/KVStage, KVRes*.pak at the top, Log/KVLauncher.log and
  its ".1", the launcher's ".new" and ".old", and any name ending in .kvdl, .kvpart,
  .kvctl or .kvctl.tmp. The publisher stops with an error naming the file.

serving:
  Serve OUT at the root of a plain HTTP server: GET /manifest, GET /blob/<sha256> (with
  Range requests), GET /sig/<sha256> and HEAD /. tools/nginx/kvpatch.conf.in is a
  configuration for nginx.

signing:
  The launcher uses a manifest only with a good signature by the release key it was built
  for, and never one with a lower version than it accepted before. --sign-key names that
  key's private half (PEM, ECDSA P-256, made with
  'openssl ecparam -genkey -name prime256v1 -noout -out release.pem'). Keep it off the
  server. To go back to older content, publish it again with a new, higher version.

versions:
  OUT/manifests/<version> keeps a copy of every manifest published into OUT. A version
  published before with other content is refused (launchers that installed it would refuse
  the second one); publish it as a higher version. So is a version more than %d
  above the highest published (or above 0 for the first): a launcher that accepted it
  would refuse every later release below it, and 9223372036854775807 leaves none.
  --allow-version-jump publishes it anyway.

reading:
  Files are read on every core by the native helper build/native/bin/kvchunk (built by
  scripts/demo and scripts/test, or 'cmake --preset native && cmake --build --preset native
  --target kvchunk'; $KV_CHUNKER names another). OUT/manifests/.publish-cache records each
  file's digest with its size, device, inode, modification and change times; a file whose
  values are all the same at the next publish from that folder is not read again. A file
  changed in the last seconds before a publish is not recorded. --no-cache reads every file
  (and writes the cache anew). On a terminal a progress line shows the files and bytes read.

pruning:
  --prune-keep N, or 'publish_release.py prune OUT --prune-keep N [--dry-run]', removes
  every blob, signature, chunk index and manifest copy that neither the N highest versions
  in OUT/manifests nor OUT/manifest name. Players older than the kept releases still
  update: the launcher needs only what the served manifest names. --dry-run lists what
  would go and how many bytes.

upcoming releases:
  --upcoming publishes the release as usual (blobs, chunk indexes, signature, the copy in
  OUT/manifests) but its manifest as OUT/upcoming, never as OUT/manifest: launchers run
  with /predownload fetch it ahead into a staging area while the served release stays
  playable. Its version must be above the served manifest's; a newer upcoming release
  replaces the older one. 'publish_release.py golive OUT' makes it the served manifest,
  put in place only after everything it names is found in OUT. A live publish that is not
  below the upcoming release removes it. prune keeps what it names; check checks it too.

checking:
  'publish_release.py check http://host[:port] --public-key release-public.pem' fetches
  the manifest and its signature as the launcher does, checks the signature, asks for
  every blob (HEAD; --full fetches and hashes them) and every chunk index a large file may
  have, and prints each problem and a summary; the exit code is 0 only when all is well.

example:
  publish_release.py client/ release/ --version 42 --client-version 1.0.42 \\
      --label v1.0.42 --rules release.rules --sign-key ~/keys/release.pem
""" % release_history.MAX_VERSION_JUMP


class PublishError(Exception):
    """A release that must not be written; the message names the file and the rule."""


# Paths plainly safe, as most of a client's are: names of letters, digits, '_' and '-', with
# '.' and blanks inside them, no '..' and no device name. Any other path gets the closer look.
PLAIN_NAME = rb"(?!(?:con|prn|aux|nul|com[1-9]|lpt[1-9]) *(?:\.|/|\Z))[0-9A-Za-z_-](?:[0-9A-Za-z_. -]*[0-9A-Za-z_-])?"
PLAINLY_SAFE = re.compile(rb"(?!.*\.\.)%s(?:/%s)*" % (PLAIN_NAME, PLAIN_NAME), re.IGNORECASE)


def unsafe_reason(path):
    """Why the launcher would refuse this manifest path (bytes or str), or None if it is safe."""
    if isinstance(path, str):
        path = os.fsencode(path)
    if len(path) <= 240 and PLAINLY_SAFE.fullmatch(path):
        return None
    return closer_look(path)


def closer_look(path):
    """unsafe_reason() of any path (bytes)."""
    if not 1 <= len(path) <= 240:
        return "empty" if not path else "longer than 240 bytes"
    if path.startswith(b"/"):
        return "starts with '/'"
    if b".." in path:
        return "contains '..'"
    odd = path.translate(None, PLAIN)  # only a path holding some needs the closer look
    for byte in path if odd else b"":
        if byte == 0x2F:
            continue
        if byte < 32 or byte > 126:
            return "contains a byte outside printable ASCII (0x%02x)" % byte
        if byte in FORBIDDEN:
            return "contains '%c'" % byte
    for part in path.split(b"/"):
        if not part:
            return "has an empty folder name"
        if part == b".":
            return "has a '.' folder"
        if part.endswith(b".") or part.endswith(b" "):
            return "has a name ending in '.' or a blank"
        stem = part.split(b".", 1)[0].lower().rstrip(b" ")
        if stem.decode("ascii") in RESERVED:
            return "uses the device name '%s'" % stem.decode("ascii")
    return None


# The files the launcher keeps in the game folder for itself, as lower-case paths; a
# release file of one of these names would be overwritten, deleted or taken for the
# launcher's own state, so the launcher refuses the whole manifest.
WORKING_FILES = ("kvres.idx", "kvres.idx.tmp", "ini/kvlauncher.cache", "ini/kvlauncher.cache.tmp",
                 "ini/kvlauncher.release", "ini/kvlauncher.release.tmp", "ini/kvlauncher.swept",
                 "log/kvlauncher.log", "log/kvlauncher.log.1", "kvlauncher.exe.new",
                 "kvlauncher.exe.old")
WORKING_SUFFIXES = (".kvdl", ".kvpart", ".kvctl", ".kvctl.tmp")
STAGING_FOLDER = "ini/kvstage"  # where the launcher keeps what it fetched of an upcoming release


# Every path working_file_reason() could refuse begins or ends so; most paths are spared the rest.
MAYBE_WORKING = re.compile("|".join([re.escape(name) for name in WORKING_FILES + (STAGING_FOLDER, "kvres")] +
                                    [".*(?:%s)\\Z" % "|".join(map(re.escape, WORKING_SUFFIXES + (".new", ".old")))]),
                           re.IGNORECASE | re.ASCII | re.DOTALL)


def working_file_reason(path, launchers=()):
    """Why this path (str) names one of the launcher's working files, or None. launchers
    are the paths flagged 'L', whose ".new" and ".old" the launcher also uses."""
    if not MAYBE_WORKING.match(path):
        return None
    key = path.lower()
    if key in WORKING_FILES or key in [l.lower() + suffix for l in launchers for suffix in (".new", ".old")]:
        return "it is the name of one of the launcher's working files"
    if key.endswith(WORKING_SUFFIXES):
        return "it ends like the launcher's temporary files (%s)" % ", ".join(WORKING_SUFFIXES)
    if key == STAGING_FOLDER or key.startswith(STAGING_FOLDER + "/"):
        return "it lies in the launcher's pre-download folder (Ini/KVStage)"
    if "/" not in key and key.startswith("kvres") and key.endswith(".pak"):
        return "it is named like the launcher's resource packs (KVRes*.pak)"
    return None


def is_safe_relative_path(path):
    return unsafe_reason(path) is None


def shown(path):
    """A path for an error line: undecodable and non-ASCII bytes escaped."""
    raw = path if isinstance(path, bytes) else os.fsencode(path)
    return raw.decode("ascii", "backslashreplace")


def glob_to_regex(pattern):
    out = []
    i = 0
    while i < len(pattern):
        if pattern.startswith("**/", i):
            out.append("(?:.*/)?")
            i += 3
        elif pattern.startswith("**", i):
            out.append(".*")
            i += 2
        elif pattern[i] == "*":
            out.append("[^/]*")
            i += 1
        elif pattern[i] == "?":
            out.append("[^/]")
            i += 1
        else:
            out.append(re.escape(pattern[i]))
            i += 1
    return re.compile("^" + "".join(out) + "$", re.IGNORECASE | re.ASCII | re.DOTALL)


def check_flags(flags, where):
    if not flags or any(not 33 <= ord(c) <= 126 for c in flags):
        raise PublishError("%s: a flags word is one or more printable ASCII characters "
                           "without blanks, not %r" % (where, flags))


class Rule:
    def __init__(self, flags, pattern, line):
        self.flags = flags
        self.pattern = pattern
        self.regex = glob_to_regex(pattern)
        self.line = line
        self.used = 0


def parse_rules(text, name="rules"):
    rules = []
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        fields = line.split(None, 1)
        if len(fields) != 2:
            raise PublishError("%s line %d: expected a flags word and a glob" % (name, number))
        check_flags(fields[0], "%s line %d" % (name, number))
        rules.append(Rule(fields[0], fields[1], number))
    return rules


def load_rules(path):
    with open(path, encoding="utf-8") as f:
        return parse_rules(f.read(), path)


def flags_for(path, rules, default):
    for rule in rules:
        if rule.regex.match(path):
            rule.used += 1
            return rule.flags
    return default


def scan_client(folder):
    """(relative path with '/', absolute path, lstat) of every file, sorted by the launcher's
    key."""
    found = []

    def walk(top, prefix):
        try:
            with os.scandir(top) as listing:
                entries = sorted(listing, key=lambda entry: entry.name)
        except OSError as error:
            raise PublishError("cannot read %s: %s" % (error.filename, error.strerror))
        folders = []
        for entry in entries:
            rel = prefix + entry.name
            if entry.is_symlink():
                raise PublishError("%s is a symbolic link; copy the file itself into the client "
                                   "folder" % shown(rel))
            if entry.is_dir(follow_symlinks=False):
                folders.append((entry.path, rel + "/"))
            elif entry.is_file(follow_symlinks=False):
                found.append((rel, entry.path, entry.stat(follow_symlinks=False)))
            else:
                raise PublishError("%s is not a regular file" % shown(rel))
        for path, rel in folders:
            walk(path, rel)

    walk(folder, "")
    seen = {}
    for rel, _, _ in found:
        reason = unsafe_reason(rel)
        if reason:
            raise PublishError("unsafe file name '%s': %s; the launcher would refuse the whole "
                               "manifest" % (shown(rel), reason))
        key = rel.lower()  # ASCII by now, so this is the launcher's key
        if key in seen:
            raise PublishError("'%s' and '%s' differ only in letter case; the launcher keeps one "
                               "file per name" % (seen[key], rel))
        seen[key] = rel
    found.sort(key=lambda item: (item[0].lower(), item[0]))
    return found


def check_working_file(rel, launchers=()):
    reason = working_file_reason(rel, launchers)
    if reason:
        raise PublishError("refused file name '%s': %s; the launcher would refuse the whole "
                           "manifest" % (rel, reason))


def fsync_dir(path):
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def open_temp(final):
    """A new file beside final, readable by the web server's user (umask permitting)."""
    folder, name = os.path.split(final)
    for attempt in range(100):
        temp = os.path.join(folder, ".%s.tmp-%d-%d" % (name, os.getpid(), attempt))
        try:
            return temp, os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            continue
    raise PublishError("cannot create a temporary file beside %s" % final)


def write_atomic(final, data):
    temp, fd = open_temp(final)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temp, final)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def _openssl(args, data=None):
    try:
        done = subprocess.run(["openssl"] + args, input=data, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
    except OSError as error:
        raise PublishError("cannot run openssl: %s" % error)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace").strip()


def signing_key_id(key_path):
    """The key id of a P-256 private key file: the first 16 hex digits of the SHA-256 of its
    DER public key. Raises PublishError for anything else."""
    if not os.path.isfile(key_path):
        raise PublishError("no signing key at %s" % key_path)
    rc, der, err = _openssl(["pkey", "-in", key_path, "-pubout", "-outform", "DER"])
    if rc != 0:
        raise PublishError("%s is not a PEM private key: %s" % (key_path, err))
    if len(der) != 91 or not der.startswith(P256_PUBLIC_PREFIX):
        raise PublishError("%s is not an ECDSA P-256 (prime256v1) key" % key_path)
    return hashlib.sha256(der).hexdigest()[:16]


def der_to_rs(der):
    """r then s, 32 bytes each, from a DER ECDSA signature."""
    def integer(at):
        if der[at] != 0x02 or der[at + 1] > 33:
            raise ValueError("not an INTEGER")
        end = at + 2 + der[at + 1]
        value = int.from_bytes(der[at + 2:end], "big")
        if value >= 1 << 256:
            raise ValueError("too large")
        return value.to_bytes(32, "big"), end
    try:
        if der[0] != 0x30 or der[1] != len(der) - 2:
            raise ValueError("not a SEQUENCE")
        r, at = integer(2)
        s, at = integer(at)
        if at != len(der):
            raise ValueError("bytes after the signature")
    except (IndexError, ValueError) as error:
        raise PublishError("openssl gave an unexpected signature: %s" % error)
    return r + s


def sign_manifest(manifest, key_path, key_id=None):
    """The signature file of the manifest bytes: one line "KVSIG 1 <key id> <r||s hex>"
    (key_id: the key's signing_key_id() when it is known)."""
    key_id = key_id or signing_key_id(key_path)
    rc, der, err = _openssl(["dgst", "-sha256", "-sign", key_path], manifest)
    if rc != 0:
        raise PublishError("openssl could not sign with %s: %s" % (key_path, err))
    return b"KVSIG 1 %s %s\n" % (key_id.encode("ascii"), der_to_rs(der).hex().encode("ascii"))


def build_manifest(version, client_version, label, entries):
    """The manifest text: entries are (sha256, size, flags, path) in their final order."""
    lines = [b"KVPATCH 1", b"version %d" % version]
    if client_version is not None:
        lines.append(b"client_version " + client_version.encode("utf-8", "surrogateescape"))
    if label is not None:
        lines.append(b"label " + label.encode("ascii"))
    for sha256, size, flags, path in entries:
        lines.append(b"file %s %d %s %s" % (sha256.encode("ascii"), size, flags.encode("ascii"),
                                             path.encode("ascii")))
    lines.append(b"end")
    return b"\n".join(lines) + b"\n"


def check_release_values(version, client_version, label, default_flags):
    if not isinstance(version, int) or not 0 <= version <= MAX_VERSION:
        raise PublishError("the version is a whole number from 0 to %d" % MAX_VERSION)
    if client_version is not None and ("\n" in client_version or "\r" in client_version):
        raise PublishError("the client version must be one line")
    if label is not None and not LABEL.fullmatch(label.encode("utf-8", "surrogateescape")):
        raise PublishError("the label is 1 to 16 characters, each a digit, an ASCII letter, "
                           "'.', '_' or '-' (the launcher ignores any other): %r" % label)
    check_flags(default_flags, "default flags")


def check_entries(listed, rules, warn):
    """listed: (relative path, flags) of every client file."""
    for rule in rules:
        if not rule.used:
            warn("rule on line %d (%s %s) matches no file" % (rule.line, rule.flags, rule.pattern))
    launchers = [rel for rel, flags in listed if "L" in flags]
    for rel, _ in listed:
        check_working_file(rel, launchers)
    if len(launchers) > 1:
        warn("%d files are flagged 'L'; the launcher takes only the first, %s"
             % (len(launchers), launchers[0]))


def record_manifest(out_dir, version, manifest):
    """Keeps a copy of a published manifest in OUT/manifests/<version>."""
    path = release_history.copy_path(out_dir, version)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_atomic(path, manifest)
    fsync_dir(os.path.dirname(path))


def write_release(out_dir, version, files, manifest, sign_key, verify_blobs, name=MANIFEST_NAME, served=None,
                  key_id=None):
    """Blobs and indexes, then the signature and the manifest's copy, then the manifest itself
    (as OUT/upcoming when name says so). served: release_history.served_manifest() as read
    before; key_id: the signing key's."""
    summary = release_files.settle(out_dir, files, verify_blobs)
    summary.update(release_bundles.write(out_dir, version, [(f.sha256, f.size, f.rel) for f in files],
                                         write_atomic, fsync_dir))
    fsync_dir(os.path.join(out_dir, BLOB_DIR))
    fsync_dir(os.path.join(out_dir, release_history.CHUNK_DIR))
    fsync_dir(os.path.join(out_dir, release_history.GROUPED_DIR))
    if sign_key is not None:
        sig_dir = os.path.join(out_dir, SIG_DIR)
        os.makedirs(sig_dir, exist_ok=True)
        write_atomic(os.path.join(sig_dir, hashlib.sha256(manifest).hexdigest()),
                     sign_manifest(manifest, sign_key, key_id))
        fsync_dir(sig_dir)
    earlier = release_history.unrecorded_served(out_dir, served)
    if earlier:
        record_manifest(out_dir, earlier[0], earlier[1])
    record_manifest(out_dir, version, manifest)
    write_atomic(os.path.join(out_dir, name), manifest)
    fsync_dir(out_dir)
    return summary


def client_files(client_dir, rules, default_flags):
    """ClientFile of every file of the client folder, in the manifest's order."""
    files = scan_client(client_dir)
    if not files:
        raise PublishError("the client folder %s holds no files" % client_dir)
    if "\n" in os.path.realpath(client_dir):
        raise PublishError("the path of the client folder %s holds a line break" % shown(os.path.realpath(client_dir)))
    return [release_files.ClientFile(rel, full, flags_for(rel, rules, default_flags), st) for rel, full, st in files]


def save_cache(out_dir, cache, files, root, started_ns, warn):
    copies = os.path.join(out_dir, release_history.COPIES_DIR)
    path = publish_cache.cache_path(copies)
    try:
        os.makedirs(copies, exist_ok=True)
        publish_cache.save(path, cache, release_files.cache_entries(files), root, started_ns, write_atomic)
    except OSError as error:
        warn("cannot write the publish cache %s (%s): the next publish reads every file" % (path, error))


def publish(client_dir, out_dir, version, client_version=None, label=None, rules=(),
            default_flags="-", verify_blobs=False, warn=None, sign_key=None,
            allow_version_jump=False, use_cache=True, stream=None, jobs=None, upcoming=False):
    """Writes the release; returns a summary dict. Raises PublishError on a refused release.
    Without sign_key no signature is written: the launcher refuses such a release. Files
    the publish cache knows unchanged are not read unless use_cache is False; stream gets
    the progress line when it is a terminal (standard error by default); jobs files are read
    at once (default: one a core). upcoming publishes the manifest as OUT/upcoming, in place
    of an upcoming release there before, for 'golive' to make it the served one."""
    warn = warn or (lambda text: print("warning: " + text, file=sys.stderr))
    check_release_values(version, client_version, label, default_flags)
    if not os.path.isdir(client_dir):
        raise PublishError("no client folder at %s" % client_dir)
    client_real = os.path.realpath(client_dir)
    out_real = os.path.realpath(out_dir)
    if out_real == client_real or out_real.startswith(client_real + os.sep):
        raise PublishError("the release folder must lie outside the client folder")
    if sign_key is not None:
        key_real = os.path.realpath(sign_key)
        if key_real.startswith(out_real + os.sep) or key_real.startswith(client_real + os.sep):
            raise PublishError("the signing key must lie outside the release and client folders")
    key_id = signing_key_id(sign_key) if sign_key is not None else None  # a bad key writes nothing

    files = client_files(client_dir, rules, default_flags)
    check_entries([(item.rel, item.flags) for item in files], rules, warn)
    os.makedirs(out_dir, exist_ok=True)
    try:
        with release_history.folder_lock(out_dir):
            started_ns = time.time_ns()
            cache_file = publish_cache.cache_path(os.path.join(out_dir, release_history.COPIES_DIR))
            # Read without use_cache too: the entries of other client folders are kept.
            cache = publish_cache.load(cache_file, client_real, warn if use_cache else lambda text: None)
            release_files.gather(files, out_dir, cache.entries if use_cache else {}, verify_blobs, stream, jobs)
            try:
                manifest = build_manifest(version, client_version, label,
                                          [(f.sha256, f.size, f.flags, f.rel) for f in files])
                served = release_history.served_manifest(out_dir)
                refusal = release_history.version_refusal(out_dir, version, manifest, allow_version_jump, warn,
                                                          served)
                if upcoming and not refusal:
                    refusal = release_golive.upcoming_refusal(out_dir, version)
                if refusal:
                    raise PublishError(refusal)
                before = release_history.served_manifest(out_dir, release_history.UPCOMING_NAME)
                summary = write_release(out_dir, version, files, manifest, sign_key, verify_blobs,
                                        release_history.UPCOMING_NAME if upcoming else MANIFEST_NAME, served, key_id)
                summary["replaced_upcoming"] = before[0] if upcoming and before and before[1] != manifest else None
                left_behind = None if upcoming else release_golive.superseded_upcoming(out_dir, version)
                if left_behind is not None:
                    release_golive.drop_upcoming(out_dir, fsync_dir)
                    warn("the upcoming version %d is not above the version %d now served: it was removed"
                         % (left_behind, version))
            finally:
                release_files.discard(files)
            save_cache(out_dir, cache, files, client_real, started_ns, warn)
            summary["unchanged_files"] = summary["files"] - summary["read_files"]
            return summary
    except release_files.FilesError as error:
        raise PublishError(str(error))
    except release_history.ReleaseFolderError as error:
        raise PublishError(str(error))


def error_exit(error):
    print("publish_release: error: %s" % error, file=sys.stderr)
    return 1


def prune_main(argv):
    parser = argparse.ArgumentParser(
        prog="publish_release.py prune",
        description="Remove the blobs, signatures, chunk indexes and manifest copies that neither "
                    "the N highest published versions nor the served manifest name.")
    parser.add_argument("out", help="the release folder")
    parser.add_argument("--prune-keep", required=True, type=int, metavar="N",
                        help="how many of the highest published versions to keep (1 or more)")
    parser.add_argument("--dry-run", action="store_true",
                        help="list what would be removed and how many bytes; remove nothing")
    args = parser.parse_args(argv)
    try:
        release_prune.prune(args.out, args.prune_keep, args.dry_run)
    except (release_history.ReleaseFolderError, OSError) as error:
        return error_exit(error)
    return 0


def golive_main(argv):
    parser = argparse.ArgumentParser(
        prog="publish_release.py golive",
        description="Make the upcoming release (OUT/upcoming, published with --upcoming) the served "
                    "manifest, after checking that everything it names is in the folder.")
    parser.add_argument("out", help="the release folder")
    args = parser.parse_args(argv)
    try:
        release_golive.golive(args.out, write_atomic, fsync_dir)
    except (release_history.ReleaseFolderError, PublishError, OSError) as error:
        return error_exit(error)
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv[:1] == ["check"]:
        # release_check imports this module by name: let it have this copy, not a second one.
        sys.modules.setdefault("publish_release", sys.modules[__name__])
        import release_check
        return release_check.main(argv[1:])
    if argv[:1] == ["prune"]:
        return prune_main(argv[1:])
    if argv[:1] == ["golive"]:
        return golive_main(argv[1:])
    parser = argparse.ArgumentParser(
        prog="publish_release.py",
        usage="%(prog)s [options] client out\n       %(prog)s prune out --prune-keep N [--dry-run]"
              "\n       %(prog)s golive out"
              "\n       %(prog)s check URL --public-key KEY.pem [--full] [--jobs N]",
        description="Publish a client folder as a patch-server release of static files: "
                    "OUT/manifest, OUT/blob/<sha256> and the signature OUT/sig/<sha256>. "
                    "'prune' removes what old releases alone need; 'check' asks a server for "
                    "everything a launcher will fetch ('prune --help', 'check --help').",
        epilog=USAGE_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("client", help="the client folder, as the player's game folder should be")
    parser.add_argument("out", help="the release folder to write (created if missing; kept blobs "
                                    "are reused)")
    parser.add_argument("--version", required=True, type=int,
                        help="patch version number, 0 to 2^63-1, reported by the launcher")
    parser.add_argument("--client-version", help="client version text for the manifest (one line)")
    parser.add_argument("--label", help="version label shown to players: 1-16 of [0-9A-Za-z._-]")
    parser.add_argument("--rules", help="rules file assigning flags to paths by glob (see below)")
    parser.add_argument("--default-flags", default="-",
                        help="flags of files no rule matches (default '-', no flag)")
    parser.add_argument("--sign-key", required=True, metavar="KEY.pem",
                        help="the release key's private half (PEM, ECDSA P-256) to sign the "
                             "manifest with (see below)")
    parser.add_argument("--verify-blobs", action="store_true",
                        help="re-hash blobs already present instead of trusting their size")
    parser.add_argument("--no-cache", action="store_true",
                        help="read every client file, also those unchanged since the last publish "
                             "from this folder (see below)")
    parser.add_argument("--jobs", type=int, metavar="N",
                        help="files read at once, and the most threads computing at once (1 to 256; "
                             "default: one a core)")
    parser.add_argument("--allow-version-jump", action="store_true",
                        help="publish a version more than %d above the highest published one "
                             "(see below)" % release_history.MAX_VERSION_JUMP)
    parser.add_argument("--upcoming", action="store_true",
                        help="publish as the upcoming release, OUT/upcoming, that launchers fetch ahead; "
                             "'golive OUT' makes it the served manifest (see below)")
    parser.add_argument("--prune-keep", type=int, metavar="N",
                        help="after publishing, prune all but the N highest versions (see below)")
    args = parser.parse_args(argv)
    if args.jobs is not None and not 1 <= args.jobs <= 256:
        parser.error("--jobs is 1 to 256")
    try:
        rules = load_rules(args.rules) if args.rules else []
        summary = publish(args.client, args.out, args.version, args.client_version, args.label,
                          rules, args.default_flags, args.verify_blobs, sign_key=args.sign_key,
                          allow_version_jump=args.allow_version_jump, use_cache=not args.no_cache,
                          jobs=args.jobs, upcoming=args.upcoming)
        print("published %sversion %d to %s: %d files, %d bytes; %d new blobs (%d bytes), %d reused"
              % ("upcoming " if args.upcoming else "", args.version, args.out, summary["files"], summary["bytes"], summary["new_blobs"],
                 summary["new_bytes"], summary["reused_blobs"]))
        if summary["replaced_upcoming"] is not None:
            print("it replaces the upcoming version %d" % summary["replaced_upcoming"])
        print("read %d files (%d bytes); %d unchanged since the last publish, not read"
              % (summary["read_files"], summary["read_bytes"], summary["unchanged_files"]))
        if args.prune_keep is not None:
            release_prune.prune(args.out, args.prune_keep)
    except (PublishError, release_history.ReleaseFolderError, OSError) as error:
        return error_exit(error)
    return 0


if __name__ == "__main__":
    sys.exit(main())
