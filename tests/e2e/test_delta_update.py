"""Delta updates from version 1 chunk indexes: a file whose older content is in the game folder (loose or packed) is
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

from kvharness import (SOURCE_DIR, GameFolder, console_update, patch_settings, update_killed_at,
                       update_killed_when)
import releases
from releases import MiB, demo_files, leftovers, mismatches
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import release_chunks as rc  # noqa: E402
from fault_server import FaultServer  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_packs import VFS_CLIENT  # noqa: E402

KiB = 1 << 10


class Release(releases.Release):
    """Version 1 chunk indexes only: these cases are about version 1 (test_grouped_index
    about version 2)."""
    GROUPED = False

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
    have = {(digest, length) for _, length, digest in chunks_of(old)}
    ranges = []
    for at, length, digest in chunks_of(new):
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


def index_bytes(data, chunks):
    """A chunk index naming data's digest and size with these (offset, length, digest) entries."""
    return rc.index_bytes(hashlib.sha256(data).hexdigest(), len(data), chunks)


def chunks_of(data, lengths=None):
    """(offset, length, digest) of data's chunks as the publisher cuts them, or cut into lengths."""
    if lengths is None:
        with tempfile.NamedTemporaryFile(prefix="kvchunks-") as f:
            f.write(data)
            f.flush()
            return rc.index_entries(rc.file_index(f.name))
    at = 0
    out = []
    for length in lengths:
        out.append((at, length, hashlib.sha256(data[at:at + length]).digest()[:16]))
        at += length
    return out


def recorded_bytes(control):
    """The bytes a part download's control file records as in its part file (0 without one)."""
    try:
        with open(control) as f:
            lines = f.read().splitlines()
    except OSError:
        return 0
    parts = [line.split() for line in lines]
    return sum(int(p[2]) for p in parts if len(p) == 3 and all(x.isdigit() for x in p))


def fault_requests(server, kind, digest):
    """(status, bytes sent) of each GET of /<kind>/<digest> the fault server answered."""
    return [(r["status"], r.get("sent", 0)) for r in server.requests("/%s/%s" % (kind, digest))]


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


class DeltaCosts(unittest.TestCase):
    """What a chunk index may cost: a download an earlier run recorded is not thrown away,
    and a busy, slow, lying or oversized index never moves much more than the file."""

    def updated(self, game):
        code, printed = console_update(game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
        return printed

    def checked_run(self, game, nginx, release):
        """One run that must end well with every file as published and nothing left; its log
        lines and the blob bytes nginx served for each path of release during it."""
        seen_lines = len(nginx.access_log_lines())
        seen = len(game.log_messages())
        self.updated(game)
        self.assertEqual(mismatches(game.path, release.files), [])
        self.assertEqual(leftovers(game.path), [])
        lines = nginx.access_log_lines()[seen_lines:]
        served = {rel: sum(r[3] for r in blob_requests(lines, release.digest(rel)) if r[0] == "blob")
                  for rel in release.files}
        return game.log_messages()[seen:], served

    def test_recorded_parts_download_of_a_rewritten_file_resumes(self):
        v1 = files_v1(seed=50)
        v2 = dict(v1)
        v2[BIG] = random.Random(51).randbytes(len(v1[BIG]))  # shares no chunk with v1
        size = len(v2[BIG])
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            self.updated(game)
            release.publish(v2, 2)
            game.write_settings(patch_settings(nginx.port, "MaxKBps=500\n"))
            control = game.file(BIG + ".kvctl")
            self.assertTrue(update_killed_when(game, lambda: recorded_bytes(control) > size // 2,
                                               "half of the file recorded"))
            recorded = recorded_bytes(control)
            game.write_settings(patch_settings(nginx.port))
            messages, served = self.checked_run(game, nginx, release)
            self.assertTrue(any(" %s (" % BIG in m and ", resuming " in m for m in messages), messages)
            self.assertLessEqual(served[BIG], size - recorded, messages)

    def test_a_lying_index_costs_no_more_than_the_file(self):
        """An index of the older content under the new content's name: its first chunks are
        copied though the new file differs there, the rest fetched; the copied bytes alone
        are fetched again."""
        v1 = files_v1(seed=52)
        rng = random.Random(53)
        v2 = dict(v1)
        v2[BIG] = rng.randbytes(MiB) + v1[BIG][MiB:]
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            self.updated(game)
            release.publish(v2, 2)
            old = chunks_of(v1[BIG])
            kept = len(old) * 15 // 100
            lying = old[:kept] + [(at, length, rng.randbytes(16)) for at, length, _ in old[kept:]]
            with open(os.path.join(release.out, "chunks", release.digest(BIG)), "wb") as f:
                f.write(index_bytes(v2[BIG], lying))
            messages, served = self.checked_run(game, nginx, release)
            self.assertLessEqual(served[BIG], len(v2[BIG]), messages)
            copied = sum(length for _, length, _ in old[:kept])
            self.assertIn("%s: sha256 mismatch of the delta; fetching the %d bytes it did not fetch (1 parts)"
                          % (BIG, copied), messages)

    def test_an_oversized_index_is_not_taken(self):
        """An index that tiles the file with the smallest chunks, naming the right content,
        is more than any file of its size may have: the whole file, with one line."""
        v1 = files_v1(seed=54)
        v2 = files_v2(v1, seed=55)
        data = v2[BIG]
        lengths = [rc.CHUNK_MIN + 1] * (len(data) // (rc.CHUNK_MIN + 1))
        lengths[-1] += len(data) - sum(lengths)
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            self.updated(game)
            release.publish(v2, 2)
            with open(os.path.join(release.out, "chunks", release.digest(BIG)), "wb") as f:
                f.write(index_bytes(data, chunks_of(data, lengths)))
            messages, served = self.checked_run(game, nginx, release)
            self.assertIn("%s: fetching the whole file (the chunk index is larger than the file can need)" % BIG,
                          messages)
            self.assertEqual(served[BIG], len(data), messages)

    def faulty_index_run(self, **faults):
        """v1 in the game folder, v2 published, one run against the fault server with faults;
        the run's log lines, the release, the server's requests and v2."""
        v1 = files_v1(seed=56)
        v2 = files_v2(v1, seed=57)
        with Release(v1) as release, FaultServer(release.out) as server, GameFolder() as game:
            game.write_settings(patch_settings(server.port))
            self.updated(game)
            release.publish(v2, 2)
            server.clear_requests()
            server.configure(**{k: (v(release) if callable(v) else v) for k, v in faults.items()})
            seen = len(game.log_messages())
            self.updated(game)
            self.assertEqual(mismatches(game.path, release.files), [])
            self.assertEqual(leftovers(game.path), [])
            return game.log_messages()[seen:], {rel: release.digest(rel) for rel in (BIG, MID)}, server, v2

    def test_a_busy_index_is_waited_out(self):
        messages, digests, server, v2 = self.faulty_index_run(chunks_busy_count=1)
        statuses = [status for rel in (BIG, MID) for status, _ in fault_requests(server, "chunks", digests[rel])]
        self.assertEqual(sorted(statuses), [200, 200, 503], statuses)
        for rel in (BIG, MID):
            self.assertEqual(fault_requests(server, "chunks", digests[rel])[-1][0], 200)
            self.assertTrue(any(" %s (" % rel in m and ": delta, " in m for m in messages), messages)
            served = sum(sent for _, sent in fault_requests(server, "blob", digests[rel]))
            self.assertLess(served, len(v2[rel]) // 3, rel)

    def test_a_trickled_index_is_given_up(self):
        messages, digests, server, v2 = self.faulty_index_run(
            trickle_paths=lambda release: ["/chunks/" + release.digest(BIG)], trickle_at=0, trickle_seconds=0.04,
            trickle_count=0)
        self.assertIn("%s: fetching the whole file (the chunk index comes slower than the file itself would)" % BIG,
                      messages)
        self.assertTrue(any(" %s (" % MID in m and ": delta, " in m for m in messages), messages)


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

    def test_killed_during_its_delta_the_launcher_goes_on_from_there(self):
        """The new launcher's spans recorded as they land: the next run resumes the delta (its
        middle, past which the copied end lies) and never takes what it left for a one-piece
        download."""
        from test_self_update import NEW_BUILD, RULES
        rng = random.Random(7)
        tail = rng.randbytes(200 * KiB)  # data after the image, which Windows ignores
        old_build = NEW_BUILD + rng.randbytes(100 * KiB) + tail
        new_build = NEW_BUILD + rng.randbytes(100 * KiB) + tail
        files = demo_files(seed=3)
        files["KVLauncher.exe"] = new_build
        with Release(files, rules=RULES) as release, FaultServer(release.out) as server, GameFolder() as game:
            game.write("KVLauncher.exe", old_build)
            game.write_settings(patch_settings(server.port))
            server.configure(stall_blobs=True, stall_after=1, stall_seconds=120)
            self.assertTrue(update_killed_when(game, lambda: server.stalls_reached() > 0, "the delta's first span"))
            self.assertTrue(os.path.exists(game.file("KVLauncher.exe.new")))
            server.reset()
            server.clear_requests()
            seen = len(game.log_messages())
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(game.read("KVLauncher.exe"), new_build)
            messages = game.log_messages()[seen:]
            self.assertFalse([m for m in messages if "sha256 mismatch" in m or "hash differs" in m], messages)
            served = sum(sent for _, sent in fault_requests(server, "blob", hashlib.sha256(new_build).hexdigest()))
            self.assertLess(served, 150 * KiB, messages)
            self.assertFalse([p for p in leftovers(game.path) if p.startswith("KVLauncher")])

    def test_a_lying_index_costs_no_more_than_the_launcher(self):
        """The index names the old build's chunks where the new build differs (and garbage
        elsewhere): those are copied, the rest fetched, and on the mismatch only the copied
        bytes are fetched again."""
        from test_self_update import NEW_BUILD, RULES
        rng = random.Random(8)
        old_build = NEW_BUILD + rng.randbytes(MiB)
        new_build = NEW_BUILD + rng.randbytes(MiB)
        files = demo_files(seed=3)
        files["KVLauncher.exe"] = new_build
        with Release(files, rules=RULES) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write("KVLauncher.exe", old_build)
            game.write_settings(patch_settings(nginx.port))
            digest = hashlib.sha256(new_build).hexdigest()
            lying = [(at, length, d if at >= len(NEW_BUILD) else rng.randbytes(16))
                     for at, length, d in chunks_of(old_build)]
            with open(os.path.join(release.out, "chunks", digest), "wb") as f:
                f.write(index_bytes(new_build, lying))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(game.read("KVLauncher.exe"), new_build)
            messages = game.log_messages()
            self.assertTrue(any(m.startswith("KVLauncher.exe: sha256 mismatch of the delta; fetching the ")
                                for m in messages), messages)
            served = sum(r[3] for r in blob_requests(nginx.access_log_lines(), digest) if r[0] == "blob")
            self.assertLessEqual(served, len(new_build), messages)
