"""publish_release.py check: asks a patch server for a release the way the launcher will.

It fetches /manifest and /sig/<sha256 of the manifest> (no redirects, the launcher's size
limits), checks the signature with the release's public key and the manifest with the
launcher's rules, then asks for every blob (HEAD, or GET and SHA-256 with --full) and for
the chunk index a large file may have, read as the launcher reads it (with --full each
chunk's SHA-256 against the blob's bytes too). Each problem gets a line, then a summary
line; the exit code is 0 only when everything a launcher needs is there and right. An
upcoming release (/upcoming, 404 when there is none) is checked the same way after it.
"""
import argparse
import concurrent.futures
import hashlib
import http.client
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import publish_release as pub
import release_bundles
from manifest_reader import ManifestError, parse_manifest
from release_chunks import INDEX_THRESHOLD
from release_indexes import (STD_INDEX_NAME, ReleaseIndexError, chunk_index_limit, grouped_index_limit,
                             parse_chunk_index, parse_grouped_index, standard_forms)

USER_AGENT = "KVLauncher/1.0"  # what the launcher sends: a server or CDN treats both alike
TIMEOUT = 30.0
MANIFEST_LIMIT = 64 << 20
SIGNATURE_LIMIT = 4096
STD_INDEX_LIMIT = 64 << 20
READ = 1 << 20
SIGNATURE_LINE = re.compile(rb"KVSIG 1 ([0-9a-f]{16}) ([0-9a-f]{128})\n")
REDIRECTS = (301, 302, 303, 307, 308)

OK, ABSENT = "ok", "absent"
MISSING, WRONG_SIZE, WRONG_CONTENT, UNREADABLE = "missing", "wrong size", "wrong content", "unreadable"
PROBLEMS = (MISSING, WRONG_SIZE, WRONG_CONTENT, UNREADABLE)


class CheckError(Exception):
    """The release cannot be checked further; the message says why."""


class NotServed(CheckError):
    """The server answered 404 or 410."""


class Target:
    """One path a launcher may ask for, with the size and sha256 of the content it holds or
    indexes."""

    def __init__(self, path, what, size, sha256):
        self.path = path
        self.what = what
        self.size = size
        self.sha256 = sha256


def blob_targets(manifest):
    """One target per distinct content, named after the first file that has it."""
    seen = {}
    for entry in manifest.files:
        if entry.sha256 not in seen:
            seen[entry.sha256] = Target("/blob/" + entry.sha256, entry.path, entry.size, entry.sha256)
    return list(seen.values())


def standard_targets(server, manifest, say):
    """Targets of the standard forms the manifest's KVStd.idx names, which players who chose
    them fetch though the manifest does not name them (those it names already left out).
    An index that cannot be fetched leaves none: its own blob's check tells why. CheckError
    when the launcher refuses the index: nobody would get a standard form."""
    entry = next((entry for entry in manifest.files if entry.path.lower() == STD_INDEX_NAME), None)
    if entry is None:
        return []
    path = "/blob/" + entry.sha256
    try:
        data = fetch_small(server, path, STD_INDEX_LIMIT, entry.path)
    except CheckError:
        return []
    if hashlib.sha256(data).hexdigest() != entry.sha256:
        return []
    try:
        forms = standard_forms(data)
    except ReleaseIndexError as error:
        raise CheckError("%s (%s): the launcher refuses it (%s): every player gets every file in HD"
                         % (entry.path, path, error))
    named = manifest.digests()
    seen = {}
    for digest, size, rel in forms:
        if digest not in named and digest not in seen:
            seen[digest] = Target("/blob/" + digest, "standard form of %s" % rel, size, digest)
    say("%s: %d standard forms, %d of them not named by the manifest" % (entry.path, len(forms), len(seen)))
    return list(seen.values())


def index_targets(blob):
    """The chunk indexes a launcher may ask for with the blob, version 1 and 2: for each
    content of the publisher's index size or more. Without one the launcher fetches the
    whole file (or asks for version 1), so an absent index is no fault; a broken answer or
    one the launcher refuses is."""
    if blob.size < INDEX_THRESHOLD:
        return []
    return [Target(folder + blob.sha256, blob.what, blob.size, blob.sha256) for folder in ("/chunks/", "/chunks2/")]


class Server:
    """Requests to one server, one kept connection per thread."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url if "//" in url else "http://" + url)
        if parts.scheme != "http" or not parts.hostname:
            raise CheckError("%s is not an http://host[:port] address (the launcher speaks plain HTTP)" % url)
        try:
            self.port = parts.port or 80
        except ValueError:
            raise CheckError("%s has a bad port" % url)
        self.host = parts.hostname
        self.prefix = parts.path.rstrip("/")
        self.local = threading.local()

    def request(self, method, path):
        """The response (its body still to be read); a kept connection that the server
        closed meanwhile is opened again once."""
        for attempt in (0, 1):
            conn = getattr(self.local, "conn", None)
            if conn is None:
                conn = self.local.conn = http.client.HTTPConnection(self.host, self.port, timeout=TIMEOUT)
            reused = conn.sock is not None
            try:
                conn.request(method, self.prefix + path, headers={"User-Agent": USER_AGENT})
                return conn.getresponse()
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                conn.close()
                if not reused or attempt:
                    raise
            except BaseException:
                conn.close()
                raise

    def close(self):
        conn = getattr(self.local, "conn", None)
        if conn is not None:
            conn.close()


def status_problem(response):
    """(kind, text) of an answer other than 200."""
    if response.status in (404, 410):
        return MISSING, "HTTP %d" % response.status
    if response.status in REDIRECTS:
        return UNREADABLE, "HTTP %d to %s (the launcher follows no redirects)" % (
            response.status, response.getheader("Location", "?"))
    return UNREADABLE, "HTTP %d" % response.status


def fetch_small(server, path, limit, what):
    """The body of a 200 answer of at most limit bytes; CheckError otherwise."""
    try:
        response = server.request("GET", path)
        body = response.read(limit + 1)
        if len(body) > limit:
            server.close()
            raise CheckError("%s: larger than the launcher takes (%d bytes)" % (what, limit))
        if response.status != 200:
            kind, text = status_problem(response)
            raise (NotServed if kind == MISSING else CheckError)(
                "%s: %s%s" % (what, "not on the server, " if kind == MISSING else "", text))
        return body
    except (OSError, http.client.HTTPException) as error:
        raise CheckError("%s: cannot fetch %s: %s" % (what, path, error or type(error).__name__))


def public_key_id(key_path):
    """The key id (as signature files name it) of a P-256 public key in PEM."""
    rc, der, err = pub._openssl(["pkey", "-pubin", "-in", key_path, "-outform", "DER"])
    if rc != 0:
        raise CheckError("%s is not a PEM public key: %s" % (key_path, err.splitlines()[0] if err else rc))
    if len(der) != 91 or not der.startswith(pub.P256_PUBLIC_PREFIX):
        raise CheckError("%s is not an ECDSA P-256 (prime256v1) public key" % key_path)
    return hashlib.sha256(der).hexdigest()[:16]


def rs_to_der(rs):
    """A DER ECDSA signature from r then s, 32 bytes each."""
    def integer(value):
        value = value.lstrip(b"\0") or b"\0"
        if value[0] & 0x80:
            value = b"\0" + value
        return b"\x02" + bytes([len(value)]) + value
    body = integer(rs[:32]) + integer(rs[32:])
    return b"\x30" + bytes([len(body)]) + body


def signature_matches(data, rs, key_path):
    """Whether r||s is a good ECDSA P-256 signature of data's SHA-256 by the public key."""
    with tempfile.TemporaryDirectory(prefix="kvcheck-") as tmp:
        sig = os.path.join(tmp, "sig")
        with open(sig, "wb") as f:
            f.write(rs_to_der(rs))
        rc, out, err = pub._openssl(["dgst", "-sha256", "-verify", key_path, "-signature", sig], data)
    if rc == 0:
        return True
    if b"Verification failure" in out:
        return False
    raise CheckError("openssl could not check the signature: %s" % (err.splitlines()[0] if err else rc))


def launcher_path_refusal(path):
    """The launcher's complaint about a manifest path, or None."""
    if pub.unsafe_reason(path):
        return "unsafe path '%s'" % path
    if pub.working_file_reason(path):
        return "'%s' is one of the launcher's working files" % path
    return None


def load_release(server, key_path, say, name="manifest"):
    """The served manifest (or the upcoming one, by name), after its signature and the
    launcher's rules passed."""
    key_id = public_key_id(key_path)
    data = fetch_small(server, "/" + name, MANIFEST_LIMIT, name)
    try:
        manifest = parse_manifest(data, launcher_path_refusal)
    except ManifestError as error:
        raise CheckError("%s: the launcher refuses it: %s" % (name, error))
    digest = hashlib.sha256(data).hexdigest()
    try:
        signature = fetch_small(server, "/sig/" + digest, SIGNATURE_LIMIT, "signature /sig/" + digest)
    except NotServed as error:
        raise CheckError(str(error))  # only a manifest not served means "none"
    match = SIGNATURE_LINE.fullmatch(signature)
    if not match:
        raise CheckError("signature /sig/%s: malformed (not one 'KVSIG 1 <key id> <r||s>' line)" % digest)
    if match.group(1).decode() != key_id:
        raise CheckError("signature /sig/%s: made by another key (%s; the public key given is %s)"
                         % (digest, match.group(1).decode(), key_id))
    if not signature_matches(data, bytes.fromhex(match.group(2).decode()), key_path):
        raise CheckError("signature /sig/%s: does not match the manifest" % digest)
    say("%s: version %d%s, %d files, %d bytes; signature good (key %s)"
        % (name, manifest.version, " (label %s)" % manifest.label if manifest.label else "",
           len(manifest.files), sum(entry.size for entry in manifest.files), key_id))
    return manifest


class ChunkHasher:
    """Hashes a blob's bytes chunk by chunk, as they stream, against its chunk index."""

    def __init__(self, chunks):
        self.chunks = chunks
        self.at = 0  # the chunk being filled
        self.filled = 0
        self.digest = hashlib.sha256()
        self.wrong = []  # (number from 1, offset, length) of each chunk not as indexed

    def update(self, data):
        view = memoryview(data)
        while view and self.at < len(self.chunks):
            offset, length, want = self.chunks[self.at]
            take = min(length - self.filled, len(view))
            self.digest.update(view[:take])
            self.filled += take
            view = view[take:]
            if self.filled == length:
                if self.digest.digest()[:16] != want:
                    self.wrong.append((self.at + 1, offset, length))
                self.at += 1
                self.filled = 0
                self.digest = hashlib.sha256()

    def problem(self):
        """What is wrong with the index, once the whole blob went through; None if nothing."""
        if not self.wrong:
            return None
        number, offset, length = self.wrong[0]
        return "%d of %d chunks are not the blob's bytes (the first: chunk %d at offset %d, %d bytes)" % (
            len(self.wrong), len(self.chunks), number, offset, length)


class Hashers:
    """The blob's bytes to each index's hasher."""

    def __init__(self, hashers):
        self.hashers = hashers

    def update(self, data):
        for hasher in self.hashers:
            hasher.update(data)


def read_all(response, hasher=None):
    """(bytes read, sha256 hex) of a response's body, also fed to the hasher."""
    digest = hashlib.sha256()
    count = 0
    while True:
        chunk = response.read(READ)
        if not chunk:
            break
        digest.update(chunk)
        if hasher:
            hasher.update(chunk)
        count += len(chunk)
    return count, digest.hexdigest()


def judge(response, target, full, hasher=None):
    """(kind, text) of the answer for one blob."""
    if response.status != 200:
        response.read()
        return status_problem(response)
    if not full:
        length = response.getheader("Content-Length")
        response.read()
        if length is None or not length.isdigit():
            return UNREADABLE, "no Content-Length in the answer"
        if int(length) != target.size:
            return WRONG_SIZE, "%s bytes, the manifest says %d" % (length, target.size)
        return OK, ""
    count, digest = read_all(response, hasher)
    if count != target.size:
        return WRONG_SIZE, "%d bytes, the manifest says %d" % (count, target.size)
    if digest != target.sha256:
        return WRONG_CONTENT, "its SHA-256 is %s" % digest
    return OK, ""


def transfer_problem(server, error):
    """(kind, text) of a request that failed on the way; the connection is not reused."""
    server.close()
    return UNREADABLE, str(error) or type(error).__name__


def check_blob(server, target, full, hasher=None):
    try:
        return judge(server.request("GET" if full else "HEAD", target.path), target, full, hasher)
    except (OSError, http.client.HTTPException) as error:
        return transfer_problem(server, error)


def fetch_index(server, target):
    """(kind, text, chunks or None) of a chunk index, fetched and read as the launcher does."""
    try:
        response = server.request("GET", target.path)
        if response.status == 404:
            response.read()
            return ABSENT, "", None
        if response.status != 200:
            response.read()
            return status_problem(response) + (None,)
        grouped = target.path.startswith("/chunks2/")
        # The launcher fetches a version 2 index by range, a part at a time, within its bounds
        # on each; read whole here, but never past what those bounds allow.
        limit = grouped_index_limit(target.size) if grouped else chunk_index_limit(target.size)
        body = response.read(limit + 1)
        if len(body) > limit:
            server.close()  # the rest is left unread: the connection cannot be reused
            if grouped:
                raise ReleaseIndexError("larger than a file of that size can need (at most %d bytes)" % limit)
        if grouped:
            return OK, "", parse_grouped_index(body, target.sha256, target.size)
        return OK, "", parse_chunk_index(body, target.sha256, target.size)
    except ReleaseIndexError as error:
        return WRONG_CONTENT, str(error), None
    except (OSError, http.client.HTTPException) as error:
        return transfer_problem(server, error) + (None,)


def check_content(server, blob, full):
    """[(target, is blob, kind, text)] of one content: its chunk index first (when it may
    have one), so that with full the blob's bytes are checked against it as they stream."""
    indexes = [(index,) + fetch_index(server, index) for index in index_targets(blob)]
    hashers = [ChunkHasher(chunks) if full and chunks else None for _, _, _, chunks in indexes]
    blob_kind, blob_text = check_blob(server, blob, full, Hashers([h for h in hashers if h]))
    results = [(blob, True, blob_kind, blob_text)]
    for (index, index_kind, index_text, _), hasher in zip(indexes, hashers):
        if hasher and blob_kind == OK and hasher.problem():
            index_kind, index_text = WRONG_CONTENT, hasher.problem()
        results.append((index, False, index_kind, index_text))
    return results


class Progress:
    """A line that counts the checks done, rewritten in place on a terminal only."""

    def __init__(self, stream, total):
        self.stream = stream
        self.total = total
        self.live = stream.isatty()
        self.shown = 0.0

    def update(self, done, problems, force=False):
        now = time.monotonic()
        if self.live and (force or now - self.shown >= 0.2):
            self.shown = now
            self.stream.write("\r\033[Kchecked %d of %d, %d problem%s" % (done, self.total, problems,
                                                                       "" if problems == 1 else "s"))
            self.stream.flush()

    def say(self, text):
        if self.live:
            self.stream.write("\r\033[K")
        print(text, file=self.stream, flush=True)


def count_text(counts, kinds):
    return ", ".join("%d %s" % (counts[kind], kind) for kind in kinds if counts[kind])


def summary_line(version, blobs, chunks, grouped, full, which=""):
    """The last line: OK or FAILED and what was counted (which: "upcoming " for the
    upcoming release; version 2 indexes when there are any: a release published before them
    has none, and is no worse for it)."""
    bad = sum(blobs[kind] for kind in PROBLEMS)
    grouped_bad = sum(grouped[kind] for kind in PROBLEMS)
    chunk_bad = sum(chunks[kind] for kind in PROBLEMS) + grouped_bad
    index_text = "chunk indexes: %d found, %d absent" % (chunks[OK], chunks[ABSENT])
    if chunk_bad - grouped_bad:
        index_text += ", %s" % count_text(chunks, PROBLEMS)
    if grouped[OK] or grouped_bad:
        index_text += "; version 2: %d found" % grouped[OK]
        if grouped_bad:
            index_text += ", %s" % count_text(grouped, PROBLEMS)
    total = sum(blobs.values())
    if bad or chunk_bad:
        return "check FAILED: %sversion %d: %d of %d blobs not as the manifest says%s; %s" % (
            which, version, bad, total, " (%s)" % count_text(blobs, PROBLEMS) if bad else "", index_text)
    return "check OK: %sversion %d: all %d blobs %s; %s" % (
        which, version, total, "hashed and right" if full else "there with the right size", index_text)


def check_all(server, blobs, full, jobs, stream):
    """Checks every content in parallel; returns (blob counts, version 1 and version 2 chunk
    index counts)."""
    total = len(blobs) + sum(len(index_targets(blob)) for blob in blobs)
    counts = tuple({kind: 0 for kind in (OK, ABSENT) + PROBLEMS} for _ in range(3))
    progress = Progress(stream, total)
    problems = done = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(check_content, server, blob, full) for blob in blobs]
        for future in concurrent.futures.as_completed(futures):
            for target, is_blob, kind, text in future.result():
                done += 1
                counts[0 if is_blob else 2 if target.path.startswith("/chunks2/") else 1][kind] += 1
                if kind in PROBLEMS:
                    problems += 1
                    progress.say("%s: %s (%s): %s" % (kind, target.path, target.what, text))
                progress.update(done, problems, force=done == total)
    return counts


def check_release(server, key_path, full, jobs, stream, name, live=None):
    """Checks one release (the served manifest, or the upcoming one above live); prints its
    summary; returns the manifest and whether all was well, or None when name is "upcoming"
    and the server has none."""
    def say(text):
        print(text, file=stream, flush=True)
    try:
        manifest = load_release(server, key_path, say, name)
    except NotServed:
        if live is None:
            raise
        return None  # none published: nothing more to say
    if live is not None and manifest.version <= live.version:
        raise CheckError("upcoming: version %d is not above the served version %d: launchers refuse it"
                         % (manifest.version, live.version))
    targets = blob_targets(manifest) + standard_targets(server, manifest, say)
    blobs, chunks, grouped = check_all(server, targets, full, jobs, stream)
    bundles_good = check_bundles(server, manifest.version, full, say)
    line = summary_line(manifest.version, blobs, chunks, grouped, full, "upcoming " if live is not None else "")
    if not bundles_good:
        line = line.replace("check OK:", "check FAILED:", 1) + "; bundles not as their map says"
    Progress(stream, 0).say(line)
    return manifest, bundles_good and not any(counts[kind] for counts in (blobs, chunks, grouped)
                                              for kind in PROBLEMS)


def check_bundles(server, version, full, say):
    """Says what is wrong with the version's bundle map and bundles, a line each; true when
    nothing is (or there is no map)."""
    try:
        count, problems = release_bundles.check_served(server, version, full)
    except (OSError, http.client.HTTPException) as error:
        count, problems = 0, ["%s/%d: cannot fetch: %s" % (release_bundles.MAP_DIR, version, error)]
    for line in problems:
        say("bundle problem: %s" % line)
    if count:
        say("bundles: %d, %s" % (count, "%d problems" % len(problems) if problems else "all there"))
    return not problems


def run(url, key_path, full=False, jobs=8, stream=None):
    """Checks the release at url, and the upcoming release when the server has one; prints
    to stream; returns the exit code."""
    stream = stream or sys.stdout
    try:
        server = Server(url)
        live, good = check_release(server, key_path, full, jobs, stream, "manifest")
    except CheckError as error:
        print("check FAILED: %s" % error, file=stream, flush=True)
        return 1
    try:
        upcoming = check_release(server, key_path, full, jobs, stream, "upcoming", live)
    except CheckError as error:
        print("check FAILED: %s" % error, file=stream, flush=True)
        return 1
    return 0 if good and (upcoming is None or upcoming[1]) else 1


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="publish_release.py check",
        description="Ask a patch server for a release as the launcher will: the manifest and its "
                    "signature, then every blob and every chunk index of a large file. Prints "
                    "each problem and a summary; exits 0 only when all is well.")
    parser.add_argument("url", help="the patch server, http://host[:port] (the launcher asks at its "
                                    "root; a path checks a copy below it)")
    parser.add_argument("--public-key", required=True, metavar="KEY.pem",
                        help="the release key's public half (PEM), as built into the launcher")
    parser.add_argument("--full", action="store_true",
                        help="fetch every blob and check its SHA-256 (default: HEAD, sizes only)")
    parser.add_argument("--jobs", type=int, default=8, metavar="N",
                        help="requests at once, 1 to 64 (default 8)")
    args = parser.parse_args(argv)
    if not 1 <= args.jobs <= 64:
        parser.error("--jobs is 1 to 64")
    return run(args.url, args.public_key, args.full, args.jobs)
