"""The console update ("/update-only") of the real KVLauncher.exe under wine: its lines in
order, LocalTest, the instance guard against a second launcher, output into a file."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from kvharness import SOURCE_DIR, GameFolder, HeldGuard, run_windows, wait_for, win7_only, windows_path

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402

FIRST = "KVLauncher /update-only in "
ANOTHER = "ERROR: another KVLauncher is running in this directory"
CANNOT_CONNECT = "ERROR: cannot connect to the update server ("
DIGEST = "0123456789abcdef" * 4


def lines_of(data):
    text = data.decode("utf-8")
    assert text.endswith("\r\n") or text == "", repr(text)
    lines = text.split("\r\n")[:-1]
    assert all("\n" not in line and "\r" not in line for line in lines), repr(text)
    return lines


class SecondDrive:
    """A drive letter of the wine prefix standing for a folder (as `subst` makes one) while
    in the block; its Windows path, e.g. "Y:"."""

    def __init__(self, folder):
        self.folder, self.link = folder, None

    def __enter__(self):
        devices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
        for letter in "yxwvutsrqponmlkjih":
            link = os.path.join(devices, letter + ":")
            if not os.path.lexists(link):
                os.symlink(self.folder, link)
                self.link = link
                return letter.upper() + ":"
        raise AssertionError("no free drive letter in %s" % devices)

    def __exit__(self, *exc):
        os.unlink(self.link)


def assert_one_guard_for_every_path(test, game):
    """Whichever path to the folder another launcher holds the guard through (letter case,
    a link, a second drive letter), a launcher started through another is refused."""
    path = windows_path(game.path)
    links = tempfile.mkdtemp(prefix="kvlink-")
    test.addCleanup(shutil.rmtree, links, True)
    link = os.path.join(links, "same game")
    os.symlink(game.path, link)
    link = windows_path(link)
    with SecondDrive(game.root) as drive:
        drive += "\\" + os.path.basename(game.path)
        # (path the other launcher holds the guard through, path this one is started through)
        cases = [(path, path.upper()), (path.upper(), path), (path.lower(), path.upper()),
                 (link, path), (path, link), (drive, link), (path.lower(), drive)]
        for held, started in cases:
            with test.subTest(held=held, started=started), HeldGuard(held):
                exe = started + ("\\KVLAUNCHER.EXE" if started != path else "\\KVLauncher.exe")
                done = run_windows(exe, "/update-only", cwd=game.path)
                test.assertEqual(done.returncode, 1)
                test.assertEqual(lines_of(done.stdout), [FIRST + started, ANOTHER, "RESULT FAILED"])


class ConsoleMode(unittest.TestCase):
    def setUp(self):
        # A patch server without a manifest: the run fails at once, without retries.
        root = tempfile.mkdtemp(prefix="kvnoman-")
        self.addCleanup(shutil.rmtree, root, True)
        server = FaultServer(root, faults={"answers": {"/manifest": [404, {}, "no manifest"]}})
        server.start()
        self.addCleanup(server.stop)
        self.port = server.port

    def game(self, settings=None, name="game"):
        game = GameFolder(name=name)
        self.addCleanup(game.__exit__, None, None, None)
        game.write_settings(settings if settings is not None else
                            "[Server]\nHost=127.0.0.1\nPort=%d\n" % self.port)
        return game

    def assert_failed_run(self, game, lines):
        """The lines of a run that cannot reach its server, in order."""
        self.assertEqual(lines[0], FIRST + windows_path(game.path), lines)
        self.assertEqual(lines[1], "server 127.0.0.1:%d" % self.port, lines)
        self.assertEqual(lines[2], "checking version", lines)
        self.assertTrue(lines[3].startswith(CANNOT_CONNECT) and lines[3].endswith(")"), lines)
        self.assertEqual(lines[-1], "RESULT FAILED", lines)
        self.assertNotIn(ANOTHER, lines)
        self.assertNotIn("RESULT OK", lines)

    def test_lines_in_order(self):
        game = self.game()
        done = game.run("/update-only")
        self.assertEqual(done.returncode, 1)
        lines = lines_of(done.stdout)
        self.assert_failed_run(game, lines)
        # Every console line reaches the log too, in the same order, before the exit line.
        log = game.log_messages()
        self.assertEqual([m for m in log if m in lines], lines, log)
        self.assertEqual(log[-1], "exit 1", log)

    def test_output_redirected_to_a_file(self):
        game = self.game()
        out_path = os.path.join(game.root, "out.txt")
        with open(out_path, "wb") as out:
            done = game.run("/update-only", stdout=out)
        self.assertEqual(done.returncode, 1)
        with open(out_path, "rb") as f:
            self.assert_failed_run(game, lines_of(f.read()))

    def test_local_test_skips_the_update(self):
        game = self.game("[Server]\nHost=127.0.0.1\nPort=%d\n[Launcher]\nLocalTest=1\n" % self.port)
        done = game.run("/update-only")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(lines_of(done.stdout), [
            FIRST + windows_path(game.path),
            "LocalTest: independent client files retained; updates skipped",
        ])
        self.assertEqual(game.log_messages()[-1], "exit 0")
        # The guard was let go: the next run gets it.
        self.assertEqual(game.run("/update-only").returncode, 0)

    def test_second_launcher_on_one_folder(self):
        assert_one_guard_for_every_path(self, self.game())

    def test_launchers_in_two_folders(self):
        first = self.game(name="one")
        second = self.game(name="two")
        with HeldGuard(windows_path(first.path)):
            done = second.run("/update-only")
            self.assertEqual(done.returncode, 1)
            self.assert_failed_run(second, lines_of(done.stdout))

    def test_relaunched_launcher_waits_for_the_guard(self):
        game = self.game()
        first_line = FIRST + windows_path(game.path) + " (relaunched)"
        guard = HeldGuard(windows_path(game.path))
        with guard:
            proc = game.start("/update-only", env={"KVLAUNCHER_RELAUNCH": DIGEST})
            try:
                wait_for(lambda: first_line in game.log_messages(), what="the relaunched launcher's first line")
                # While the old launcher holds the folder, the new one goes no further.
                time.sleep(0.5)
                self.assertIsNone(proc.poll())
                self.assertFalse(any(m.startswith("server ") for m in game.log_messages()))
                guard.close()
                out, _ = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        self.assertEqual(proc.returncode, 1)
        lines = lines_of(out)
        self.assertEqual(lines[0], first_line)
        self.assertEqual(lines[1], "server 127.0.0.1:%d" % self.port, lines)
        self.assertEqual(lines[-1], "RESULT FAILED")
        self.assertNotIn(ANOTHER, lines)

    def test_relaunched_launcher_gives_up_after_its_wait(self):
        game = self.game()
        with HeldGuard(windows_path(game.path)):
            done = game.run("/update-only", env={"KVLAUNCHER_RELAUNCH": DIGEST}, timeout=90)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(lines_of(done.stdout),
                         [FIRST + windows_path(game.path) + " (relaunched)", ANOTHER, "RESULT FAILED"])


@win7_only
class Win7InstanceGuard(unittest.TestCase):
    def test_second_launcher_on_one_folder(self):
        game = GameFolder()
        self.addCleanup(game.__exit__, None, None, None)
        game.write_settings("[Server]\nHost=127.0.0.1\nPort=1\n")  # refused before any request
        assert_one_guard_for_every_path(self, game)


if __name__ == "__main__":
    unittest.main()
