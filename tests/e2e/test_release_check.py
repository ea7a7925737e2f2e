"""The operators' release check: it asks a server for a published release the way the
launcher does and reports what a player would not get."""
import hashlib
import os
import pty
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

from kvharness import PUBLIC_KEY, SIGN_KEY, SOURCE_DIR
from releases import MiB, Release
from servers import NginxServer, free_port

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import publish_release as pub  # noqa: E402
import release_chunks  # noqa: E402
import release_indexes  # noqa: E402
from fault_server import FaultServer  # noqa: E402

PUBLISHER = os.path.join(SOURCE_DIR, "tools", "publish_release.py")


def release_files():
    rng = random.Random(27)
    return {
        "Data/big.bin": rng.randbytes(MiB + 4321),  # large enough to have a chunk index
        "Data/b.txt": rng.randbytes(2000),
        "Data/c.txt": rng.randbytes(3000),
        "a.txt": b"shared content\n",
        "Copy/a.txt": b"shared content\n",
    }


def sha(data):
    return hashlib.sha256(data).hexdigest()


def run_check(url, *args, key=PUBLIC_KEY):
    done = subprocess.run([sys.executable, PUBLISHER, "check", url, "--public-key", key, *args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace").splitlines()


class AgainstNginx(unittest.TestCase):
    def setUp(self):
        self.release = Release(release_files())
        self.addCleanup(self.release.close)

    def blob(self, rel):
        return os.path.join(self.release.out, "blob", self.release.digest(rel))

    def chunk_indexes(self):
        """The summary's count of chunk indexes: the large file's, if the publisher wrote one,
        and its version 2."""
        index = os.path.join(self.release.out, "chunks", self.release.digest("Data/big.bin"))
        grouped = os.path.join(self.release.out, "chunks2", self.release.digest("Data/big.bin"))
        return ("chunk indexes: 1 found, 0 absent" if os.path.exists(index) else "chunk indexes: 0 found, 1 absent") + (
            "; version 2: 1 found" if os.path.exists(grouped) else "")

    def test_damaged_blobs_are_reported(self):
        big = self.release.size("Data/big.bin")
        with NginxServer(self.release.out) as nginx:
            for args in ([], ["--full"]):
                with self.subTest(args=args):
                    rc, lines = run_check(nginx.base_url, *args)
                    self.assertEqual(rc, 0, lines)
                    self.assertTrue(lines[0].startswith("manifest: version 1 (label demo), 5 files, %d "
                                                        "bytes; signature good (key " % (big + 5030)), lines)
                    self.assertEqual(lines[1:], ["check OK: version 1: all 4 blobs %s; %s" % (
                        "hashed and right" if args else "there with the right size", self.chunk_indexes())])

            os.unlink(self.blob("Data/b.txt"))
            with open(self.blob("Data/big.bin"), "r+b") as f:
                f.truncate(1000)
            with open(self.blob("Data/c.txt"), "r+b") as f:
                f.write(b"not the published bytes")
            with open(self.blob("Data/c.txt"), "rb") as f:
                wrong = hashlib.sha256(f.read()).hexdigest()
            missing = "missing: /blob/%s (Data/b.txt): HTTP 404" % self.release.digest("Data/b.txt")
            short = "wrong size: /blob/%s (Data/big.bin): 1000 bytes, the manifest says %d" % (
                self.release.digest("Data/big.bin"), big)
            other = "wrong content: /blob/%s (Data/c.txt): its SHA-256 is %s" % (self.release.digest("Data/c.txt"),
                                                                                  wrong)
            # Sizes alone cannot see the same number of other bytes; the hash does.
            for args, problems, counts in (([], {missing, short}, "2 of 4 blobs not as the manifest says "
                                            "(1 missing, 1 wrong size)"),
                                           (["--full"], {missing, short, other}, "3 of 4 blobs not as the "
                                            "manifest says (1 missing, 1 wrong size, 1 wrong content)")):
                with self.subTest(args=args):
                    rc, lines = run_check(nginx.base_url, "--jobs", "3", *args)
                    self.assertEqual(rc, 1, lines)
                    self.assertEqual(set(lines[1:-1]), problems)
                    self.assertEqual(lines[-1], "check FAILED: version 1: %s; %s" % (counts, self.chunk_indexes()))

    def test_damaged_chunk_indexes_are_reported(self):
        digest, size = self.release.digest("Data/big.bin"), self.release.size("Data/big.bin")
        path = os.path.join(self.release.out, "chunks", digest)
        with open(path, "rb") as f:
            good = f.read()
        head, body = good[:good.index(b"\n") + 1], good[good.index(b"\n") + 1:]
        entries = [list(entry) for entry in release_chunks.ENTRY.iter_unpack(body)]
        fifth = entries[4]
        limit = 200 + (size // 2048 + 1) * 28  # the most an index of this size may have

        def rebuilt(edit, header=head):
            changed = [list(entry) for entry in entries]
            edit(changed)
            return header + b"".join(release_chunks.ENTRY.pack(*entry) for entry in changed)

        def set_at(number, field, value):
            return lambda changed: changed[number].__setitem__(field, value)

        other = random.Random(5).randbytes(size)
        with tempfile.NamedTemporaryFile() as f:
            f.write(other)
            f.flush()
            other_chunks, other_digest = release_chunks.file_chunks(f.name)
        fewer = head.replace(b" %d %d " % (size, len(entries)), b" %d %d " % (size, len(entries) - 1))
        # Chunks of 1,500 bytes tile the file and each is a valid length, but so many the
        # launcher refuses the index.
        fine = [[offset, min(1500, size - offset), bytes(16)] for offset in range(0, size, 1500)]
        crowded = head.replace(b" %d %d " % (size, len(entries)), b" %d %d " % (size, len(fine))) + \
            b"".join(release_chunks.ENTRY.pack(*entry) for entry in fine)
        # (what, the index served, the reason, whether sizes alone find it)
        cases = [
            ("truncated", good[:-10], "its length does not match its chunk count", True),
            ("garbage", random.Random(6).randbytes(len(good)), "not a chunk index", True),
            ("another file's", release_chunks.index_bytes(other_digest, size, other_chunks),
             "made for other content", True),
            ("a gap", rebuilt(set_at(0, 1, entries[0][1] - 1)), "chunks do not follow one another (chunk 2)", True),
            ("an empty chunk", rebuilt(set_at(0, 1, 0)), "a chunk length outside the chunk sizes (chunk 1)", True),
            ("short of the size", rebuilt(lambda changed: changed.pop(), fewer), "chunks end before the file does",
             True),
            ("too fine for the launcher", crowded, "larger than a file of that size can need (at most %d bytes)" % limit, True),
            ("oversized", good + bytes(limit), "larger than a file of that size can need (at most %d bytes)" % limit,
             True),
            ("one digest changed", rebuilt(set_at(4, 2, bytes(16))),
             "1 of %d chunks are not the blob's bytes (the first: chunk 5 at offset %d, %d bytes)"
             % (len(entries), fifth[0], fifth[1]), False),
        ]
        failed = ("check FAILED: version 1: 0 of 4 blobs not as the manifest says; chunk indexes: 0 found, 0 absent, "
                  "1 wrong content; version 2: 1 found")
        with NginxServer(self.release.out) as nginx:
            for what, served, reason, by_size in cases:
                with open(path, "wb") as f:
                    f.write(served)
                for args in ([], ["--full"]):
                    with self.subTest(what=what, args=args):
                        rc, lines = run_check(nginx.base_url, *args)
                        if by_size or args:
                            self.assertEqual((rc, lines[1:]), (1, ["wrong content: /chunks/%s (Data/big.bin): %s"
                                                                   % (digest, reason), failed]))
                        else:
                            self.assertEqual((rc, lines[-1]), (0, "check OK: version 1: all 4 blobs there with the "
                                                                  "right size; chunk indexes: 1 found, 0 absent; "
                                                                  "version 2: 1 found"))

    def test_damaged_version_2_indexes_are_reported(self):
        digest, size = self.release.digest("Data/big.bin"), self.release.size("Data/big.bin")
        path = os.path.join(self.release.out, "chunks2", digest)
        with open(path, "rb") as f:
            good = f.read()
        lf = good.index(b"\n") + 1
        offset, length, count, group_digest = release_chunks.GROUP.unpack_from(good, lf)
        lists = lf + release_chunks.GROUP.size * int(good[:lf].split()[5])

        def patched(at, data):
            return good[:at] + data + good[at + len(data):]

        # The first chunk's digest changed and its group's digest made to match: only the
        # blob's bytes show it.
        relisted = patched(lists + 4, bytes(16))
        listing = relisted[lists:lists + count * release_chunks.LIST_ENTRY.size]
        relisted = relisted[:lf + 16] + hashlib.sha256(listing).digest()[:16] + relisted[lf + 32:]
        # (what, the index served, the reason, whether it shows without --full)
        cases = [
            ("truncated", good[:-10], "its length does not match its chunk and group counts", True),
            ("a version 1 index", good.replace(b"KVCHUNKS 2 ", b"KVCHUNKS 1 ", 1), "not a version 2 chunk index", True),
            ("oversized", good + bytes(release_indexes.grouped_index_limit(size)),
             "larger than a file of that size can need (at most %d bytes)" % release_indexes.grouped_index_limit(size),
             True),
            ("a list changed", patched(lists + 4, bytes(16)), "group 1's list does not match its digest", True),
            ("a group moved", patched(lf, release_chunks.GROUP.pack(offset + 1, length, count, group_digest)),
             "groups do not follow one another (group 1)", True),
            ("one digest changed", relisted,
             "1 of %d chunks are not the blob's bytes (the first: chunk 1 at offset 0, %d bytes)"
             % (int(good[:lf].split()[4]), release_chunks.LIST_ENTRY.unpack_from(good, lists)[0]), False),
        ]
        ok = ("check OK: version 1: all 4 blobs there with the right size; chunk indexes: 1 found, 0 absent; "
              "version 2: 1 found")
        failed = "check FAILED: version 1: 0 of 4 blobs not as the manifest says; chunk indexes: 1 found, 0 absent; " \
                 "version 2: 0 found, 1 wrong content"
        with NginxServer(self.release.out) as nginx:
            for what, served, reason, always in cases:
                with open(path, "wb") as f:
                    f.write(served)
                for args in ([], ["--full"]):
                    with self.subTest(what=what, args=args):
                        rc, lines = run_check(nginx.base_url, *args)
                        if always or args:
                            self.assertEqual((rc, lines[1:]), (1, ["wrong content: /chunks2/%s (Data/big.bin): %s"
                                                                   % (digest, reason), failed]))
                        else:
                            self.assertEqual((rc, lines[-1]), (0, ok))

    def test_progress_line_only_on_a_terminal(self):
        with NginxServer(self.release.out) as nginx:
            leader, follower = pty.openpty()
            try:
                done = subprocess.run([sys.executable, PUBLISHER, "check", nginx.base_url, "--public-key",
                                       PUBLIC_KEY, "--jobs", "1"], stdout=follower, stderr=subprocess.PIPE,
                                      timeout=120)
                os.close(follower)
                follower = None
                shown = b""
                while True:
                    try:
                        data = os.read(leader, 65536)
                    except OSError:  # the terminal's other end is closed: all is read
                        break
                    if not data:
                        break
                    shown += data
            finally:
                os.close(leader)
                if follower is not None:
                    os.close(follower)
            self.assertEqual(done.returncode, 0, shown)
            # Four blobs and the large one's two indexes.
            self.assertIn(b"\r\x1b[Kchecked 6 of 6, 0 problems\r\x1b[Kcheck OK: version 1", shown)
            rc, lines = run_check(nginx.base_url)
            self.assertFalse(any("\r" in line or "checked" in line for line in lines), lines)


class StandardForms(unittest.TestCase):
    """The standard forms a release's KVStd.idx names are fetched like blobs, though no
    manifest names them."""

    def test_standard_forms_are_checked(self):
        files = release_files()
        forms = {"Data/c.txt": b"the standard form of c", "Data/c.std": b"its standard-only companion"}
        good = ("KVSTD 1\nbase 1\ngroup 1 10 5 label\nr 1 %s %d %s %d Data/c.txt\na 1 %s %d Data/c.std\nend\n" % (
            sha(files["Data/c.txt"]), len(files["Data/c.txt"]), sha(forms["Data/c.txt"]), len(forms["Data/c.txt"]),
            sha(forms["Data/c.std"]), len(forms["Data/c.std"]))).encode()
        files["KVStd.idx"] = good
        with Release(files) as release, NginxServer(release.out) as nginx:
            for data in forms.values():
                with open(os.path.join(release.out, "blob", sha(data)), "wb") as f:
                    f.write(data)
            rc, lines = run_check(nginx.base_url, "--full")
            self.assertEqual(rc, 0, lines)
            self.assertEqual(lines[1], "KVStd.idx: 2 standard forms, 2 of them not named by the manifest")
            self.assertTrue(lines[-1].startswith("check OK: version 1: all 7 blobs hashed and right; "), lines)

            os.unlink(os.path.join(release.out, "blob", sha(forms["Data/c.std"])))
            rc, lines = run_check(nginx.base_url)
            self.assertEqual((rc, lines[2:-1]), (1, ["missing: /blob/%s (standard form of Data/c.std): HTTP 404"
                                                     % sha(forms["Data/c.std"])]), lines)

            bad = good.replace(b"\nr 1 ", b"\nr 4 ")
            release.publish(dict(files, **{"KVStd.idx": bad}), 2)
            rc, lines = run_check(nginx.base_url)
            self.assertEqual((rc, lines[-1]), (1, "check FAILED: KVStd.idx (/blob/%s): the launcher refuses it (line "
                                                  "4: bad r line): every player gets every file in HD" % sha(bad)))


class AgainstAFaultyServer(unittest.TestCase):
    """Answers no proper server gives, and releases the launcher refuses. The fault server
    serves the release's chunk indexes as nginx does."""

    @classmethod
    def setUpClass(cls):
        cls.release = Release(release_files())
        cls.server = FaultServer(cls.release.out).start()
        cls.url = "http://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.release.close()

    def setUp(self):
        self.server.reset()

    def signed(self, text):
        """answers serving text as the manifest with a good signature."""
        data = text.encode("ascii")
        return {"/manifest": [200, {}, data],
                "/sig/" + hashlib.sha256(data).hexdigest(): [200, {}, pub.sign_manifest(data, SIGN_KEY)]}

    def test_release_refused(self):
        manifest = self.release.manifest_bytes()
        sig_path = "/sig/" + hashlib.sha256(manifest).hexdigest()
        other_sig = pub.sign_manifest(manifest + b"\n", SIGN_KEY)
        keys = tempfile.mkdtemp(prefix="kvkeys-")
        self.addCleanup(shutil.rmtree, keys, True)
        other_key = os.path.join(keys, "other.pem")
        other_public = os.path.join(keys, "other-public.pem")
        subprocess.run(["openssl", "ecparam", "-genkey", "-name", "prime256v1", "-noout", "-out", other_key],
                       check=True, timeout=60)
        subprocess.run(["openssl", "ec", "-in", other_key, "-pubout", "-out", other_public], check=True,
                       stderr=subprocess.DEVNULL, timeout=60)
        unsafe = "KVPATCH 1\nversion 2\nfile %s 1 - Data/a:b\nend\n" % ("ab" * 32)
        cases = [
            ({"/manifest": [404, {}, "gone"]}, PUBLIC_KEY, "manifest: not on the server, HTTP 404"),
            ({"/manifest": [302, {"Location": "http://elsewhere/manifest"}, ""]}, PUBLIC_KEY,
             "manifest: HTTP 302 to http://elsewhere/manifest (the launcher follows no redirects)"),
            ({"/manifest": [200, {}, "KVPATCH 1\nversion 1\n"]}, PUBLIC_KEY,
             "manifest: the launcher refuses it: last line is not 'end' (incomplete manifest)"),
            (self.signed(unsafe), PUBLIC_KEY, "manifest: the launcher refuses it: line 3: unsafe path 'Data/a:b'"),
            ({sig_path: [404, {}, ""]}, PUBLIC_KEY, "signature %s: not on the server, HTTP 404" % sig_path),
            ({sig_path: [200, {}, "x" * 5000]}, PUBLIC_KEY,
             "signature %s: larger than the launcher takes (4096 bytes)" % sig_path),
            ({sig_path: [200, {}, "KVSIG 2 x\n"]}, PUBLIC_KEY,
             "signature %s: malformed (not one 'KVSIG 1 <key id> <r||s>' line)" % sig_path),
            ({sig_path: [200, {}, other_sig]}, PUBLIC_KEY, "signature %s: does not match the manifest" % sig_path),
            ({}, other_public, "signature %s: made by another key (%s; the public key given is %s)"
             % (sig_path, pub.signing_key_id(SIGN_KEY), pub.signing_key_id(other_key))),
        ]
        for answers, key, text in cases:
            with self.subTest(text=text):
                self.server.configure(answers=answers)
                rc, lines = run_check(self.url, key=key)
                self.assertEqual((rc, lines[-1]), (1, "check FAILED: " + text), lines)
        rc, lines = run_check("http://127.0.0.1:%d" % free_port())
        self.assertEqual(rc, 1)
        self.assertTrue(lines[-1].startswith("check FAILED: manifest: cannot fetch /manifest: "), lines)
        rc, lines = run_check(self.url, key=other_key)
        self.assertTrue(lines[-1].startswith("check FAILED: %s is not a PEM public key" % other_key), lines)

    def test_answers_for_blobs_and_chunk_indexes(self):
        big = self.release.digest("Data/big.bin")
        b = self.release.digest("Data/b.txt")
        ok = "check OK: version 1: all 4 blobs hashed and right; chunk indexes: "
        failed = "check FAILED: version 1: %s; chunk indexes: "
        cases = [
            ({"/chunks/" + big: [200, {}, "an index"]},
             ["wrong content: /chunks/%s (Data/big.bin): not a chunk index" % big],
             failed % "0 of 4 blobs not as the manifest says" + "0 found, 0 absent, 1 wrong content"),
            ({"/chunks/" + big: [500, {}, "oops"]}, ["unreadable: /chunks/%s (Data/big.bin): HTTP 500" % big],
             failed % "0 of 4 blobs not as the manifest says" + "0 found, 0 absent, 1 unreadable"),
            ({"/blob/" + b: [503, {}, "busy"]}, ["unreadable: /blob/%s (Data/b.txt): HTTP 503" % b],
             failed % "1 of 4 blobs not as the manifest says (1 unreadable)" + "1 found, 0 absent"),
            ({"/blob/" + b: [301, {"Location": "http://cdn.invalid/b"}, ""]},
             ["unreadable: /blob/%s (Data/b.txt): HTTP 301 to http://cdn.invalid/b (the launcher follows no "
              "redirects)" % b],
             failed % "1 of 4 blobs not as the manifest says (1 unreadable)" + "1 found, 0 absent"),
        ]
        for answers, problems, summary in cases:
            with self.subTest(summary=summary):
                self.server.configure(answers=answers)
                rc, lines = run_check(self.url, "--full")
                self.assertEqual((rc, lines[1:]), (1 if problems else 0, problems + [summary]))

    def test_kept_connections_closed_by_the_server(self):
        self.server.configure(drop_reused=3)
        rc, lines = run_check(self.url, "--jobs", "1", "--full")
        self.assertEqual((rc, lines[-1]), (0, "check OK: version 1: all 4 blobs hashed and right; "
                                              "chunk indexes: 1 found, 0 absent"), lines)
        self.assertEqual(sum(1 for r in self.server.requests() if r.get("status") == "dropped"), 3)


if __name__ == "__main__":
    unittest.main()
