"""The release publisher: what it writes is what the launcher's parser accepts, nginx serves
it as the patch server, and it refuses client folders the launcher could not take."""
import hashlib
import http.client
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.request

from kvharness import BIN_DIR, PUBLIC_KEY, SIGN_KEY, SOURCE_DIR, run_windows, windows_path
from releases import key_id
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import publish_release as pub  # noqa: E402

PUBLISHER = os.path.join(SOURCE_DIR, "tools", "publish_release.py")
KVMANIFEST = os.path.join(BIN_DIR, "kvmanifest.exe")
MiB = 1 << 20

RULES = """\
# player-editable files keep the player's copy
k   Ini/KVGraphics.ini
k   UserData/**
L   KVLauncher.exe
# letters other than k and L are carried along
kx  Tools/*.both
"""


def make_client(root):
    """A small client folder; returns {relative path: content}."""
    rng = random.Random(7)
    files = {
        "KVLauncher.exe": b"MZ launcher " + rng.randbytes(3000),
        "RADideda-Vizadev.exe": b"MZ client " + rng.randbytes(5000),
        "Ini/KVGraphics.ini": b"[Display]\r\nWidth=1024\r\n",
        "UserData/keys/bindings.cfg": b"jump=space\n",
        "Data/Pack/resource.bin": rng.randbytes(MiB + 123457),
        "Data/with blank/a b.txt": b"same content",
        "Data/copy.txt": b"same content",
        "Data/empty.dat": b"",
        "Tools/x.both": b"other flag letters",
        "readme.TXT": b"upper-case extension\n",
    }
    for rel, data in files.items():
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "Empty/Folder"))  # folders alone are not listed
    return files


def run_publisher(*args):
    return subprocess.run([sys.executable, PUBLISHER, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)


def kvmanifest(manifest_path, log_folder=None):
    args = ["parse", windows_path(manifest_path)]
    if log_folder:
        args.append(windows_path(log_folder))
    result = run_windows(KVMANIFEST, *args, timeout=60)
    return result.returncode, result.stdout.decode("utf-8", "replace").splitlines()


def listing(folder):
    return sorted(os.listdir(folder))


def openssl_verifies(data, signature_file, public_key=PUBLIC_KEY):
    """Whether openssl accepts the signature file's r||s (turned back into DER) for data."""
    match = re.fullmatch(rb"KVSIG 1 [0-9a-f]{16} ([0-9a-f]{128})\n", signature_file)
    if not match:
        return False
    rs = bytes.fromhex(match.group(1).decode())

    def integer(value):
        value = value.lstrip(b"\0") or b"\0"
        if value[0] & 0x80:
            value = b"\0" + value
        return b"\x02" + bytes([len(value)]) + value

    body = integer(rs[:32]) + integer(rs[32:])
    with tempfile.TemporaryDirectory(prefix="kvsig-") as tmp:
        for name, content in (("data", data), ("sig", b"\x30" + bytes([len(body)]) + body)):
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(content)
        done = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public_key, "-signature",
                               os.path.join(tmp, "sig"), os.path.join(tmp, "data")],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return done.returncode == 0


class PublishedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kvpub-")
        cls.client = os.path.join(cls.tmp, "client")
        cls.files = make_client(cls.client)
        cls.rules = os.path.join(cls.tmp, "release.rules")
        with open(cls.rules, "w") as f:
            f.write(RULES)
        cls.release = os.path.join(cls.tmp, "release")
        cls.result = run_publisher(cls.client, cls.release, "--version", "42", "--client-version",
                                   "1.0.42 (test build)", "--label", "v1.0.42", "--rules", cls.rules,
                                   "--sign-key", SIGN_KEY)
        with open(os.path.join(cls.release, "manifest"), "rb") as f:
            cls.manifest = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def expected_flags(self, rel):
        return {"KVLauncher.exe": "L", "Ini/KVGraphics.ini": "k", "UserData/keys/bindings.cfg": "k",
                "Tools/x.both": "kx"}.get(rel, "-")

    def test_manifest_text(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertIn(b"published version 42", self.result.stdout)
        self.assertEqual(self.result.stderr, b"")
        order = sorted(self.files, key=str.lower)
        want = [b"KVPATCH 1", b"version 42", b"client_version 1.0.42 (test build)", b"label v1.0.42"]
        for rel in order:
            data = self.files[rel]
            want.append(("file %s %d %s %s" % (hashlib.sha256(data).hexdigest(), len(data),
                                               self.expected_flags(rel), rel)).encode())
        want.append(b"end")
        self.assertEqual(self.manifest, b"\n".join(want) + b"\n")

    def test_same_folder_publishes_the_same_manifest(self):
        again = os.path.join(self.tmp, "again")
        try:
            self.assertEqual(run_publisher(self.client, again, "--version", "42", "--client-version",
                                           "1.0.42 (test build)", "--label", "v1.0.42", "--rules",
                                           self.rules, "--sign-key", SIGN_KEY).returncode, 0)
            with open(os.path.join(again, "manifest"), "rb") as f:
                self.assertEqual(f.read(), self.manifest)
            self.assertEqual(listing(os.path.join(again, "blob")), listing(os.path.join(self.release, "blob")))
        finally:
            shutil.rmtree(again, ignore_errors=True)

    def test_launcher_parser_accepts_it(self):
        rc, lines = kvmanifest(os.path.join(self.release, "manifest"))
        self.assertEqual(rc, 0, lines)
        self.assertEqual(lines[0], "OK version=42 files=%d" % len(self.files))
        self.assertEqual(lines[1], "label=v1.0.42")
        self.assertEqual(lines[2], "client_version=1.0.42 (test build)")
        parsed = {}
        for line in lines[3:]:
            word, sha, size, flags, k, l, path = line.split(" ", 6)
            parsed[path] = (sha, int(size), flags, k, l)
        self.assertEqual(set(parsed), set(self.files))
        for rel, data in self.files.items():
            flags = self.expected_flags(rel)
            self.assertEqual(parsed[rel], (hashlib.sha256(data).hexdigest(), len(data), flags,
                                           "k=%d" % ("k" in flags), "L=%d" % ("L" in flags)), rel)

    def test_blobs_hold_the_contents(self):
        blob_dir = os.path.join(self.release, "blob")
        digests = {hashlib.sha256(data).hexdigest(): data for data in self.files.values()}
        self.assertEqual(listing(blob_dir), sorted(digests))  # shared content once, no temp files
        for digest, data in digests.items():
            with open(os.path.join(blob_dir, digest), "rb") as f:
                self.assertEqual(f.read(), data)
        self.assertEqual(listing(self.release), ["blob", "chunks", "chunks2", "manifest", "manifests", "sig"])
        # The publisher's own copy of what it published, by version.
        self.assertEqual(listing(os.path.join(self.release, "manifests")), [".publish-cache", "42"])
        with open(os.path.join(self.release, "manifests", "42"), "rb") as f:
            self.assertEqual(f.read(), self.manifest)

    def test_signature_of_the_manifest_bytes(self):
        digest = hashlib.sha256(self.manifest).hexdigest()
        self.assertEqual(listing(os.path.join(self.release, "sig")), [digest])
        with open(os.path.join(self.release, "sig", digest), "rb") as f:
            signature = f.read()
        self.assertTrue(signature.startswith(b"KVSIG 1 %s " % key_id(SIGN_KEY).encode()), signature)
        self.assertTrue(openssl_verifies(self.manifest, signature))
        self.assertFalse(openssl_verifies(self.manifest + b"\n", signature))

    def test_served_by_nginx(self):
        big = self.files["Data/Pack/resource.bin"]
        digest = hashlib.sha256(big).hexdigest()
        with NginxServer(self.release) as server:
            with urllib.request.urlopen(server.base_url + "/manifest", timeout=10) as r:
                self.assertEqual(r.status, 200)
                self.assertEqual(r.read(), self.manifest)
            sig_path = "/sig/" + hashlib.sha256(self.manifest).hexdigest()
            with urllib.request.urlopen(server.base_url + sig_path, timeout=10) as r:
                self.assertEqual(r.status, 200)
                with open(os.path.join(self.release, sig_path[1:]), "rb") as f:
                    self.assertEqual(r.read(), f.read())

            conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            try:
                # A range across the 1 MiB mark, and one running to the end of the blob.
                for first, last in ((MiB - 10, MiB + 9), (len(big) - 5, None)):
                    range_header = "bytes=%d-%s" % (first, "" if last is None else last)
                    conn.request("GET", "/blob/" + digest, headers={"Range": range_header})
                    r = conn.getresponse()
                    body = r.read()
                    end = len(big) - 1 if last is None else last
                    self.assertEqual(r.status, 206, range_header)
                    self.assertEqual(r.getheader("Content-Range"), "bytes %d-%d/%d" % (first, end, len(big)))
                    self.assertEqual(body, big[first:end + 1])

                conn.request("GET", "/blob/" + digest, headers={"Range": "bytes=%d-" % len(big)})
                r = conn.getresponse()
                r.read()
                self.assertEqual(r.status, 416)

                conn.request("HEAD", "/")
                r = conn.getresponse()
                r.read()
                self.assertEqual(r.status, 200)

                # Nothing but the manifest and blobs named by digest.
                for path in ("/blob/", "/blob", "/blob/" + digest.upper(), "/blob/" + "0" * 64,
                             "/release.rules", "/nginx.conf", "/access.log", "/manifest/",
                             "/sig/", "/sig/" + digest.upper(), "/sig/" + digest + "x",
                             "/manifests/42", "/manifests/"):
                    conn.request("GET", path)
                    r = conn.getresponse()
                    r.read()
                    self.assertEqual(r.status, 404, path)
            finally:
                conn.close()

            # Every request of the loop above travelled over one kept connection.
            lines = server.access_log_lines()
            kept = [line.split()[1] for line in lines if "Python-urllib" not in line]
            self.assertEqual(len(kept), 17, lines)
            self.assertEqual(len(set(kept)), 1, lines)
            master, port, prefix = server.proc.pid, server.port, server.prefix
        # Stopped for good: no master, nothing on the port, its private folder gone.
        with self.assertRaises(ProcessLookupError):
            os.kill(master, 0)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
        self.assertFalse(os.path.exists(prefix))

    def test_chunk_indexes_served_under_the_base_path(self):
        """A release served under a base path (a mirror's) serves its chunk indexes there too,
        beside its blobs, and nowhere else."""
        digest = hashlib.sha256(self.files["Data/Pack/resource.bin"]).hexdigest()
        for base in ("/", "/game/live/"):
            with self.subTest(base=base), NginxServer(self.release, base_path=base) as server:
                conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
                try:
                    for folder, wanted in (("blob", None), ("chunks", None), ("chunks2", "bytes=0-9")):
                        with open(os.path.join(self.release, folder, digest), "rb") as f:
                            data = f.read()
                        conn.request("GET", base + folder + "/" + digest, headers={"Range": wanted} if wanted else {})
                        r = conn.getresponse()
                        self.assertEqual((r.status, r.read()), (206, data[:10]) if wanted else (200, data), folder)
                        if base != "/":
                            conn.request("GET", "/%s/%s" % (folder, digest))
                            r = conn.getresponse()
                            r.read()
                            self.assertEqual(r.status, 404, folder)
                finally:
                    conn.close()

    def test_server_stops_when_the_block_fails(self):
        with self.assertRaises(ZeroDivisionError):
            with NginxServer(self.release) as server:
                master = server.proc.pid
                1 / 0
        with self.assertRaises(ProcessLookupError):
            os.kill(master, 0)
        with self.assertRaises(RuntimeError):
            NginxServer(os.path.join(self.tmp, "no-such-release")).start()


class Republishing(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kvpub-")
        self.client = os.path.join(self.tmp, "client")
        self.release = os.path.join(self.tmp, "release")
        self.files = make_client(self.client)
        self.quiet = lambda text: None

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def blob(self, rel):
        return os.path.join(self.release, "blob", hashlib.sha256(self.files[rel]).hexdigest())

    def test_reuses_blobs_and_keeps_old_ones(self):
        first = pub.publish(self.client, self.release, 1, warn=self.quiet)
        self.assertEqual(first["new_blobs"], len(set(self.files.values())))
        big = self.blob("Data/Pack/resource.bin")
        stamp = os.stat(big).st_mtime_ns, os.stat(big).st_ino

        old_ini = self.blob("Ini/KVGraphics.ini")
        with open(os.path.join(self.client, "Ini", "KVGraphics.ini"), "wb") as f:
            f.write(b"[Display]\r\nWidth=1920\r\n")
        second = pub.publish(self.client, self.release, 2, warn=self.quiet)
        self.assertEqual((second["new_blobs"], second["new_bytes"]), (1, 23))
        self.assertEqual((os.stat(big).st_mtime_ns, os.stat(big).st_ino), stamp)
        self.assertTrue(os.path.exists(old_ini))  # the older release may still be served

        # A blob of the wrong size is written again.
        with open(big, "r+b") as f:
            f.truncate(100)
        third = pub.publish(self.client, self.release, 3, warn=self.quiet)
        self.assertEqual(third["new_blobs"], 1)
        with open(big, "rb") as f:
            self.assertEqual(f.read(), self.files["Data/Pack/resource.bin"])

        # Same size, wrong bytes: only --verify-blobs looks inside.
        with open(big, "r+b") as f:
            f.write(b"XXXX")
        self.assertEqual(pub.publish(self.client, self.release, 4, warn=self.quiet)["new_blobs"], 0)
        self.assertEqual(pub.publish(self.client, self.release, 5, verify_blobs=True,
                                     warn=self.quiet)["new_blobs"], 1)
        with open(big, "rb") as f:
            self.assertEqual(f.read(), self.files["Data/Pack/resource.bin"])
        self.assertEqual([n for n in listing(os.path.join(self.release, "blob")) if ".tmp" in n], [])

    def test_refused_client_folders_leave_the_release_alone(self):
        pub.publish(self.client, self.release, 1, warn=self.quiet)
        with open(os.path.join(self.release, "manifest"), "rb") as f:
            published = f.read()
        blobs = listing(os.path.join(self.release, "blob"))
        cases = [
            ("Data/a:b.txt", "contains ':'"),
            ("Data/\u4e2d\u6587.txt", "outside printable ASCII"),
            ("caf\u00e9.txt", "outside printable ASCII"),
            ("Data/back\\slash", "contains '\\'"),
            ("Data/star*", "contains '*'"),
            ("Data/q?", "contains '?'"),
            ("Data/pipe|", "contains '|'"),
            ("Data/tab\tname", "outside printable ASCII"),
            ("Data/trailing.", "ending in '.'"),
            ("Data/trailing ", "ending in '.' or a blank"),
            ("Data/a..b", "contains '..'"),
            ("Data/con.txt", "device name 'con'"),
            ("NUL", "device name 'nul'"),
            ("Data/COM1.log", "device name 'com1'"),
            ("Data/conin$", "device name 'conin$'"),
            ("Data/lpt9 .x", "device name 'lpt9'"),
            ("Data/" + "n" * 236, "longer than 240 bytes"),
            ("Data/COPY.TXT", "differ only in letter case"),
        ]
        for rel, reason in cases:
            with self.subTest(rel=rel):
                path = os.path.join(self.client, *rel.split("/"))
                with open(path, "wb") as f:
                    f.write(b"x")
                try:
                    with self.assertRaises(pub.PublishError) as caught:
                        pub.publish(self.client, self.release, 2, warn=self.quiet)
                    self.assertIn(reason, str(caught.exception))
                    self.assertIn(pub.shown(rel.split("/")[-1]), str(caught.exception))
                finally:
                    os.unlink(path)
                with open(os.path.join(self.release, "manifest"), "rb") as f:
                    self.assertEqual(f.read(), published)
                self.assertEqual(listing(os.path.join(self.release, "blob")), blobs)

    def test_launcher_working_file_names_refused(self):
        os.makedirs(os.path.join(self.client, "Bin"))
        with open(os.path.join(self.client, "Bin", "Tool.exe"), "wb") as f:
            f.write(b"MZ a second launcher")
        pub.publish(self.client, self.release, 1, rules=pub.parse_rules("L KVLauncher.exe\nL Bin/Tool.exe\n"),
                    warn=self.quiet)
        with open(os.path.join(self.release, "manifest"), "rb") as f:
            published = f.read()
        working = "one of the launcher's working files"
        cases = [
            ("KVRes0.pak", "resource packs"),
            ("kvres12.PAK", "resource packs"),
            ("KVRes.idx", working),
            ("KVRes.idx.tmp", working),
            ("KVRes_0123456789abcdef.kvdl", "temporary files"),
            ("Data/x.bin.kvdl", "temporary files"),
            ("Data/big.bin.KVPART", "temporary files"),
            ("Data/big.bin.kvctl", "temporary files"),
            ("Ini/KVLauncher.cache", working),
            ("ini/kvlauncher.cache.tmp", working),
            ("Log/KVLauncher.log", working),
            ("Log/KVLauncher.log.1", working),
            ("KVLauncher.exe.new", working),
            ("KVLauncher.exe.old", working),
            ("Bin/Tool.exe.old", working),
        ]
        for rel, reason in cases:
            with self.subTest(rel=rel):
                path = os.path.join(self.client, *rel.split("/"))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(b"x" * 100)
                try:
                    with self.assertRaises(pub.PublishError) as caught:
                        pub.publish(self.client, self.release, 2,
                                    rules=pub.parse_rules("L KVLauncher.exe\nL Bin/Tool.exe\n"), warn=self.quiet)
                    self.assertIn("refused file name '%s'" % rel, str(caught.exception))
                    self.assertIn(reason, str(caught.exception))
                finally:
                    os.unlink(path)
                with open(os.path.join(self.release, "manifest"), "rb") as f:
                    self.assertEqual(f.read(), published)
        # Below the top, pack-like names are ordinary files.
        os.makedirs(os.path.join(self.client, "Data", "Sub"), exist_ok=True)
        with open(os.path.join(self.client, "Data", "Sub", "KVRes0.pak"), "wb") as f:
            f.write(b"an ordinary file")
        pub.publish(self.client, self.release, 3, warn=self.quiet)
        os.unlink(os.path.join(self.client, "Data", "Sub", "KVRes0.pak"))

    def test_file_changing_while_published(self):
        real = pub.release_files.release_chunks.read_files
        big = os.path.join(self.client, "Data", "Pack", "resource.bin")

        # The file grows after it was listed, before it is read.
        def growing(*args, **kwargs):
            with open(big, "ab") as f:
                f.write(b"more")
            return real(*args, **kwargs)

        pub.release_files.release_chunks.read_files = growing
        try:
            with self.assertRaises(pub.PublishError) as caught:
                pub.publish(self.client, self.release, 1, warn=self.quiet)
        finally:
            pub.release_files.release_chunks.read_files = real
        self.assertIn("resource.bin changed while it was being published", str(caught.exception))
        self.assertEqual(listing(self.release), ["blob"])
        self.assertEqual(listing(os.path.join(self.release, "blob")), [])

    def test_command_line_refusal(self):
        with open(os.path.join(self.client, "Data", "bad:name.txt"), "wb") as f:
            f.write(b"x")
        result = run_publisher(self.client, self.release, "--version", "1", "--sign-key", SIGN_KEY)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"error: unsafe file name 'Data/bad:name.txt': contains ':'", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.release, "manifest")))
        # No release without a signature from the command line.
        result = run_publisher(self.client, self.release, "--version", "1")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"--sign-key", result.stderr)
        self.assertFalse(os.path.exists(self.release))

    def test_signature_before_the_manifest(self):
        order = []
        real = pub.write_atomic

        big = hashlib.sha256(self.files["Data/Pack/resource.bin"]).hexdigest()

        def recording(final, data):
            order.append(os.path.relpath(final, self.release).split(os.sep)[0])
            # Blobs and the large file's chunk index come before all.
            if order[-1] == "sig":
                self.assertTrue(os.path.isfile(os.path.join(self.release, "chunks", big)))
                self.assertTrue(os.path.isfile(os.path.join(self.release, "chunks2", big)))
                self.assertTrue(os.path.isfile(os.path.join(self.release, "blob", big)))
            # The manifest's signature is in place by the time the manifest is written.
            if order[-1] == "manifest":
                digest = hashlib.sha256(data).hexdigest()
                with open(os.path.join(self.release, "sig", digest), "rb") as f:
                    self.assertTrue(openssl_verifies(data, f.read()))
            real(final, data)

        pub.write_atomic = recording
        try:
            pub.publish(self.client, self.release, 1, warn=self.quiet, sign_key=SIGN_KEY)
            pub.publish(self.client, self.release, 2, warn=self.quiet, sign_key=SIGN_KEY)
        finally:
            pub.write_atomic = real
        # The publish cache (in manifests/) is written last, once the release is out.
        self.assertEqual(order, ["sig", "manifests", "manifest", "manifests"] * 2)
        warnings = []
        pub.publish(self.client, self.release, 1, warn=warnings.append, sign_key=SIGN_KEY)
        self.assertEqual(warnings, ["version 1 is lower than the published version 2: launchers that "
                                    "accepted 2 refuse it (to roll back, publish the old content with a "
                                    "higher version)"])
        # The signature of the other manifest stays for a server or cache still offering it;
        # version 1 again is the first manifest byte for byte, signed anew in its place.
        self.assertEqual(len(listing(os.path.join(self.release, "sig"))), 2)

    def test_bad_signing_keys_write_nothing(self):
        keys = os.path.join(self.tmp, "keys")
        os.makedirs(keys)
        p384 = os.path.join(keys, "p384.pem")
        subprocess.run(["openssl", "ecparam", "-genkey", "-name", "secp384r1", "-noout", "-out", p384],
                       check=True, timeout=60)
        garbage = os.path.join(keys, "garbage.pem")
        with open(garbage, "w") as f:
            f.write("-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n")
        inside = os.path.join(self.client, "release.pem")
        shutil.copyfile(SIGN_KEY, inside)
        cases = [
            (os.path.join(keys, "missing.pem"), "no signing key at"),
            (p384, "is not an ECDSA P-256 (prime256v1) key"),
            (PUBLIC_KEY, "is not a PEM private key"),
            (garbage, "is not a PEM private key"),
            (inside, "must lie outside the release and client folders"),
        ]
        for key, text in cases:
            with self.subTest(key=os.path.basename(key)):
                with self.assertRaises(pub.PublishError) as caught:
                    pub.publish(self.client, self.release, 1, warn=self.quiet, sign_key=key)
                self.assertIn(text, str(caught.exception))
                self.assertFalse(os.path.exists(self.release))

    def test_symbolic_link_refused(self):
        os.symlink("/etc/passwd", os.path.join(self.client, "Data", "link.txt"))
        with self.assertRaises(pub.PublishError) as caught:
            pub.publish(self.client, self.release, 1, warn=self.quiet)
        self.assertIn("Data/link.txt is a symbolic link", str(caught.exception))

    def test_release_values(self):
        cases = [
            (dict(version=-1), "the version"),
            (dict(version=1 << 63), "the version"),
            (dict(label="a b"), "the label"),
            (dict(label="12345678901234567"), "the label"),
            (dict(label="v1\n"), "the label"),
            (dict(label="v\u00e9"), "the label"),
            (dict(client_version="1\n2"), "one line"),
            (dict(default_flags=""), "default flags"),
            (dict(default_flags="k L"), "default flags"),
        ]
        for values, text in cases:
            with self.subTest(values=values):
                args = dict(version=1)
                args.update(values)
                with self.assertRaises(pub.PublishError) as caught:
                    pub.publish(self.client, self.release, warn=self.quiet, **args)
                self.assertIn(text, str(caught.exception))
        self.assertFalse(os.path.exists(self.release))
        with self.assertRaises(pub.PublishError):
            pub.publish(self.client, os.path.join(self.client, "out"), 1, warn=self.quiet)

    def test_rules_and_warnings(self):
        rules = pub.parse_rules("k  UserData/**\nk ini/*.INI\nL KVLauncher.exe\nL Tools/**\n"
                                "x  Nothing/**\n")
        warnings = []
        pub.publish(self.client, self.release, 1, rules=rules, warn=warnings.append)
        _, lines = kvmanifest(os.path.join(self.release, "manifest"))
        flags = {line.split(" ", 6)[6]: line.split(" ")[3] for line in lines[3:]}
        self.assertEqual(flags["Ini/KVGraphics.ini"], "k")
        self.assertEqual(flags["UserData/keys/bindings.cfg"], "k")
        self.assertEqual(flags["Tools/x.both"], "L")
        self.assertEqual(flags["readme.TXT"], "-")
        self.assertEqual(warnings, [
            "rule on line 5 (x Nothing/**) matches no file",
            "2 files are flagged 'L'; the launcher takes only the first, KVLauncher.exe"])
        for bad in ("k\n", "k\u00e9 a\n"):
            with self.assertRaises(pub.PublishError):
                pub.parse_rules(bad)


class PublishedVersions(unittest.TestCase):
    """A version means one content for ever, and no version may leave no room above it."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kvpub-")
        self.client = os.path.join(self.tmp, "client")
        self.release = os.path.join(self.tmp, "release")
        os.makedirs(self.client)
        self.write("a.txt", b"first")
        self.quiet = lambda text: None

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, rel, data):
        with open(os.path.join(self.client, rel), "wb") as f:
            f.write(data)

    def state(self):
        return sorted(os.path.relpath(os.path.join(top, name), self.release)
                      for top, _, names in os.walk(self.release) for name in names)

    def test_same_version_with_other_content_refused(self):
        pub.publish(self.client, self.release, 5, warn=self.quiet, sign_key=SIGN_KEY)
        with open(os.path.join(self.release, "manifest"), "rb") as f:
            published = f.read()
        # A release folder from before the copies were kept: the served manifest still counts.
        for keep_copies in (True, False):
            with self.subTest(keep_copies=keep_copies):
                if not keep_copies:
                    shutil.rmtree(os.path.join(self.release, "manifests"))
                before = self.state()
                self.write("a.txt", b"other")
                with self.assertRaises(pub.PublishError) as caught:
                    pub.publish(self.client, self.release, 5, warn=self.quiet, sign_key=SIGN_KEY)
                self.assertEqual(str(caught.exception), "version 5 was already published with other content, "
                                 "and launchers that installed it refuse a second version 5: publish this "
                                 "content as version 6 or higher")
                self.assertEqual(self.state(), before)  # not even the new blob
                with open(os.path.join(self.release, "manifest"), "rb") as f:
                    self.assertEqual(f.read(), published)
                # The same content again is the same release.
                self.write("a.txt", b"first")
                pub.publish(self.client, self.release, 5, warn=self.quiet, sign_key=SIGN_KEY)
        self.write("a.txt", b"other")
        pub.publish(self.client, self.release, 6, warn=self.quiet, sign_key=SIGN_KEY)
        self.assertEqual(listing(os.path.join(self.release, "manifests")), [".publish-cache", "5", "6"])
        with open(os.path.join(self.release, "manifests", "5"), "rb") as f:
            self.assertEqual(f.read(), published)

    def test_version_jumps(self):
        jump = 10 ** 15
        top = (1 << 63) - 1
        cases = [  # versions published before, the new one, allowed without --allow-version-jump
            ([], jump, True), ([], jump + 1, False), ([], top, False),
            ([7], 7 + jump, True), ([7], 8 + jump, False), ([7, 3], top, False),
            ([20261221], 20261222, True), ([top - 5], top, True), ([9, 2], 4, True),
        ]
        for earlier, version, allowed in cases:
            with self.subTest(earlier=earlier, version=version):
                shutil.rmtree(self.release, ignore_errors=True)
                for number in earlier:
                    pub.publish(self.client, self.release, number, warn=self.quiet, allow_version_jump=True)
                if allowed:
                    pub.publish(self.client, self.release, version, warn=self.quiet)
                    continue
                with self.assertRaises(pub.PublishError) as caught:
                    pub.publish(self.client, self.release, version, warn=self.quiet)
                base = "the highest published version %d" % max(earlier) if earlier else "0"
                self.assertEqual(str(caught.exception), "version %d is more than %d above %s: launchers that "
                                 "accept it refuse every later release below it (pass --allow-version-jump if "
                                 "that is meant)" % (version, jump, base))
                self.assertEqual(pub.release_history.copied_versions(self.release), sorted(earlier, reverse=True))
        shutil.rmtree(self.release)
        result = run_publisher(self.client, self.release, "--version", str(top), "--sign-key", SIGN_KEY)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"error: version 9223372036854775807 is more than", result.stderr)
        result = run_publisher(self.client, self.release, "--version", str(top), "--sign-key", SIGN_KEY,
                               "--allow-version-jump")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(listing(os.path.join(self.release, "manifests")), [".publish-cache", str(top)])

    def test_one_publisher_at_a_time(self):
        pub.publish(self.client, self.release, 1, warn=self.quiet)
        with pub.release_history.folder_lock(self.release):
            with self.assertRaises(pub.PublishError) as caught:
                pub.publish(self.client, self.release, 2, warn=self.quiet)
        self.assertIn("another publish or prune is working on", str(caught.exception))
        pub.publish(self.client, self.release, 2, warn=self.quiet)


class Globs(unittest.TestCase):
    def test_table(self):
        cases = [
            ("Save/**", "Save/a.txt", True), ("Save/**", "save/a/b/c.txt", True),
            ("Save/**", "Saved/a.txt", False), ("Save/**", "x/Save/a.txt", False),
            ("*.ini", "a.ini", True), ("*.ini", "Ini/a.ini", False), ("*.ini", "A.INI", True),
            ("**/*.cfg", "a.cfg", True), ("**/*.cfg", "x/y/a.cfg", True), ("**/*.cfg", "a.cfgx", False),
            ("Ini/*", "Ini/a", True), ("Ini/*", "Ini/a/b", False),
            ("?.txt", "a.txt", True), ("?.txt", "ab.txt", False), ("?.txt", "/.txt", False),
            ("a+b(1).txt", "a+b(1).txt", True), ("a+b(1).txt", "aab1.txt", False),
            ("KVLauncher.exe", "kvlauncher.exe", True), ("KVLauncher.exe", "x/KVLauncher.exe", False),
        ]
        for pattern, path, match in cases:
            self.assertEqual(bool(pub.glob_to_regex(pattern).match(path)), match, (pattern, path))


class SameRulesAsTheLauncher(unittest.TestCase):
    """The publisher's path check and the launcher's parser agree, path by path."""

    def assert_agree(self, paths, refused, error):
        """For each path, the launcher refuses a one-file manifest exactly when refused(path)
        says so, with the line error(path)."""
        tmp = tempfile.mkdtemp(prefix="kvpub-")
        try:
            manifest = os.path.join(tmp, "manifest")
            for path in paths:
                with self.subTest(path=path):
                    line = "file %s 1 - %s" % ("ab" * 32, path)
                    with open(manifest, "wb") as f:
                        f.write(("KVPATCH 1\nversion 1\n%s\nend\n" % line).encode("utf-8"))
                    rc, lines = kvmanifest(manifest)
                    self.assertEqual(rc != 0, refused(path), lines)
                    if refused(path):
                        self.assertEqual(lines, ["ERROR line 3: " + error(path)])
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_paths(self):
        paths = ["data/a.txt", "data\\a.txt", "/data/a.txt", "data//a.txt", "data/", "../a.txt",
                 "data/../a.txt", "a..b.txt", "CON", "con.txt", "data/Com1.log", "con .txt",
                 "com10.txt", "console.txt", "lpt0", "data/a.", "data/a ", "data/.hidden", "./a",
                 "a/./b", "conout$.x", "C:/a", "a*b", "a<b", "a>b", "a\"b", "a|b", "a\x7fb",
                 "caf\u00e9", " lead", "a b/c d.txt", "x" * 240, "x" * 241, "a/" * 119 + "bb",
                 "a/" * 120 + "b"]
        self.assert_agree(paths, lambda p: not pub.is_safe_relative_path(p), lambda p: "unsafe path '%s'" % p)

    def test_quick_check_passes_no_path_the_close_look_refuses(self):
        """The quick check that spares most paths the close look (and the launcher's parser
        above) passes none that the close look refuses, over names made of the characters
        that make a path unsafe."""
        rng = random.Random(5)
        pieces = [b"con", b"CoM1", b"com10", b"lpt9", b"Nul", b"aux", b"prn", b"conin$", b"a", b"Z", b"0", b".",
                  b"..", b" ", b"/", b"-", b"_", b"$", b"\\", b":", b"\x7f", b"\xc3\xa9"]
        passed = 0
        for _ in range(100000):
            path = b"".join(rng.choice(pieces) for _ in range(rng.randint(1, 8)))
            if pub.PLAINLY_SAFE.fullmatch(path):
                passed += 1
                self.assertIsNone(pub.closer_look(path), path)
        self.assertGreater(passed, 1000)

    def test_working_file_names(self):
        paths = ["KVRes0.pak", "kvres7.PAK", "KVResX.pak", "KVRes.idx", "kvres.idx.tmp", "KVRes_0123456789abcdef.kvdl",
                 "KVRes_0123456789abcdefp.kvdl", "Data/x.bin.kvdl", "Data/x.bin.KVPart", "Data/x.bin.kvctl",
                 "Ini/KVLauncher.cache", "Ini/KVLauncher.cache.tmp", "Ini/KVLauncher.release",
                 "Ini/KVLauncher.release.tmp", "Ini/KVLauncher.swept", "Log/KVLauncher.log", "LOG/kvlauncher.log.1",
                 "KVLauncher.exe.new", "KVLauncher.exe.old", "Ini/KVStage/" + "a" * 64, "INI/kvstage/x/y.txt",
                 # ordinary names beside them
                 "Data/KVRes0.pak", "KVRes0.pak.bak", "KVRes.idx2", "KVStd.idx", "KVLauncher.exe", "Data/x.kvdlx",
                 "Ini/KVLauncher.cache2", "Log/other.log", "Log/KVLauncher.log.2", "Data/KVLauncher.exe.new",
                 "Ini/KVStage2", "Data/Ini/KVStage/a"]
        self.assert_agree(paths, lambda p: pub.working_file_reason(p) is not None,
                          lambda p: "'%s' is one of the launcher's working files" % p)

    def test_unknown_lines_logged_and_skipped(self):
        tmp = tempfile.mkdtemp(prefix="kvpub-")
        try:
            manifest = os.path.join(tmp, "manifest")
            long_line = "future " + "z" * 100
            with open(manifest, "wb") as f:
                f.write(("\ufeffKVPATCH 1\r\nversion 7\r\n%s\r\nVersion 8\r\nend\r\n\r\n"
                         % long_line).encode("utf-8"))
            rc, lines = kvmanifest(manifest, tmp)
            self.assertEqual((rc, lines[0]), (0, "OK version=7 files=0"))
            with open(os.path.join(tmp, "Log", "KVLauncher.log"), "rb") as f:
                log = f.read().decode("utf-8")
            messages = [line.split("] ", 1)[1] for line in log.lstrip("\ufeff").splitlines()]
            self.assertEqual(messages, ["manifest: ignoring unknown line 3: " + long_line[:80],
                                        "manifest: ignoring unknown line 4: Version 8"])
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
