"""Bundles of small files: the publisher writes them (and keeps them on a re-publish),
check, prune and golive know them; the launcher fetches the small files of a fresh install and of a
patch through byte ranges of the publisher's bundles (the server's log shows it), puts each
in place byte-exact, and fetches alone, with one line, what a damaged bundle or a lying
map could not give; a run killed during a bundle's transfer goes on from there."""
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import unittest

from kvharness import PUBLIC_KEY, SOURCE_DIR, GameFolder, console_update, patch_settings, update_killed_when
from releases import Release, leftovers, mismatches
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import publish_release  # noqa: E402
import release_bundles  # noqa: E402
import release_prune  # noqa: E402

PUBLISHER = os.path.join(SOURCE_DIR, "tools", "publish_release.py")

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


def publisher(*args):
    done = subprocess.run([sys.executable, PUBLISHER, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=300)
    return done.returncode, done.stdout.decode().splitlines(), done.stderr.decode()


def bundle_files(out):
    return sorted(os.listdir(os.path.join(out, "bundle")))


class PublishedBundles(unittest.TestCase):
    def test_a_republish_keeps_unchanged_bundles_and_bundles_only_new_blobs(self):
        with Release(small_files(1), rules="") as release:
            first = release_bundles.read_map(release.out, 1)
            self.assertEqual(sorted(b for _d, _s, blobs in first for b, _o, _z in blobs),
                             sorted(set(release.digests().values())))
            for digest, size, blobs in first:
                with open(os.path.join(release.out, "bundle", digest), "rb") as f:
                    data = f.read()
                self.assertEqual((len(data), hashlib.sha256(data).hexdigest()), (size, digest))
                for blob, offset, length in blobs:
                    self.assertEqual(hashlib.sha256(data[offset:offset + length]).hexdigest(), blob)
            # The order a fresh install walks: folder by folder, by path within one.
            order = [b for _d, _s, blobs in first for b, _o, _z in blobs]
            by_path = sorted(release.files, key=lambda rel: (os.path.dirname(rel).lower(), rel.lower()))
            self.assertEqual(order, [release.digest(rel) for rel in by_path])

            files_before = bundle_files(release.out)
            release.publish(small_files(2), 2, rules="")
            second = release_bundles.read_map(release.out, 2)
            self.assertEqual(second[:len(first)], first)
            changed = {release.digest(rel) for rel in release.files} - {b for _d, _s, bl in first for b, _o, _z in bl}
            self.assertEqual({b for _d, _s, blobs in second[len(first):] for b, _o, _z in blobs}, changed)
            self.assertEqual(len(changed), FILES // 3)

            after_second = bundle_files(release.out)
            release.publish(small_files(2), 3, rules="")
            self.assertEqual(release_bundles.read_map(release.out, 3), second)
            self.assertEqual(bundle_files(release.out), after_second)
            self.assertEqual(set(after_second) - set(files_before), {d for d, _s, _b in second[len(first):]})

    def test_a_release_of_few_small_files_has_no_bundles(self):
        with Release({"Data/a.bin": b"a", "Data/b.bin": b"b" * 5000}, rules="") as release:
            self.assertFalse(os.path.exists(os.path.join(release.out, "bundle")))
            self.assertFalse(os.path.exists(os.path.join(release.out, "bundlemap")))

    def test_a_map_too_large_for_the_launcher_is_not_written(self):
        # (cap, whether the bundles are written): below the blobs' shortest lines nothing is;
        # between those and the map's real size the bundles are, the map is not.
        with Release(small_files(1), rules="") as release:
            entries = [(release.digest(rel), release.size(rel), rel) for rel in release.files]
            lines = len(release_bundles.small_blobs(entries)) * release_bundles.BLOB_LINE_MIN
            real = os.path.getsize(release_bundles.map_path(release.out, 1))
            self.assertLess(lines, real)
            for cap, bundles_written in [(lines - 1, False), ((lines + real) // 2, True)]:
                with self.subTest(cap=cap):
                    shutil.rmtree(os.path.join(release.out, "bundle"), ignore_errors=True)
                    warned, saved = [], release_bundles.MAP_CAP
                    release_bundles.MAP_CAP = cap
                    try:
                        summary = release_bundles.write(release.out, 7, entries, publish_release.write_atomic,
                                                        publish_release.fsync_dir, warned.append)
                    finally:
                        release_bundles.MAP_CAP = saved
                    self.assertEqual(summary["bundles"], 0)
                    self.assertFalse(os.path.exists(release_bundles.map_path(release.out, 7)))
                    self.assertEqual(len(warned), 1, warned)
                    self.assertRegex(warned[0], r"^the bundle map of version 7 would be \d+ bytes, more than the "
                                     r"launcher takes \(%d\): no map" % cap)
                    self.assertEqual(os.path.isdir(os.path.join(release.out, "bundle")) and
                                     bool(bundle_files(release.out)), bundles_written)

    def test_check_reports_damaged_bundles(self):
        with Release(small_files(1), rules="") as release, NginxServer(release.out) as nginx:
            url = "http://127.0.0.1:%d" % nginx.port
            for args in ([], ["--full"]):
                rc, lines, _ = publisher("check", url, "--public-key", PUBLIC_KEY, *args)
                self.assertEqual(rc, 0, lines)
                self.assertIn("bundles: 1, all there", lines)
            bundle, offset, _size = bundle_of(release, 1, "Data/d05/f0005.bin")
            path = os.path.join(release.out, "bundle", bundle)
            with open(path, "r+b") as f:
                f.seek(offset)
                f.write(b"\0" * 8)
            rc, lines, _ = publisher("check", url, "--public-key", PUBLIC_KEY)
            self.assertEqual(rc, 0, lines)  # the size is right: only --full reads the bytes
            rc, lines, _ = publisher("check", url, "--public-key", PUBLIC_KEY, "--full")
            self.assertEqual(rc, 1, lines)
            self.assertIn("bundle problem: /bundle/%s: blob %s at %d is not the bytes its digest names"
                          % (bundle, release.digest("Data/d05/f0005.bin"), offset), lines)
            self.assertTrue(lines[-1].startswith("check FAILED: version 1:"), lines)
            os.unlink(path)
            rc, lines, _ = publisher("check", url, "--public-key", PUBLIC_KEY)
            self.assertEqual(rc, 1, lines)
            self.assertIn("bundle problem: /bundle/%s: HTTP 404 (named by bundlemap/1)" % bundle, lines)

    def test_prune_keeps_the_bundles_of_kept_releases(self):
        with Release(small_files(1), rules="") as release:
            first = release_bundles.map_names(release.out, 1)
            # Every file changed: no bundle of version 1 is worth keeping for version 2.
            release.publish({rel: data + b"2" for rel, data in small_files(1).items()}, 2, rules="")
            second = release_bundles.map_names(release.out, 2)
            self.assertFalse(first & second)
            release_prune.prune(release.out, 1, say=lambda text: None)
            self.assertEqual(set(bundle_files(release.out)), second)
            self.assertEqual(os.listdir(os.path.join(release.out, "bundlemap")), ["2"])

    def test_golive_waits_for_the_upcoming_bundles(self):
        with Release(small_files(1), rules="") as release:
            release.publish(small_files(2), 2, rules="", upcoming=True)
            new = release_bundles.map_names(release.out, 2) - release_bundles.map_names(release.out, 1)
            hidden = os.path.join(release.root, "hidden")
            path = os.path.join(release.out, "bundle", sorted(new)[0])
            os.rename(path, hidden)
            rc, _, err = publisher("golive", release.out)
            self.assertEqual(rc, 1)
            self.assertIn("bundle/" + sorted(new)[0], err)
            os.rename(hidden, path)
            rc, _, err = publisher("golive", release.out)
            self.assertEqual(rc, 0, err)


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


class MirrorsAndBundles(unittest.TestCase):
    def test_a_mirror_without_bundles_is_not_blamed_for_them(self):
        # Files of about 50 KB: several bundles, each a 404 on the mirror; three failures in
        # a row would drop it.
        files = {"Data/m/f%03d.bin" % n: random.Random(n).randbytes(40000 + n * 50) for n in range(300)}
        with Release(files, rules="") as release:
            self.assertGreater(len(release_bundles.map_names(release.out, 1)), 3)
            copy = os.path.join(release.root, "mirror")
            shutil.copytree(release.out, copy)
            shutil.rmtree(os.path.join(copy, "bundle"))
            with NginxServer(release.out) as patch, NginxServer(copy) as mirror, GameFolder() as game:
                game.write_settings(patch_settings(patch.port, "Mirrors=127.0.0.1:%d\n" % mirror.port))
                code, printed = console_update(game)
                self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
                self.assertEqual(mismatches(game.path, release.files), [])
                self.assertTrue(requests(mirror, "bundle"))  # asked first, answered 404
                self.assertTrue(requests(patch, "bundle"))
                self.assertEqual(requests(mirror, "blob") + requests(patch, "blob"), [])
                self.assertFalse([m for m in game.log_messages() if "come one by one" in m or "in a row" in m])

    def test_a_mirror_sending_wrong_bundle_bytes_is_blamed(self):
        # The mirror's bundles have one byte of every blob spoilt: its ranges come back 206
        # with the right headers and wrong bytes, which counts against it, not as a good fetch.
        files = {"Data/m/f%03d.bin" % n: random.Random(n).randbytes(40000 + n * 50) for n in range(300)}
        with Release(files, rules="") as release:
            copy = os.path.join(release.root, "mirror")
            shutil.copytree(release.out, copy)
            for digest, _size, blobs in release_bundles.read_map(copy, 1):
                with open(os.path.join(copy, "bundle", digest), "r+b") as f:
                    for _blob, offset, _length in blobs:
                        f.seek(offset + 7)
                        byte = f.read(1)
                        f.seek(offset + 7)
                        f.write(bytes([byte[0] ^ 0xff]))
            with NginxServer(release.out) as patch, NginxServer(copy) as mirror, GameFolder() as game:
                game.write_settings(patch_settings(patch.port, "Mirrors=127.0.0.1:%d\n" % mirror.port))
                code, printed = console_update(game)
                self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
                self.assertEqual(mismatches(game.path, release.files), [])
                self.assertEqual(leftovers(game.path), [])
                self.assertTrue(requests(mirror, "bundle"))
                blamed = r"^mirror 127\.0\.0\.1:%d: bundle [0-9a-f]{64} failed \(\d+ of its blobs did not match" \
                    % mirror.port
                said = [m for m in game.log_messages() if re.search(blamed, m)]
                self.assertEqual(len(said), len(requests(mirror, "bundle")), said)


# Wrong bytes from the patch server itself: the map lies about the bundle, whose other
# ranges are then fetched one by one.
PATCH_SERVER_WRONG = (r"^bundle [0-9a-f]{64} from the patch server: 1 of its blobs did not match their sha256; "
                      r"the map's other ranges of it are not asked for$")


class DamagedBundles(unittest.TestCase):
    """Each damage ends byte-exact through /blob/<digest>, with one line saying so."""

    def check_damage(self, damage, line, also=None):
        """damage(release) spoils it and returns the digests that must come one by one; also:
        another line said once."""
        with Release(small_files(1), rules="") as release:
            fetched_alone = damage(release)
            with NginxServer(release.out) as nginx, GameFolder() as game:
                game.write_settings(patch_settings(nginx.port))
                code, printed = console_update(game)
                self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
                self.assertEqual(mismatches(game.path, release.files), [])
                self.assertEqual(leftovers(game.path), [])
                for expected in [line] + ([also] if also else []):
                    said = [m for m in game.log_messages() if re.search(expected, m)]
                    self.assertEqual(len(said), 1, (expected, said))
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
        self.check_damage(alter, r"^Data/d05/f0005\.bin: its bytes in bundle [0-9a-f]{64} do not match its sha256",
                          PATCH_SERVER_WRONG)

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
        self.check_damage(lie, r"^Data/lie/b\.bin: its bytes in bundle [0-9a-f]{64} do not match its sha256",
                          PATCH_SERVER_WRONG)


class UnwritableBlob(unittest.TestCase):
    def test_a_blob_that_cannot_be_written_says_where_and_why(self):
        # A folder stands where the file's temporary file goes: neither the bundle nor the
        # fetch of its own can write it (whose retries are not waited out), and the bundle's
        # attempt says so once.
        with Release(small_files(1), rules="") as release, NginxServer(release.out) as nginx, GameFolder() as game:
            os.makedirs(os.path.join(game.path, "Data", "d05", "f0005.bin.kvdl"))
            game.write_settings(patch_settings(nginx.port))

            def said_alone():
                return any("f0005.bin" in m and "fetching it alone" in m for m in game.log_messages())
            update_killed_when(game, said_alone, "the unwritable blob's line")
            said = [m for m in game.log_messages() if "cannot be written" in m]
            self.assertEqual(len(said), 1, said)
            self.assertRegex(said[0], r"^Data/d05/f0005\.bin: its bytes from a bundle cannot be written to "
                             r".*\\Data\\d05\\f0005\.bin\.kvdl \(open temp file: .+\); fetching it alone$")


class KilledDuringABundle(unittest.TestCase):
    def test_a_killed_bundle_transfer_resumes(self):
        with Release(small_files(1), rules="") as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port, "MaxKBps=100\n"))

            def some_placed():
                return sum("from a bundle" in m for m in game.log_messages()) >= 20
            self.assertTrue(update_killed_when(game, some_placed, "files from a bundle"))
            # A file's line comes just before it is put in place: the kill may fall between.
            placed = {m.split(" ")[2] for m in game.log_messages() if "from a bundle" in m}
            placed = {rel for rel in placed if os.path.isfile(game.file(rel)) and game.read(rel) == release.files[rel]}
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
