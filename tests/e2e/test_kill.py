"""The launcher killed at several moments of a console update, then run again: every file
ends identical to the release, no temporary file is left, nothing outside the game folder
is touched."""
import os
import random
import unittest

from kvharness import GameFolder, console_update, patch_settings, update_killed_at
from releases import MiB, Release, demo_files, folder_snapshot, leftovers, mismatches
from servers import NginxServer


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
