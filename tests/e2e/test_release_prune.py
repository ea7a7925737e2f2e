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
from test_hd_voice import ContentChecks, Content, settings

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
        os.makedirs(os.path.join(self.out, "chunks2"), exist_ok=True)
        self.put("chunks2/" + sha(big), b"its version 2")
        self.put("chunks2/" + sha(b"a1"), b"an index, version 2")
        self.put("blob/.%s.tmp-4242-0" % sha(b"x"), b"left by a killed publisher")
        self.put("blob/README", b"not ours: left alone")
        return big

    def test_keeps_what_the_newest_releases_name(self):
        big = self.three_releases()
        first = sorted(self.named_by(1) - self.named_by(2, 3)) + ["chunks/" + sha(b"a1"), "chunks2/" + sha(b"a1"),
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
        self.assertFalse(os.path.exists(os.path.join(self.out, "chunks2", sha(big))))

    def test_the_served_release_is_always_kept(self):
        self.three_releases()
        # Version 2 served again, byte for byte: the highest version and the served one stay.
        shutil.copyfile(os.path.join(self.out, "manifests", "2"), os.path.join(self.out, "manifest"))
        said = []
        release_prune.prune(self.out, 1, say=said.append)
        self.assertTrue(said[-1].startswith("prune: kept versions 3, 2; removed "), said)
        self.assertEqual(set(self.tree()) - {"blob/README", "manifest", "chunks/" + sha(b"B" * 5000),
                                            "chunks2/" + sha(b"B" * 5000)},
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

    def standard_index(self, *forms):
        """KVStd.idx text naming these standard forms, each of a file a.txt has in HD."""
        lines = ["KVSTD 1", "base 1", "group 1 10 5 label"]
        lines += ["r 1 %s 2 %s %d a.txt" % (sha(b"a1"), sha(form), len(form)) for form in forms[:1]]
        lines += ["a 1 %s %d a.std%d" % (sha(form), len(form), i) for i, form in enumerate(forms[1:])]
        return ("\n".join(lines + ["end"]) + "\n").encode()

    def test_keeps_the_standard_forms_a_kept_release_names(self):
        old, kept, companion = b"S" * 3000, b"T" * 4000, b"U" * 500
        self.publish(1, {"a.txt": b"a1", "KVStd.idx": self.standard_index(old)})
        self.publish(2, {"a.txt": b"a1", "KVStd.idx": self.standard_index(kept, companion)})
        os.makedirs(os.path.join(self.out, "chunks"), exist_ok=True)
        for form in (old, kept, companion):  # the standard forms, which no manifest names
            self.put("blob/" + sha(form), form)
            self.put("chunks/" + sha(form), b"an index of a standard form")
        release_prune.prune(self.out, 1, say=lambda text: None)
        # Version 1's standard form and its index go with version 1; version 2's stay.
        self.assertEqual(self.tree(), sorted(self.named_by(2) | {"manifest"} | {
            "%s/%s" % (folder, sha(form)) for folder in ("blob", "chunks") for form in (kept, companion)}))

    def test_nothing_removed_when_a_standard_index_is_unsure(self):
        self.publish(1, {"a.txt": b"a1", "KVStd.idx": self.standard_index(b"S" * 3000)})
        good = self.standard_index(b"S" * 3000)
        index = "blob/" + sha(good)
        bad_line = good.replace(b"r 1 ", b"r 7 ")
        cases = [
            (None, "not in the folder"),
            (b"KVSTD 1\nbase 1\n", "not an KVSTD 1 file, or cut off"),
            (bad_line, "line 4: bad r line"),
            (good.replace(b"group 1 10 5", b"group 1 ten 5"), "line 3: bad group line"),
        ]
        for data, reason in cases:
            with self.subTest(reason=reason):
                if data is None:
                    os.unlink(os.path.join(self.out, index))
                else:
                    self.put(index, data)
                before = self.tree()
                with self.assertRaises(release_history.ReleaseFolderError) as caught:
                    release_prune.prune(self.out, 1, say=lambda text: None)
                self.assertEqual(str(caught.exception), "%s (KVStd.idx of version 1) is not a standard-resources "
                                 "index the launcher takes (%s); nothing was removed" % (index, reason))
                self.assertEqual(self.tree(), before)

    def test_command_line(self):
        self.three_releases()
        rc, lines, err = run_publisher("prune", self.out, "--prune-keep", "2", "--dry-run")
        self.assertEqual(rc, 0, err)
        self.assertTrue(lines[-1].startswith("prune: kept versions 3, 2; would remove 6 files, "), lines)
        # Publishing with --prune-keep prunes right after the new manifest is out.
        with open(os.path.join(self.client, "a.txt"), "wb") as f:
            f.write(b"a4444")
        rc, lines, err = run_publisher(self.client, self.out, "--version", "4", "--sign-key", SIGN_KEY,
                                       "--prune-keep", "1")
        self.assertEqual(rc, 0, err)
        self.assertTrue(lines[0].startswith("published version 4 "), lines)
        self.assertTrue(lines[-1].startswith("prune: kept version 4; removed "), lines)
        self.assertEqual(release_history.copied_versions(self.out), [4])


class StandardFormsAfterPruning(ContentChecks, unittest.TestCase):
    def test_a_player_with_standard_forms_updates_after_a_prune(self):
        content = Content(seed=8)
        choice = "HD1=0\nHD2=0\nHD3=0\n"
        with Release(content.files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            content.publish_standard(release)
            game.write_settings(settings(nginx.port, choice))
            self.run_ok(game)
            self.assertReadsBack(game, content.expected((0, 0, 0)))

            # The next release has another standard form of a map: only KVStd.idx names it.
            content.standard["map/f1.dds"] = os.urandom(6000)
            content.files["KVStd.idx"] = content.index_text()
            release.publish(content.files, 2)
            content.publish_standard(release)
            rc, lines, err = run_publisher("prune", release.out, "--prune-keep", "1")
            self.assertEqual(rc, 0, err)
            rc, lines, err = run_publisher("check", nginx.base_url, "--public-key", PUBLIC_KEY, "--full")
            self.assertEqual(rc, 0, lines)
            seen = len(game.log_messages())
            self.run_ok(game)
            log = game.log_messages()[seen:]
            self.assertFalse([line for line in log if "not on the server" in line], log)
            self.assertReadsBack(game, content.expected((0, 0, 0)))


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
