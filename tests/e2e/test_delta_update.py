"""Delta updates: a file whose older content is in the game folder (loose or packed) is
patched by fetching only the byte ranges of the chunks that content lacks, as the server's
log shows; a kill during it and a rerun converge byte-exact; a release without chunk
indexes is fetched as before."""
import hashlib
import os
import random
import re
import shutil
import sys
import tempfile
import unittest

from kvharness import SOURCE_DIR, GameFolder, console_update, patch_settings, update_killed_at
from releases import MiB, Release, demo_files, leftovers, mismatches
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import release_chunks as rc  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_packs import VFS_CLIENT  # noqa: E402

KiB = 1 << 10
BIG, MID, OTHER = "Data/big.pak", "Data/mid.bin", "Data/other.bin"
CLIENT = "RADideda-Vizadev.exe"
# The same in the packs.
PACKED_BIG, PACKED_MID = "textures/big.res", "textures/mid.res"


def patched(rng, data):
    """data with three regions rewritten, 100 KiB inserted and 30 KiB removed."""
    new = bytearray(data)
    for at in (300 * KiB, 2 * MiB + 17, 5 * MiB):
        new[at:at + 20 * KiB] = rng.randbytes(20 * KiB)
    new[4 * MiB:4 * MiB] = rng.randbytes(100 * KiB)
    del new[MiB:MiB + 30 * KiB]
    return bytes(new)


def missing_ranges(old, new):
    """The byte ranges of new's chunks old does not hold, adjacent ones joined, as
    "bytes=first-last" texts."""
    def chunks(data):
        with tempfile.NamedTemporaryFile(prefix="kvchunks-") as f:
            f.write(data)
            f.flush()
            return rc.index_entries(rc.file_index(f.name))
    have = {(digest, length) for _, length, digest in chunks(old)}
    ranges = []
    for at, length, digest in chunks(new):
        if (digest, length) in have:
            continue
        if ranges and ranges[-1][1] == at:
            ranges[-1][1] = at + length
        else:
            ranges.append([at, at + length])
    return ["bytes=%d-%d" % (first, end - 1) for first, end in ranges]


def blob_requests(lines, digest):
    """(range header, status, bytes sent) of each request for the blob."""
    found = []
    for line in lines:
        match = re.search(r'"GET /(blob|chunks)/%s HTTP/1.1" (\d+) (\d+) "([^"]*)"' % digest, line)
        if match:
            found.append((match.group(1), match.group(4), int(match.group(2)), int(match.group(3))))
    return found


def files_v1(seed=24, big=BIG, mid=MID):
    files = demo_files(seed=seed)
    rng = random.Random(seed)
    files[big] = rng.randbytes(6 * MiB + 5)
    files[mid] = rng.randbytes(2 * MiB)
    return files


def files_v2(v1, seed=25, big=BIG, mid=MID):
    rng = random.Random(seed)
    v2 = dict(v1)
    v2[big] = patched(rng, v1[big])
    v2[mid] = v1[mid] + rng.randbytes(50 * KiB)
    return v2


class DeltaUpdate(unittest.TestCase):
    def updated(self, game):
        code, printed = console_update(game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
        return printed

    def check_only_missing_ranges(self, release, nginx, v1, v2, seen_lines, messages, paths=(BIG, MID)):
        """The bytes fetched in all."""
        total = 0
        for rel in paths:
            digest = release.digest(rel)
            requests = blob_requests(nginx.access_log_lines()[seen_lines:], digest)
            index = [r for r in requests if r[0] == "chunks"]
            ranges = [r for r in requests if r[0] == "blob"]
            self.assertEqual([(r[2]) for r in index], [200], rel)
            expected = missing_ranges(v1[rel], v2[rel])
            self.assertEqual(sorted(r[1] for r in ranges), sorted(expected), rel)
            self.assertTrue(all(r[2] == 206 for r in ranges), ranges)
            fetched = sum(r[3] for r in ranges)
            self.assertLess(fetched, len(v2[rel]) // 3, rel)
            line = [m for m in messages if (" %s (" % rel) in m and ": delta, " in m]
            self.assertEqual(len(line), 1, messages)
            self.assertIn("%d bytes reused, %d bytes to fetch" % (len(v2[rel]) - fetched, fetched), line[0])
            total += fetched
        return total

    def test_loose_files_fetch_only_the_missing_ranges(self):
        v1 = files_v1()
        v2 = files_v2(v1)
        # The game client, fetched before everything else, too.
        v2[CLIENT] = v1[CLIENT] + random.Random(9).randbytes(3000)
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            self.updated(game)
            release.publish(v2, 2)
            seen_lines = len(nginx.access_log_lines())
            seen = len(game.log_messages())
            printed = self.updated(game)
            self.assertEqual(mismatches(game.path, release.files), [])
            self.assertEqual(leftovers(game.path), [])
            fetched = self.check_only_missing_ranges(release, nginx, v1, v2, seen_lines, game.log_messages()[seen:],
                                                     (CLIENT, BIG, MID))
            # The progress ends at what crossed the network (the client has its own).
            fetched -= sum(r[3] for r in blob_requests(nginx.access_log_lines()[seen_lines:], release.digest(CLIENT))
                           if r[0] == "blob")
            shown = "%.2f MB" % (fetched / MiB)
            self.assertIn("  100.0%%  %s / %s" % (shown, shown), printed)

    def test_packed_files_fetch_only_the_missing_ranges(self):
        v1 = files_v1(seed=30, big=PACKED_BIG, mid=PACKED_MID)
        with open(VFS_CLIENT, "rb") as f:
            v1["RADideda-Vizadev.exe"] = f.read()
        v2 = files_v2(v1, seed=31, big=PACKED_BIG, mid=PACKED_MID)
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            self.updated(game)
            self.assertFalse(os.path.exists(game.file(PACKED_BIG)))  # in the packs
            release.publish(v2, 2)
            seen_lines = len(nginx.access_log_lines())
            seen = len(game.log_messages())
            self.updated(game)
            self.assertEqual(leftovers(game.path), [])
            self.check_only_missing_ranges(release, nginx, v1, v2, seen_lines, game.log_messages()[seen:],
                                           (PACKED_BIG, PACKED_MID))
            # Read back from the packs by a repair run: every entry as published.
            code, printed = console_update(game, switch="/repair")
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertTrue(any("0 damaged; " in line and "0 files to fetch" in line for line in printed), printed)

    def test_without_a_usable_index_whole_files_as_before(self):
        """Each large file's index missing, malformed or larger than its file can need: the
        whole file, as a release without indexes gives it, with one line saying why."""
        v1 = files_v1()
        v1[OTHER] = random.Random(3).randbytes(3 * MiB)
        v2 = files_v2(v1)
        v2[OTHER] = v1[OTHER] + b"more"
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            self.updated(game)
            release.publish(v2, 2)
            chunk_dir = os.path.join(release.out, "chunks")
            cases = {
                BIG: (None, "no chunk index on the server"),
                MID: (b"KVCHUNKS 1 " + b"0" * 64 + b" 5\n", "the chunk index is unusable: a malformed header"),
                OTHER: (b"x" * 100000, "the chunk index is larger than the file can need"),
            }
            for rel, (content, _) in cases.items():
                path = os.path.join(chunk_dir, release.digest(rel))
                os.unlink(path)
                if content is not None:
                    with open(path, "wb") as f:
                        f.write(content)
            seen_lines = len(nginx.access_log_lines())
            seen = len(game.log_messages())
            self.updated(game)
            self.assertEqual(mismatches(game.path, release.files), [])
            self.assertEqual(leftovers(game.path), [])
            messages = game.log_messages()[seen:]
            for rel, (content, why) in cases.items():
                requests = blob_requests(nginx.access_log_lines()[seen_lines:], release.digest(rel))
                self.assertEqual([r[2] for r in requests if r[0] == "chunks"], [404 if content is None else 200])
                served = sum(r[3] for r in requests if r[0] == "blob")
                self.assertEqual(served, len(v2[rel]), requests)
                self.assertEqual([m for m in messages if m.startswith(rel + ": fetching")],
                                 ["%s: fetching the whole file (%s)" % (rel, why)], messages)
            self.assertFalse(any(": delta, " in m for m in messages))


class DeltaKilled(unittest.TestCase):
    def test_kill_during_a_delta_then_rerun(self):
        rng = random.Random(int(os.environ.get("KV_KILL_SEED", "2424")))
        v1 = files_v1(seed=40)
        v2 = files_v2(v1, seed=41)
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            release.publish(v2, 2)
            # Slow enough that the kill lands inside the transfers.
            game.write_settings(patch_settings(nginx.port, "MaxKBps=300\n"))
            kills = 0
            for _ in range(3):
                point = rng.choice(["part %d/" % rng.randint(1, 12), "download 1/", "verify: "])
                kills += update_killed_at(game, point)
            self.assertGreater(kills, 0)
            game.write_settings(patch_settings(nginx.port))
            recorded = os.path.exists(game.file(BIG + ".kvctl"))
            seen = len(game.log_messages())
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(mismatches(game.path, release.files), [])
            self.assertEqual(leftovers(game.path), [])
            # A delta an earlier run recorded goes on from there.
            if recorded:
                self.assertTrue(any(" %s (" % BIG in m and "kept from an earlier run (resuming)" in m
                                    for m in game.log_messages()[seen:]), game.log_messages()[seen:])


if __name__ == "__main__":
    unittest.main()


class SelfUpdateDelta(unittest.TestCase):
    def test_old_launcher_fetches_only_what_the_new_one_adds(self):
        from test_self_update import NEW_BUILD, NEW_DIGEST, OLD_BUILD, RULES
        files = demo_files(seed=3)
        files["KVLauncher.exe"] = NEW_BUILD
        with Release(files, rules=RULES) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write("KVLauncher.exe", OLD_BUILD)
            game.write_settings(patch_settings(nginx.port))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(game.read("KVLauncher.exe"), NEW_BUILD)
            requests = blob_requests(nginx.access_log_lines(), NEW_DIGEST)
            self.assertEqual([r[2] for r in requests if r[0] == "chunks"], [200])
            ranges = [r for r in requests if r[0] == "blob"]
            self.assertEqual([r[1] for r in ranges], missing_ranges(OLD_BUILD, NEW_BUILD))
            fetched = sum(r[3] for r in ranges)
            self.assertLess(fetched, 100 * KiB)
            self.assertIn("KVLauncher.exe: delta, %d bytes reused, %d bytes to fetch in 2 spans"
                          % (len(NEW_BUILD) - fetched, fetched), game.log_messages())
