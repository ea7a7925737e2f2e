"""The launcher killed at several moments of a console update, then run again: every file
ends identical to the release, no temporary file is left, nothing outside the game folder
is touched. A compaction killed inside a pack keeps what it copied."""
import os
import random
import re
import unittest

from kvharness import GameFolder, console_update, patch_settings, update_killed_at, update_killed_when
from releases import MiB, Release, demo_files, folder_snapshot, leftovers, mismatches
from servers import NginxServer
from test_packs import CLIENT, PackChecks, client_bytes


def kill_point(rng):
    """A log condition after which the launcher is killed."""
    kind = rng.choice(["download", "part", "verify"])
    if kind == "download":
        n = rng.randint(1, 30)
        return "download %d/" % n
    if kind == "part":
        return "part %d/" % rng.randint(1, 8)
    return "verify: "


class KilledAndResumed(unittest.TestCase):
    def test_kill_at_random_moments(self):
        rng = random.Random(int(os.environ.get("KV_KILL_SEED", "4242")))
        files = demo_files(seed=5, large=24 * MiB + 17)
        for i in range(30):
            files["Data/More/m%02d.bin" % i] = rng.randbytes(rng.randint(100000, 400000))
        with Release(files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            outside = os.path.join(game.root, "outside.txt")
            with open(outside, "wb") as f:
                f.write(b"not the launcher's")
            outside_before = folder_snapshot(game.root)
            outside_before = {k: v for k, v in outside_before.items() if not k.startswith("game/")}
            kills = 0
            game.write_settings(patch_settings(nginx.port))
            for round_ in range(5):
                kills += update_killed_at(game, kill_point(rng))
            self.assertGreater(kills, 0)
            # Parts an earlier run recorded are resumed, not fetched from zero.
            recorded = os.path.exists(game.file("Data/big.pak.kvctl"))
            seen = len(game.log_messages())
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(mismatches(game.path, release.files), [])
            self.assertEqual(leftovers(game.path), [])
            if recorded:
                self.assertTrue(any(m.startswith("download ") and " Data/big.pak " in m and "resuming" in m
                                    for m in game.log_messages()[seen:]), game.log_messages()[seen:])
            now = {k: v for k, v in folder_snapshot(game.root).items()
                   if not k.startswith("game/") and k != "out.txt"}
            self.assertEqual(now, outside_before)


if __name__ == "__main__":
    unittest.main()


def compacting_live(messages):
    """The live bytes of each "KVRes: compacting" line among the messages."""
    found = [re.match(r"^KVRes: compacting \S+ \((\d+) of \d+ bytes live\)$", m) for m in messages]
    return [int(f.group(1)) for f in found if f]


class CompactionKilled(PackChecks, unittest.TestCase):
    def test_a_compaction_killed_after_an_index_save_goes_on_from_it(self):
        rng = random.Random(6)
        v1 = {CLIENT: client_bytes(True), "Ini/KVGraphics.ini": b"[Graphics]\r\n"}
        for i in range(480):
            v1["models/old/m%03d.mdl" % i] = rng.randbytes(800 * 1024 + i)
        # Three quarters retired: more dead space than a run bears, over 32 MiB live to move.
        v2 = {rel: data for i, (rel, data) in enumerate(sorted(v1.items())) if i % 4 == 0 or rel == CLIENT}
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            release.publish(v2, 2)
            seen = len(game.log_messages())

            def saved():
                return any(m.startswith("KVRes: KVRes0.pak: ") and m.endswith(" kept in their new places")
                           for m in game.log_messages()[seen:])
            self.assertTrue(update_killed_when(game, saved, "an index save inside the pack"),
                            game.log_messages()[seen:][-20:])
            before = compacting_live(game.log_messages()[seen:])
            self.assertEqual(len(before), 1, game.log_messages()[seen:][-20:])
            seen = len(game.log_messages())
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            # What was copied before the kill is not moved again (when the kill came after
            # the pack was done, nothing is left to move).
            for live in compacting_live(game.log_messages()[seen:]):
                self.assertLess(live, before[0])
            self.assertPackedRelease(game, v2)
            self.assertEqual(leftovers(game.path), [])
