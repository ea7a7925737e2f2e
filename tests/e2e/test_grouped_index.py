"""Delta updates from a version 2 chunk index (chunks2/<digest>): the launcher fetches its
top level and then, by byte range, only the lists of the groups its older content does
not hold, and of the file only the chunks it lacks, as the server's log shows; a release
with only version 1 indexes is patched from those as before; a file past 4 GiB is patched
byte-exact (KV_TEST_SLOW=1: it reads and writes several GiB)."""
import hashlib
import os
import random
import re
import shutil
import sys
import tempfile
import unittest

from kvharness import SOURCE_DIR, GameFolder, console_update, patch_settings
from releases import MiB, Release, demo_files, leftovers, mismatches, publish_folder
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import release_chunks as rc  # noqa: E402
import release_indexes as ri  # noqa: E402

KiB = 1 << 10
BIG = "Data/big.pak"


def chunks_of_file(path):
    return rc.index_entries(rc.file_index(path))


def chunks_of(data):
    with tempfile.NamedTemporaryFile(prefix="kvchunks-") as f:
        f.write(data)
        f.flush()
        return chunks_of_file(f.name)


def joined(ranges):
    """[first, end) ranges with adjacent ones joined, as "bytes=first-last" texts."""
    out = []
    for first, end in ranges:
        if out and out[-1][1] == first:
            out[-1][1] = end
        else:
            out.append([first, end])
    return ["bytes=%d-%d" % (first, end - 1) for first, end in out]


def expected_requests(old_chunks, new_chunks, new_index):
    """(list ranges, blob ranges) the launcher asks for: the lists of the new groups the old
    content has no group for, and the chunks of those that the old content outside its
    matching groups does not hold."""
    new_groups = ri.groups_of(new_chunks)
    old_groups = ri.groups_of(old_chunks)
    new_keys = {(g[3], g[1], g[2]) for g in new_groups}
    held = {(g[3], g[1], g[2]) for g in old_groups}
    rest = [(g[0], g[0] + g[1]) for g in old_groups if (g[3], g[1], g[2]) not in new_keys]
    in_rest = {(digest, length) for at, length, digest in old_chunks
               if any(first <= at < end for first, end in rest)}
    top = new_index.index(b"\n") + 1 + len(new_groups) * rc.GROUP.size
    lists, fetch, listed, chunk = [], [], top, 0
    for start, length, count, digest, _ in new_groups:
        if (digest, length, count) not in held:
            lists.append((listed, listed + count * rc.LIST_ENTRY.size))
            fetch += [(at, at + size) for at, size, d in new_chunks[chunk:chunk + count] if (d, size) not in in_rest]
        listed += count * rc.LIST_ENTRY.size
        chunk += count
    return joined(lists), joined(fetch)


def requests_for(lines, kind, digest):
    """(range header, status, bytes sent) of each GET of /<kind>/<digest>."""
    found = []
    for line in lines:
        match = re.search(r'"GET /%s/%s HTTP/1.1" (\d+) (\d+) "([^"]*)"' % (kind, digest), line)
        if match:
            found.append((match.group(3), int(match.group(1)), int(match.group(2))))
    return found


def edited(rng, data):
    """data with two regions rewritten and 3 KiB inserted."""
    new = bytearray(data)
    for at in (5 * MiB, 27 * MiB + 100):
        new[at:at + 10 * KiB] = rng.randbytes(10 * KiB)
    new[18 * MiB:18 * MiB] = rng.randbytes(3 * KiB)
    return bytes(new)


class GroupedIndex(unittest.TestCase):
    def updated(self, game):
        code, printed = console_update(game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
        return printed

    def versions(self, seed, size):
        rng = random.Random(seed)
        v1 = demo_files(seed=seed)
        v1[BIG] = rng.randbytes(size)
        v2 = dict(v1)
        v2[BIG] = edited(rng, v1[BIG])
        return v1, v2

    def test_only_the_lists_and_chunks_it_lacks(self):
        v1, v2 = self.versions(36, 40 * MiB + 11)
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            self.updated(game)
            release.publish(v2, 2)
            digest = release.digest(BIG)
            with open(os.path.join(release.out, "chunks2", digest), "rb") as f:
                index = f.read()
            seen_lines = len(nginx.access_log_lines())
            seen = len(game.log_messages())
            self.updated(game)
            self.assertEqual(mismatches(game.path, release.files), [])
            self.assertEqual(leftovers(game.path), [])
            lines = nginx.access_log_lines()[seen_lines:]
            lists, fetch = expected_requests(chunks_of(v1[BIG]), chunks_of(v2[BIG]), index)
            self.assertTrue(0 < len(lists) < 4, lists)
            asked = requests_for(lines, "chunks2", digest)
            # The top level in one request (all of this index's fits the first), then the lists.
            first = "bytes=0-%d" % (min(65536, ri.HEADER_LIMIT + ri.group_count_limit(len(v2[BIG])) * rc.GROUP.size) - 1)
            self.assertEqual([r[0] for r in asked], [first] + lists, (asked, requests_for(lines, "chunks", digest)))
            self.assertTrue(all(r[1] == 206 for r in asked), asked)
            self.assertEqual(requests_for(lines, "chunks", digest), [])
            index_bytes = sum(r[2] for r in asked)
            self.assertLess(index_bytes, len(index) // 2)
            blob = requests_for(lines, "blob", digest)
            self.assertEqual(sorted(r[0] for r in blob), sorted(fetch))
            self.assertTrue(all(r[1] == 206 for r in blob), blob)
            self.assertLess(sum(r[2] for r in blob), len(v2[BIG]) // 20)
            messages = game.log_messages()[seen:]
            self.assertTrue(any(BIG + ": chunk index version 2, " in m and
                                ", %d group lists fetched" % len(lists) in m for m in messages), messages)

    def test_version_1_index_when_the_release_has_no_version_2(self):
        v1, v2 = self.versions(37, 40 * MiB)
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            self.updated(game)
            release.publish(v2, 2)
            shutil.rmtree(os.path.join(release.out, "chunks2"))
            digest = release.digest(BIG)
            seen_lines = len(nginx.access_log_lines())
            self.updated(game)
            self.assertEqual(mismatches(game.path, release.files), [])
            lines = nginx.access_log_lines()[seen_lines:]
            self.assertEqual([r[1] for r in requests_for(lines, "chunks2", digest)], [404])
            self.assertEqual([r[1] for r in requests_for(lines, "chunks", digest)], [200])
            blob = requests_for(lines, "blob", digest)
            self.assertTrue(blob and all(r[1] == 206 for r in blob), blob)
            self.assertLess(sum(r[2] for r in blob), len(v2[BIG]) // 20)


@unittest.skipUnless(os.environ.get("KV_TEST_SLOW") == "1", "reads and writes several GiB: KV_TEST_SLOW=1")
class PastFourGiB(unittest.TestCase):
    SIZE = (4 << 30) + 3 * MiB + 7

    def test_a_file_past_4_gib_is_patched_byte_exact(self):
        """The files are sparse but for a few random regions (the publisher and the launcher
        read every byte all the same); the new one differs in a region past 4 GiB."""
        rng = random.Random(4)
        regions = [(at, rng.randbytes(MiB)) for at in (0, 100 * MiB, 3 << 30, (4 << 30) + MiB)]
        edits = [((4 << 30) + MiB + 4000, rng.randbytes(20 * KiB))]
        with Release(demo_files(seed=4)) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            write_sparse(game.file(BIG), self.SIZE, regions)
            write_sparse(os.path.join(release.client, *BIG.split("/")), self.SIZE, regions + edits)
            publish_folder(release.client, release.out, 2, release.rules, timeout=900)
            digest = sha256_file(os.path.join(release.client, *BIG.split("/")))
            seen_lines = len(nginx.access_log_lines())
            code, printed = console_update(game, timeout=900)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(sha256_file(game.file(BIG)), digest)
            lines = nginx.access_log_lines()[seen_lines:]
            index = requests_for(lines, "chunks2", digest)
            self.assertTrue(index and all(r[1] == 206 for r in index), index)
            self.assertLess(sum(r[2] for r in index), 200 * KiB)
            self.assertLess(sum(r[2] for r in requests_for(lines, "blob", digest)), 2 * MiB)


def write_sparse(path, size, regions):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)
        for at, data in regions:
            f.seek(at)
            f.write(data)


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


if __name__ == "__main__":
    unittest.main()
