"""A kill campaign: the real KVLauncher.exe killed (SIGKILL) at random log lines of four
phases, many times, each scenario ending with a good run that leaves every file byte-exact
to the release, no temporary behind and the packs consistent:

- a delta update: large loose files edited in places, fetched against their chunk indexes;
- a packed install: loose files packed while the rest comes from the server into the packs;
- compaction: a release that retires most of what the packs hold;
- a self-update: a new launcher published, the old one replacing itself.

Each scenario first runs its phase once unkilled and takes its kill points from the lines
that run logged; then, from the same starting folder again and again, it kills runs at
points chosen by a seeded generator, a few kills a cycle, until it has its share of kills.

It takes many minutes, so it runs only when asked: KV_KILL_CAMPAIGN=1 (kills per scenario
KV_KILL_CAMPAIGN_KILLS, 30 by default; the seed KV_KILL_SEED, 1 by default). Each kill is
printed with the line it came at, so a failure can be replayed from its seed."""
import os
import random
import re
import shutil
import sys
import tempfile
import unittest

from kvharness import LAUNCHER, GameFolder, console_update, patch_settings, update_killed_when, wait_for
from releases import MiB, Release, demo_files, leftovers, mismatches, write_tree
from servers import NginxServer
from test_packs import CLIENT, PackChecks, client_bytes, live_and_total, pack_files

ENABLED = bool(os.environ.get("KV_KILL_CAMPAIGN"))
KILLS = int(os.environ.get("KV_KILL_CAMPAIGN_KILLS", "30"))
SEED = int(os.environ.get("KV_KILL_SEED", "1"))
PER_CYCLE = 4  # kills before a cycle's good run
# Lines of a cycle's runs worth a look when the campaign is read: work done twice, refused
# or failed.
NOTEWORTHY = re.compile(r"mismatch|FAILED|damaged|retry|dropped|[1-9][0-9]* of them again in one piece")
KiB = 1 << 10

with open(LAUNCHER, "rb") as _f:
    _BUILD = _f.read()
# Two builds of the launcher: the same program with other bytes after its image (which
# Windows ignores when it runs the file), so that the self-update's delta has spans to fetch.
OLD_BUILD = _BUILD + random.Random(1).randbytes(3 * MiB)
NEW_BUILD = _BUILD + random.Random(2).randbytes(3 * MiB)


def edited(rng, data, places=8):
    """data with regions rewritten at places spread over it, 100 KiB inserted, 30 KiB removed."""
    new = bytearray(data)
    for i in range(places):
        at = (i * len(data)) // places + 12345
        new[at:at + 20 * KiB] = rng.randbytes(20 * KiB)
    new[len(new) // 3:len(new) // 3] = rng.randbytes(100 * KiB)
    del new[len(new) // 2:len(new) // 2 + 30 * KiB]
    return bytes(new)


def relaunched_pids(messages):
    """The process ids (as the log prints them) of the launchers relaunched in these lines."""
    pids = []
    for message in messages:
        if message.startswith("relaunched new launcher, pid "):
            pids.append(int(message.rsplit(" ", 1)[1]))
    return pids


@unittest.skipUnless(ENABLED, "the kill campaign runs only with KV_KILL_CAMPAIGN=1 (it takes many minutes)")
class KillCampaign(PackChecks, unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kvkills-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def good_run(self, game):
        code, printed = console_update(game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-30:])
        return printed

    def killed_at(self, game, point):
        """Starts /update-only and kills it at the point (a line start and which such line of
        the run); whether it was killed. Waits for any launcher it relaunched to end."""
        prefix, nth = point
        seen = len(game.log_messages())

        def reached():
            return sum(1 for m in game.log_messages()[seen:] if m.startswith(prefix)) >= nth
        killed = update_killed_when(game, reached, "%r #%d" % point)
        if killed:
            # A relaunched launcher is a process of its own: it runs on after its parent died.
            for pid in relaunched_pids(game.log_messages()[seen:]):
                wait_for(lambda: any(m.startswith("exit ") for m in game.log_messages(pid)), timeout=300,
                         what="the relaunched launcher %d to end" % pid)
        return killed

    def kill_points(self, messages, prefixes):
        """(prefix, n) for each line of the messages that starts with one of the prefixes:
        the n-th such line of its prefix."""
        points, counts = [], {}
        for message in messages:
            for prefix in prefixes:
                if message.startswith(prefix):
                    counts[prefix] = counts.get(prefix, 0) + 1
                    points.append((prefix, counts[prefix]))
                    break
        return points

    def campaign(self, name, game, prefixes, converged, phase_seen):
        """Kills runs of the phase that starts from the game folder as it is now; converged(game)
        checks the folder after a good run; phase_seen(messages) that a run did the phase."""
        start = os.path.join(self.work, name)
        shutil.copytree(game.path, start, symlinks=True)

        def restore():
            shutil.rmtree(game.path)
            shutil.copytree(start, game.path, symlinks=True)
        seen = len(game.log_messages())
        self.good_run(game)
        reference = game.log_messages()[seen:]
        self.assertTrue(phase_seen(reference), reference)
        converged(game)
        points = self.kill_points(reference, prefixes)
        self.assertTrue(points, reference)
        rng = random.Random("%s %d" % (name, SEED))
        kills = cycles = 0
        while kills < KILLS and cycles < 4 * KILLS:  # each cycle kills once at least, unless the runs end first
            restore()
            cycles += 1
            seen = len(game.log_messages())
            for _ in range(PER_CYCLE):
                point = rng.choice(points)
                if not self.killed_at(game, point):
                    break
                kills += 1
                print("%s: kill %d (cycle %d) at %r #%d" % ((name, kills, cycles) + point), file=sys.stderr,
                      flush=True)
            self.good_run(game)
            converged(game)
            logged = game.log_messages()[seen:]
            for at, message in enumerate(logged):
                if NOTEWORTHY.search(message):
                    print("%s: cycle %d logged: %s" % (name, cycles, " | ".join(logged[max(0, at - 4):at + 1])),
                          file=sys.stderr, flush=True)
        self.assertGreaterEqual(kills, KILLS, "the runs ended before their kill points")
        print("%s: %d kills in %d cycles, seed %d, %d kill points" % (name, kills, cycles, SEED, len(points)),
              file=sys.stderr, flush=True)

    def test_delta_update(self):
        rng = random.Random(SEED)
        v1 = demo_files(seed=SEED)
        v1["Data/big.pak"] = rng.randbytes(24 * MiB + 5)
        v1["Data/mid.bin"] = rng.randbytes(3 * MiB)
        v2 = dict(v1)
        v2["Data/big.pak"] = edited(rng, v1["Data/big.pak"])
        v2["Data/mid.bin"] = edited(rng, v1["Data/mid.bin"], places=3)
        v2["Data/Maps/map01.dat"] = rng.randbytes(300000)
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder(under=self.work) as game:
            game.write_settings(patch_settings(nginx.port))
            self.good_run(game)
            release.publish(v2, 2)
            # Slowed down, so that the kills after the lines of a delta land inside it.
            game.write_settings(patch_settings(nginx.port, "MaxKBps=400\n"))

            def converged(game):
                self.assertEqual(mismatches(game.path, v2), [])
                self.assertEqual(leftovers(game.path), [])
            self.campaign("delta", game, ("need ", "download ", "part ", "Data/"),
                          converged, lambda log: any(": delta, " in m and "Data/big.pak" in m for m in log))

    def test_packed_install(self):
        rng = random.Random(SEED + 1)
        files = pack_files(seed=SEED, big=16 * MiB + 5)
        for i in range(30):
            files["textures/more/t%02d.dds" % i] = rng.randbytes(rng.randint(100000, 900000))
        with Release(files) as release, NginxServer(release.out) as nginx, GameFolder(under=self.work) as game:
            game.write_settings(patch_settings(nginx.port, "MaxKBps=10000\n"))
            # Half the files loose as an older install left them, packed by the run; the rest
            # comes from the server into the packs.
            write_tree(game.path, {rel: data for i, (rel, data) in enumerate(sorted(files.items())) if i % 2 == 0})

            def converged(game):
                self.assertPackedRelease(game, files)
            self.campaign("packing", game, ("  verify", "packing ", "download ", "part ", "models/", "deleted "),
                          converged, lambda log: any(m.startswith("packing ") for m in log))

    def test_compaction(self):
        rng = random.Random(SEED + 2)
        v1 = {CLIENT: client_bytes(True), "Ini/KVGraphics.ini": b"[Graphics]\r\n"}
        # 375 MiB in the packs; three quarters retired leave more dead space than a run bears.
        for i in range(480):
            v1["models/old/m%03d.mdl" % i] = rng.randbytes(800 * KiB + i)
        v2 = {rel: data for i, (rel, data) in enumerate(sorted(v1.items())) if i % 4 == 0 or rel == CLIENT}
        v2["models/new.mdl"] = rng.randbytes(2 * MiB)
        with Release(v1) as release, NginxServer(release.out) as nginx, GameFolder(under=self.work) as game:
            game.write_settings(patch_settings(nginx.port))
            self.good_run(game)
            release.publish(v2, 2)

            def converged(game):
                self.assertPackedRelease(game, v2)
                live, total = live_and_total(game)
                self.assertLess(total - live, 64 * MiB)
            self.campaign("compaction", game, ("compacting resource packs", "KVRes: ", "  verify"),
                          converged, lambda log: any(m.startswith("KVRes: compacting ") for m in log))

    def test_self_update(self):
        rules = "k Ini/KVGraphics.ini\nL KVLauncher.exe\n"
        v1 = demo_files(seed=SEED + 3)
        v1["KVLauncher.exe"] = OLD_BUILD
        v2 = dict(v1, **{"KVLauncher.exe": NEW_BUILD, "Data/Maps/map02.dat": os.urandom(70001)})
        with Release(v1, rules=rules) as release, NginxServer(release.out) as nginx, \
                GameFolder(under=self.work) as game:
            game.write("KVLauncher.exe", OLD_BUILD)
            game.write_settings(patch_settings(nginx.port))
            self.good_run(game)
            release.publish(v2, 2, rules=rules)
            game.write_settings(patch_settings(nginx.port, "MaxKBps=2000\n"))

            def converged(game):
                self.assertEqual(mismatches(game.path, v2), [])
                self.assertEqual(leftovers(game.path), [])
                # The next start finds the launcher current and deletes the old copy.
                printed = self.good_run(game)
                self.assertNotIn("updating the launcher (KVLauncher.exe)", printed)
                self.assertFalse(os.path.exists(game.file("KVLauncher.exe.old")))
                self.assertEqual(leftovers(game.path), [])
            self.campaign("self-update", game, ("self-update", "updating the launcher", "KVLauncher.exe: ",
                                                "resume ", "launcher replaced"),
                          converged, lambda log: any(m.startswith("self-update: exe replaced") for m in log))


if __name__ == "__main__":
    unittest.main()
