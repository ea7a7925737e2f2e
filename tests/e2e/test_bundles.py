"""Bundles of small files: the launcher fetches the small files of a fresh install and of a
patch through byte ranges of the publisher's bundles (the server's log shows it), puts each
in place byte-exact, and fetches alone, with one line, what a damaged bundle or a lying
map could not give; a run killed during a bundle's transfer goes on from there."""
import os
import random
import re
import sys
import unittest

from kvharness import SOURCE_DIR, GameFolder, console_update, patch_settings, update_killed_when
from releases import Release, leftovers, mismatches
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import release_bundles  # noqa: E402

FILES = 300
LIE_SIZE = 3000


def small_files(version=1):
    """FILES files of 1,000 to 6,000 bytes in 12 folders; in version 2 every third changes.
    Two files of one size (Data/lie/) let a map lie about one of them."""
    files = {}
    for n in range(FILES):
        rng = random.Random(n * 31 + (version if n % 3 == 0 else 0))
        files["Data/d%02d/f%04d.bin" % (n % 12, n)] = rng.randbytes(rng.randint(1000, 6000))
    files["Data/lie/a.bin"] = random.Random(-1).randbytes(LIE_SIZE)
    files["Data/lie/b.bin"] = random.Random(-2).randbytes(LIE_SIZE)
    return files


def requests(nginx, folder):
    """The GET lines of the server's log for paths in that folder ("blob", "bundle")."""
    return [line for line in nginx.access_log_lines() if '"GET /%s/' % folder in line]


def bundle_of(release, version, rel):
    """(bundle digest, offset, size) of the file's blob in the version's map."""
    digest = release.digest(rel)
    for bundle, _size, blobs in release_bundles.read_map(release.out, version):
        for blob, offset, size in blobs:
            if blob == digest:
                return bundle, offset, size
    raise AssertionError("%s is in no bundle" % rel)


def bundle_blobs(release, rel):
    """The digest of the bundle holding the file's blob, and the digests of all its blobs."""
    bundle = bundle_of(release, 1, rel)[0]
    blobs = next(blobs for digest, _size, blobs in release_bundles.read_map(release.out, 1) if digest == bundle)
    return bundle, [blob for blob, _offset, _size in blobs]


class BundledInstallAndPatch(unittest.TestCase):
    def test_fresh_install_and_patch_through_bundle_ranges(self):
        with Release(small_files(1), rules="") as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(mismatches(game.path, release.files), [])
            self.assertEqual(leftovers(game.path), [])
            ranged = requests(nginx, "bundle")
            self.assertTrue(ranged and all('"bytes=' in line and " 206 " in line for line in ranged), ranged)
            self.assertLess(len(ranged) * 5, FILES)
            self.assertEqual(requests(nginx, "blob"), [])
            self.assertEqual(sum("from a bundle" in m for m in game.log_messages()), FILES + 2)
            self.assertEqual(sum(line.startswith("download ") for line in printed), FILES + 2)

            before = len(nginx.access_log_lines())
            release.publish(small_files(2), 2, rules="")
            changed = FILES // 3
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(mismatches(game.path, release.files), [])
            self.assertEqual(leftovers(game.path), [])
            patch_log = nginx.access_log_lines()[before:]
            new_bundles = set(release_bundles.map_names(release.out, 2)) - release_bundles.map_names(release.out, 1)
            self.assertTrue(new_bundles)
            self.assertTrue(any('"GET /bundle/%s' % digest in line for line in patch_log for digest in new_bundles))
            self.assertFalse(any('"GET /blob/' in line for line in patch_log))
            self.assertIn("bundles: %d files put in place from" % changed,
                          " ".join(m for m in game.log_messages() if m.startswith("bundles: ")))


class DamagedBundles(unittest.TestCase):
    """Each damage ends byte-exact through /blob/<digest>, with one line saying so."""

    def check_damage(self, damage, line):
        """damage(release) spoils it and returns the digests that must come one by one."""
        with Release(small_files(1), rules="") as release:
            fetched_alone = damage(release)
            with NginxServer(release.out) as nginx, GameFolder() as game:
                game.write_settings(patch_settings(nginx.port))
                code, printed = console_update(game)
                self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
                self.assertEqual(mismatches(game.path, release.files), [])
                self.assertEqual(leftovers(game.path), [])
                said = [m for m in game.log_messages() if re.search(line, m)]
                self.assertEqual(len(said), 1, said)
                blobs = requests(nginx, "blob")
                self.assertEqual(len(blobs), len(fetched_alone), blobs)
                for digest in fetched_alone:
                    self.assertTrue(any(digest in request for request in blobs), digest)

    def test_one_blob_altered(self):
        def alter(release):
            bundle, offset, _size = bundle_of(release, 1, "Data/d05/f0005.bin")
            with open(os.path.join(release.out, "bundle", bundle), "r+b") as f:
                f.seek(offset + 10)
                byte = f.read(1)
                f.seek(offset + 10)
                f.write(bytes([byte[0] ^ 0xff]))
            return [release.digest("Data/d05/f0005.bin")]
        self.check_damage(alter, r"^Data/d05/f0005\.bin: its bytes in bundle [0-9a-f]{64} do not match its sha256")

    def test_truncated_bundle(self):
        def truncate(release):
            bundle, digests = bundle_blobs(release, "Data/d05/f0005.bin")
            path = os.path.join(release.out, "bundle", bundle)
            with open(path, "r+b") as f:
                f.truncate(os.path.getsize(path) // 2)
            return digests
        self.check_damage(truncate, r"^bundle [0-9a-f]{64}: .*; its \d+ files left come one by one$")

    def test_missing_bundle(self):
        def remove(release):
            bundle, digests = bundle_blobs(release, "Data/d05/f0005.bin")
            os.unlink(os.path.join(release.out, "bundle", bundle))
            return digests
        self.check_damage(remove, r"^bundle [0-9a-f]{64}: HTTP 404; its \d+ files left come one by one$")

    def test_lying_map(self):
        def lie(release):
            # The map names b.bin's digest where a.bin's bytes are (both of one size), so the
            # launcher asks there for b.bin; a.bin, named nowhere now, comes one by one.
            path = release_bundles.map_path(release.out, 1)
            with open(path, "rb") as f:
                text = f.read()
            a, b = release.digest("Data/lie/a.bin"), release.digest("Data/lie/b.bin")
            self.assertLess(text.index(a.encode()), text.index(b.encode()))
            with open(path, "wb") as f:
                f.write(text.replace(a.encode(), b.encode()))
            return [a, b]
        self.check_damage(lie, r"^Data/lie/b\.bin: its bytes in bundle [0-9a-f]{64} do not match its sha256")


class KilledDuringABundle(unittest.TestCase):
    def test_a_killed_bundle_transfer_resumes(self):
        with Release(small_files(1), rules="") as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port, "MaxKBps=100\n"))

            def some_placed():
                return sum("from a bundle" in m for m in game.log_messages()) >= 20
            self.assertTrue(update_killed_when(game, some_placed, "files from a bundle"))
            placed = {m.split(" ")[2] for m in game.log_messages() if "from a bundle" in m}
            self.assertLess(len(placed), FILES)
            first_run = len(game.log_messages())

            game.write_settings(patch_settings(nginx.port))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(mismatches(game.path, release.files), [])
            self.assertEqual(leftovers(game.path), [])
            second = game.log_messages()[first_run:]
            again = {m.split(" ")[2] for m in second if m.startswith("download ")}
            self.assertEqual(again & placed, set())
            self.assertTrue(any("from a bundle" in m for m in second))
            self.assertEqual(requests(nginx, "blob"), [])


if __name__ == "__main__":
    unittest.main()
