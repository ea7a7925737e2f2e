"""The repair run ("/repair") of the real KVLauncher.exe under wine: damage that keeps a
file's size and time, which the ordinary run trusts, is found in loose files and in the
packs and fetched again."""
import os
import re
import unittest

from kvharness import GameFolder, console_update, patch_settings, windows_path
from releases import Release
from servers import NginxServer, free_port
from test_packs import PackChecks, pack_files, read_index, unreadable

SUMMARY = re.compile(r"^repair: (\d+) files hashed, (\d+) damaged; (\d+) pack entries checked, (\d+) damaged; "
                     r"(\d+) files to fetch$")


def flip_byte(path, offset, keep_time=True):
    before = os.stat(path)
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)
        f.seek(offset)
        f.write(bytes([byte[0] ^ 0xFF]))
    if keep_time:
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def summary_of(printed):
    found = [SUMMARY.match(line) for line in printed if line.startswith("repair: ")]
    assert len(found) == 1 and found[0], printed[-20:]
    return tuple(int(n) for n in found[0].groups())


class Repair(PackChecks, unittest.TestCase):
    def test_damage_with_size_and_time_kept_is_found_and_fetched_again(self):
        files = pack_files()
        with Release(files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertPackedRelease(game, files)

            # A loose file and a packed one damaged in place, sizes and times kept.
            flip_byte(game.file("maps/world.idx"), 100)
            packs, entries = read_index(game)
            pack, offset, size, _digest, _path = entries["textures/a.dds"]
            flip_byte(game.file(packs[pack]), offset + size // 2)
            damaged = ["maps/world.idx", "textures/a.dds"]

            # The ordinary run trusts the cache and the index: nothing is fetched.
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(unreadable(game, files), damaged)

            code, printed = console_update(game, switch="/repair")
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(printed[0], "KVLauncher /repair in " + windows_path(game.path))
            self.assertEqual(printed[1], "server 127.0.0.1:%d" % nginx.port)
            hashed, bad_files, checked, bad_entries, fetched = summary_of(printed)
            self.assertEqual((bad_files, checked, bad_entries, fetched), (1, len(entries), 1, 2), printed[-20:])
            self.assertGreater(hashed, 0)
            self.assertIn("KVRes: textures/a.dds was damaged in its pack; dropped", game.log_messages())
            self.assertEqual(unreadable(game, files), [])
            self.assertPackedRelease(game, files)

            # Again: nothing is wrong any more, the same files are hashed.
            code, printed = console_update(game, switch="/repair")
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(summary_of(printed), (hashed, 0, len(entries), 0, 0))

    def test_a_server_that_does_not_answer_fails_the_repair(self):
        with GameFolder() as game:
            game.write_settings(patch_settings(free_port()))
            code, printed = console_update(game, switch="/repair")
            self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed[-20:])
            self.assertNotIn("RESULT OK", printed)


if __name__ == "__main__":
    unittest.main()
