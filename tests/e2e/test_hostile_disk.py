"""A full disk under the real KVLauncher.exe /update-only: a small tmpfs mounted as the game
folder."""
import os
import random
import shutil
import subprocess
import tempfile
import threading
import unittest

from hostile import FaultServer, build_signed, random_files, sha256_hex as sha256_of
from kvharness import LAUNCHER, GameFolder, console_update, patch_settings, wait_for
from releases import MiB, leftovers, mismatches


class TmpfsGame(GameFolder):
    """A game folder on its own small tmpfs; skips the test where mounting is not allowed."""

    def __init__(self, size):
        self.root = tempfile.mkdtemp(prefix="kve2e-")
        self.path = os.path.join(self.root, "game")
        os.makedirs(self.path)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "kvtest", self.path],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            shutil.rmtree(self.root, ignore_errors=True)
            raise unittest.SkipTest("cannot mount a tmpfs for the full-disk case (needs root): "
                                    + done.stdout.decode(errors="replace").strip())
        self.exe = os.path.join(self.path, "KVLauncher.exe")
        shutil.copyfile(LAUNCHER, self.exe)

    def resize(self, size):
        subprocess.run(["mount", "-o", "remount,size=%d" % size, self.path], check=True)

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", self.path])
        shutil.rmtree(self.root, ignore_errors=True)


def fill(path):
    """Writes path until the disk is full."""
    with open(path, "wb", buffering=0) as f:
        block = b"\0" * 65536
        try:
            while True:
                f.write(block)
        except OSError:
            pass
        try:
            while True:
                f.write(b"\0")
        except OSError:
            pass


class FullDisk(unittest.TestCase):
    def game(self, spare):
        game = TmpfsGame(os.path.getsize(LAUNCHER) + spare)
        self.addCleanup(game.__exit__)
        return game

    def test_download_fails_at_once_with_its_cause_and_reruns_converge(self):
        game = self.game(6 * MiB)
        old = random_files(8, {"Data/f%d.bin" % i: 100000 for i in range(1, 5)})
        root = tempfile.mkdtemp(prefix="kvhostile-")
        self.addCleanup(shutil.rmtree, root, True)
        build_signed(root, old)
        with FaultServer(root) as server:
            game.write_settings(patch_settings(server.port, "Segments=4\n"))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            new = random_files(9, {"Data/f%d.bin" % i: 1200000 for i in range(1, 5)})
            new["Data/big.bin"] = random.Random(10).randbytes(12 * MiB)
            build_signed(root, new, version=2)
            # Too small for what the update writes: it says so before it fetches anything.
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed)
            errors = [p for p in printed if p.startswith("ERROR: ")]
            self.assertTrue(errors and errors[0].startswith("ERROR: not enough disk space: "), printed)
            self.assertFalse([r for r in server.requests() if r["path"].startswith("/blob/")
                              and r["path"][len("/blob/"):] in {sha256_of(d) for d in new.values()}])
            self.assertEqual(mismatches(game.path, old), [])
            self.assertEqual(leftovers(game.path), [])
            # Room enough at the check, but the disk fills while a part is held: the download
            # fails with the disk's own error.
            game.resize(os.path.getsize(LAUNCHER) + 24 * MiB)
            server.configure(stall_at=1 * MiB, stall_count=1, stall_seconds=5)
            held = server.stalls_reached()
            run = {}
            updater = threading.Thread(target=lambda: run.update(result=console_update(game)))
            updater.start()
            try:
                wait_for(lambda: server.stalls_reached() > held, timeout=60, what="a held part")
                fill(game.file("filler.bin"))
            finally:
                updater.join(600)
            code, printed = run["result"]
            os.unlink(game.file("filler.bin"))
            self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed)
            errors = [p for p in printed if p.startswith("ERROR: ")]
            self.assertTrue(errors and any(c in errors[0] for c in (": 112", ": 39")), printed)
            # At once: a full disk is never retried nor waited out.
            log = game.log_messages()
            self.assertFalse(any(m.startswith(("retry ", "manifest retry ")) or "waiting" in m for m in log), log)
            for rel in old:
                self.assertIn(game.read(rel), (old[rel], new[rel]), rel)
            # What stays can be resumed: a part file only with its control file.
            for rel in leftovers(game.path):
                if rel.endswith(".kvpart"):
                    self.assertIn(rel[:-len(".kvpart")] + ".kvctl", leftovers(game.path))
            game.resize(os.path.getsize(LAUNCHER) + 40 * MiB)
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertEqual(mismatches(game.path, new), [])
            self.assertEqual(leftovers(game.path), [])

    def test_pack_index_that_cannot_be_saved_names_its_cause(self):
        from test_packs import pack_files
        game = self.game(3 * MiB)
        files = pack_files(seed=11, big=200000)
        root = tempfile.mkdtemp(prefix="kvhostile-")
        self.addCleanup(shutil.rmtree, root, True)
        build_signed(root, files)
        with FaultServer(root) as server:
            game.write_settings(patch_settings(server.port))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            # A new path with the content of a packed file needs only a new index.
            build_signed(root, dict(files, **{"textures/again.dds": files["textures/a.dds"]}), version=2)
            index = game.read("KVRes.idx")
            fill(game.file("filler.bin"))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed)
            errors = [p for p in printed if p.startswith("ERROR: ")]
            self.assertTrue(errors and "KVRes.idx" in errors[0] and any(c in errors[0] for c in (": 112", ": 39")),
                            printed)
            self.assertEqual(game.read("KVRes.idx"), index)


if __name__ == "__main__":
    unittest.main()
