"""Upcoming releases in the publisher: published ahead as OUT/upcoming beside the served
manifest, made live by 'golive' only when everything they name is there, replaced by a
newer one, kept by prune and checked by check."""
import hashlib
import http.client
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from kvharness import PUBLIC_KEY, SIGN_KEY, SOURCE_DIR
from releases import MiB, write_tree
from servers import NginxServer

PUBLISHER = os.path.join(SOURCE_DIR, "tools", "publish_release.py")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def version_files(version):
    """A client whose content depends on the version, with a shared file and a large one."""
    return {
        "shared.txt": b"the same in every version\n",
        "Data/v.txt": b"version %d\n" % version,
        "Data/big.bin": bytes([version % 251]) * (MiB + 100),
    }


def get(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request("GET", path)
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


class UpcomingReleases(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kvupcoming-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.out = os.path.join(self.tmp, "release")
        self.manifests = {}

    def publisher(self, *args):
        done = subprocess.run([sys.executable, PUBLISHER, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=300)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def publish(self, version, upcoming=False, expect_ok=True, extra=None):
        client = os.path.join(self.tmp, "client%d" % version)
        shutil.rmtree(client, ignore_errors=True)
        write_tree(client, {**version_files(version), **(extra or {})})
        rc, out, err = self.publisher(client, self.out, "--version", str(version), "--sign-key", SIGN_KEY,
                                      *(["--upcoming"] if upcoming else []))
        if expect_ok:
            self.assertEqual(rc, 0, err)
            self.manifests[version] = self.read("manifests/%d" % version)
        return rc, out, err

    def read(self, rel):
        with open(os.path.join(self.out, rel), "rb") as f:
            return f.read()

    def exists(self, rel):
        return os.path.exists(os.path.join(self.out, rel))

    def test_published_ahead_then_live(self):
        self.publish(1)
        rc, out, _ = self.publish(2, upcoming=True)
        self.assertIn("published upcoming version 2", out)
        self.assertEqual(self.read("manifest"), self.manifests[1])
        self.assertEqual(self.read("upcoming"), self.manifests[2])
        self.assertTrue(self.exists("sig/" + sha(self.manifests[2])))
        for data in version_files(2).values():
            self.assertTrue(self.exists("blob/" + sha(data)))
        self.assertTrue(self.exists("chunks/" + sha(version_files(2)["Data/big.bin"])))
        with NginxServer(self.out) as server:
            self.assertEqual(get(server.port, "/manifest"), (200, self.manifests[1]))
            self.assertEqual(get(server.port, "/upcoming"), (200, self.manifests[2]))
            rc, out, err = self.publisher("golive", self.out)
            self.assertEqual(rc, 0, err)
            self.assertIn("version 2 is live", out)
            self.assertEqual(get(server.port, "/manifest"), (200, self.manifests[2]))
            self.assertEqual(get(server.port, "/upcoming")[0], 404)
        self.assertFalse(self.exists("upcoming"))

    def test_golive_refusals_change_nothing(self):
        def no_upcoming():
            pass

        def blob_gone():
            self.publish(2, upcoming=True)
            os.unlink(os.path.join(self.out, "blob", sha(b"version 2\n")))

        def index_gone():
            self.publish(2, upcoming=True)
            os.unlink(os.path.join(self.out, "chunks", sha(version_files(2)["Data/big.bin"])))

        def signature_gone():
            self.publish(2, upcoming=True)
            os.unlink(os.path.join(self.out, "sig", sha(self.manifests[2])))

        def standard_form_gone():
            # KVStd.idx names a standard form no manifest names: players who chose standard
            # resources fetch it, so it must be there too.
            form = b"S" * 3000
            index = "KVSTD 1\nbase 1\ngroup 1 10 5 label\na 1 %s %d a.std0\nend\n" % (sha(form), len(form))
            self.publish(2, upcoming=True, extra={"KVStd.idx": index.encode()})

        def not_a_manifest():
            with open(os.path.join(self.out, "upcoming"), "wb") as f:
                f.write(b"KVPATCH 1\nversion 2\nfile nonsense\n")

        for arrange, error in [
            (no_upcoming, "no upcoming release in"),
            (blob_gone, "names 1 file not in"),
            (index_gone, "names 1 file not in"),
            (signature_gone, "names 1 file not in"),
            (standard_form_gone, "names 1 file not in"),
            (not_a_manifest, "is not a manifest the launcher takes"),
        ]:
            with self.subTest(arrange.__name__):
                shutil.rmtree(self.out, ignore_errors=True)
                self.publish(1)
                arrange()
                upcoming = self.read("upcoming") if self.exists("upcoming") else None
                rc, _, err = self.publisher("golive", self.out)
                self.assertEqual(rc, 1)
                self.assertIn(error, err)
                self.assertEqual(self.read("manifest"), self.manifests[1])
                self.assertEqual(self.read("upcoming") if self.exists("upcoming") else None, upcoming)

    def test_upcoming_not_above_the_served_release_refused(self):
        self.publish(3)
        for version in (2, 3):
            with self.subTest(version=version):
                rc, _, err = self.publish(version, upcoming=True, expect_ok=False)
                self.assertEqual(rc, 1)
                self.assertIn("an upcoming release must have a version above the served manifest's 3", err)
                self.assertFalse(self.exists("upcoming"))
                self.assertEqual(self.read("manifest"), self.manifests[3])

    def test_newer_upcoming_replaces_the_older(self):
        self.publish(1)
        self.publish(2, upcoming=True)
        _, out, _ = self.publish(3, upcoming=True)
        self.assertIn("it replaces the upcoming version 2", out)
        self.assertEqual(self.read("upcoming"), self.manifests[3])
        self.assertEqual(self.read("manifest"), self.manifests[1])

    def test_live_publish_at_or_above_the_upcoming_removes_it(self):
        self.publish(1)
        self.publish(2, upcoming=True)
        _, _, err = self.publish(2)  # the same content published live: the upcoming has nothing left to do
        self.assertIn("the upcoming version 2 is not above the version 2 now served: it was removed", err)
        self.assertFalse(self.exists("upcoming"))
        self.assertEqual(self.read("manifest"), self.manifests[2])

    def test_prune_keeps_what_the_upcoming_release_names(self):
        for version in (1, 2):
            self.publish(version)
        self.publish(3, upcoming=True)
        # Keep one: only the served 2 and the upcoming 3 stay.
        rc, _, err = self.publisher("prune", self.out, "--prune-keep", "1")
        self.assertEqual(rc, 0, err)
        for version, kept in ((1, False), (2, True), (3, True)):
            with self.subTest(version=version):
                self.assertEqual(self.exists("blob/" + sha(b"version %d\n" % version)), kept)
                self.assertEqual(self.exists("sig/" + sha(self.manifests[version])), kept)
                self.assertEqual(self.exists("chunks/" + sha(version_files(version)["Data/big.bin"])), kept)
        rc, _, err = self.publisher("golive", self.out)
        self.assertEqual(rc, 0, err)

    def test_check_asks_for_the_upcoming_release(self):
        def nothing():
            pass

        def blob_gone():
            os.unlink(os.path.join(self.out, "blob", sha(b"version 2\n")))

        def unsigned():
            os.unlink(os.path.join(self.out, "sig", sha(self.manifests[2])))

        def older():
            # Served as upcoming though below the live release: launchers refuse it.
            shutil.copyfile(os.path.join(self.out, "manifests", "0"), os.path.join(self.out, "upcoming"))

        for arrange, code, last in [
            (nothing, 0, "check OK: upcoming version 2: all 3 blobs there with the right size; "
                         "chunk indexes: 1 found, 0 absent; version 2: 1 found"),
            (blob_gone, 1, "check FAILED: upcoming version 2: 1 of 3 blobs not as the manifest says (1 missing); "
                           "chunk indexes: 1 found, 0 absent; version 2: 1 found"),
            (unsigned, 1, "check FAILED: signature /sig/%s: not on the server, HTTP 404"),
            (older, 1, "check FAILED: upcoming: version 0 is not above the served version 1: launchers refuse it"),
        ]:
            with self.subTest(arrange.__name__):
                shutil.rmtree(self.out, ignore_errors=True)
                self.publish(0)
                self.publish(1)
                self.publish(2, upcoming=True)
                arrange()
                with NginxServer(self.out) as server:
                    done = subprocess.run([sys.executable, PUBLISHER, "check", "http://127.0.0.1:%d" % server.port,
                                           "--public-key", PUBLIC_KEY], stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, timeout=120)
                lines = done.stdout.decode().splitlines()
                self.assertEqual(done.returncode, code, lines)
                self.assertIn("check OK: version 1:", lines[1])
                self.assertEqual(lines[-1], last.replace("%s", sha(self.manifests[2])))


if __name__ == "__main__":
    unittest.main()
