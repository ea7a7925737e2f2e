"""The console update ("/update-only") of the real KVLauncher.exe under wine: its lines in
order, LocalTest, the instance guard against a second launcher, output into a file."""
import os
import shutil
import tempfile
import time
import unittest

from kvharness import GameFolder, HeldGuard, run_windows, wait_for, windows_path
from servers import NginxServer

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


class ConsoleMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A patch server without a release: the manifest is not found (404), which ends a
        # run at once (a server that does not answer is retried for minutes).
        cls.empty = tempfile.mkdtemp(prefix="kvempty-")
        cls.server = NginxServer(cls.empty)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.empty, ignore_errors=True)

    def setUp(self):
        self.port = self.server.port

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
        game = self.game()
        path = windows_path(game.path)
        # (path the other launcher holds the guard through, path this one is started through)
        cases = [(path, path.upper()), (path.upper(), path), (path.lower(), path.upper())]
        for held, started in cases:
            with self.subTest(held=held, started=started), HeldGuard(held):
                exe = started + ("\\KVLAUNCHER.EXE" if started != path else "\\KVLauncher.exe")
                done = run_windows(exe, "/update-only", cwd=game.path)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(lines_of(done.stdout), [FIRST + started, ANOTHER, "RESULT FAILED"])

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


if __name__ == "__main__":
    unittest.main()
