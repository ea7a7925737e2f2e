"""Pruning a release folder: what the newest releases name stays, the rest goes, and a
player older than every kept release still updates."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from kvharness import PUBLIC_KEY, SIGN_KEY, SOURCE_DIR, GameFolder, console_update, patch_settings
from releases import Release, demo_files, mismatches
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import publish_release as pub  # noqa: E402
import release_history  # noqa: E402
import release_prune  # noqa: E402

PUBLISHER = os.path.join(SOURCE_DIR, "tools", "publish_release.py")


def run_publisher(*args):
    done = subprocess.run([sys.executable, PUBLISHER, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=300)
    return done.returncode, done.stdout.decode().splitlines(), done.stderr.decode()


def sha(data):
    return hashlib.sha256(data).hexdigest()


class Pruning(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kvprune-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.client = os.path.join(self.tmp, "client")
        self.out = os.path.join(self.tmp, "release")
        self.manifests = {}

    def publish(self, version, files):
        shutil.rmtree(self.client, ignore_errors=True)
        for rel, data in files.items():
            path = os.path.join(self.client, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        pub.publish(self.client, self.out, version, sign_key=SIGN_KEY, warn=lambda text: None)
        with open(os.path.join(self.out, "manifest"), "rb") as f:
            self.manifests[version] = f.read()

    def put(self, rel, data):
        with open(os.path.join(self.out, rel), "wb") as f:
            f.write(data)

    def tree(self):
        """Every file of the release folder but the publisher's cache (pruning leaves it)."""
        return sorted(os.path.relpath(os.path.join(top, name), self.out)
                      for top, _, names in os.walk(self.out) for name in names if name != ".publish-cache")

    def named_by(self, *versions):
        """Every file the releases of these versions need, as release-relative paths."""
        paths = set()
        for version in versions:
            manifest = self.manifests[version]
            paths |= {"manifests/%d" % version, "sig/" + sha(manifest)}
            paths |= {"blob/" + line.split()[1] for line in manifest.decode().splitlines()
                      if line.startswith("file ")}
        return paths

    def three_releases(self):
        shared, big = b"in every release", b"B" * 5000
        self.publish(1, {"a.txt": b"a1", "shared.txt": shared, "big.bin": big})
        self.publish(2, {"a.txt": b"a22", "shared.txt": shared, "big.bin": big})
        self.publish(3, {"a.txt": b"a333", "shared.txt": shared, "c.txt": b"new in 3"})
        os.makedirs(os.path.join(self.out, "chunks"), exist_ok=True)
        self.put("chunks/" + sha(big), b"an index of big.bin")
        self.put("chunks/" + sha(b"a1"), b"an index")
        self.put("blob/.%s.tmp-4242-0" % sha(b"x"), b"left by a killed publisher")
        self.put("blob/README", b"not ours: left alone")
        return big

    def test_keeps_what_the_newest_releases_name(self):
        big = self.three_releases()
        first = sorted(self.named_by(1) - self.named_by(2, 3)) + ["chunks/" + sha(b"a1"),
                                                                   "blob/.%s.tmp-4242-0" % sha(b"x")]
        before = self.tree()
        said = []
        self.assertEqual(release_prune.prune(self.out, 2, dry_run=True, say=said.append)[0], len(first))
        self.assertEqual(self.tree(), before)
        sizes = {rel: os.path.getsize(os.path.join(self.out, rel)) for rel in first}
        self.assertEqual(sorted(said[:-1]), sorted("would remove %s (%d bytes)" % (rel, sizes[rel]) for rel in first))
        self.assertEqual(said[-1], "prune: kept versions 3, 2; would remove %d files, %d bytes"
                         % (len(first), sum(sizes.values())))

        said = []
        release_prune.prune(self.out, 2, say=said.append)
        self.assertEqual(said[-1], "prune: kept versions 3, 2; removed %d files, %d bytes"
                         % (len(first), sum(sizes.values())))
        self.assertEqual(self.tree(), sorted(set(before) - set(first)))

        release_prune.prune(self.out, 1, say=lambda text: None)
        self.assertEqual(self.tree(), sorted(self.named_by(3) | {"manifest", "blob/README"}))
        self.assertFalse(os.path.exists(os.path.join(self.out, "chunks", sha(big))))

    def test_the_served_release_is_always_kept(self):
        self.three_releases()
        # Version 2 served again, byte for byte: the highest version and the served one stay.
        shutil.copyfile(os.path.join(self.out, "manifests", "2"), os.path.join(self.out, "manifest"))
        said = []
        release_prune.prune(self.out, 1, say=said.append)
        self.assertTrue(said[-1].startswith("prune: kept versions 3, 2; removed "), said)
        self.assertEqual(set(self.tree()) - {"blob/README", "manifest", "chunks/" + sha(b"B" * 5000)},
                         self.named_by(2, 3))

    def test_nothing_removed_when_unsure(self):
        self.three_releases()
        with open(os.path.join(self.out, "manifests", "2"), "r+b") as f:
            f.truncate(30)
        before = self.tree()
        cases = [
            (self.out, 0, "--prune-keep is 1 or more (the served release is always kept)"),
            (os.path.join(self.tmp, "nowhere"), 1, "no release folder at %s/nowhere" % self.tmp),
            (self.client, 1, "no manifest in %s: nothing has been published there" % self.client),
            (self.out, 2, "manifests/2 is not a manifest the launcher takes (last line is not 'end' "
                          "(incomplete manifest)); nothing was removed"),
        ]
        for folder, keep, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(release_history.ReleaseFolderError) as caught:
                    release_prune.prune(folder, keep, say=lambda text: None)
                self.assertEqual(str(caught.exception), text)
        with release_history.folder_lock(self.out):
            rc, lines, err = run_publisher("prune", self.out, "--prune-keep", "1")
        self.assertEqual(rc, 1)
        self.assertIn("publish_release: error: another publish or prune is working on", err)
        self.assertEqual(self.tree(), before)

    def test_command_line(self):
        self.three_releases()
        rc, lines, err = run_publisher("prune", self.out, "--prune-keep", "2", "--dry-run")
        self.assertEqual(rc, 0, err)
        self.assertTrue(lines[-1].startswith("prune: kept versions 3, 2; would remove 5 files, "), lines)
        # Publishing with --prune-keep prunes right after the new manifest is out.
        with open(os.path.join(self.client, "a.txt"), "wb") as f:
            f.write(b"a4444")
        rc, lines, err = run_publisher(self.client, self.out, "--version", "4", "--sign-key", SIGN_KEY,
                                       "--prune-keep", "1")
        self.assertEqual(rc, 0, err)
        self.assertTrue(lines[0].startswith("published version 4 "), lines)
        self.assertTrue(lines[-1].startswith("prune: kept version 4; removed "), lines)
        self.assertEqual(release_history.copied_versions(self.out), [4])


class PlayerOlderThanTheKeptReleases(unittest.TestCase):
    def test_updates_from_the_first_release_to_the_third(self):
        v1 = demo_files(seed=1)
        v2 = dict(v1, **{"Data/Maps/map01.dat": os.urandom(300000)})
        del v2["Data/Sound/a b.ogg"]
        v3 = dict(v2, **{"Data/Maps/map02.dat": os.urandom(70001), "Data/new.txt": b"new in 3\r\n",
                         "Data/Maps/map01.dat": os.urandom(290000)})
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            old_blobs = set(release.digests().values())

            release.publish(v2, 2)
            release.publish(v3, 3)
            rc, lines, err = run_publisher("prune", release.out, "--prune-keep", "1")
            self.assertEqual(rc, 0, err)
            gone = old_blobs - set(release.digests().values())
            self.assertEqual(len(gone), 3, lines)  # v1's map01, map02 and a b.ogg
            for digest in gone:
                self.assertFalse(os.path.exists(os.path.join(release.out, "blob", digest)))

            check = subprocess.run([sys.executable, PUBLISHER, "check", nginx.base_url, "--public-key",
                                    PUBLIC_KEY, "--full"], stdout=subprocess.PIPE, timeout=120)
            self.assertEqual(check.returncode, 0, check.stdout)

            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertEqual(mismatches(game.path, v3), [])


if __name__ == "__main__":
    unittest.main()
