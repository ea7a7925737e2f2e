"""The window's side of a launcher update: the old window hands over to the new launcher
(which opens its own window and finishes the run), also when the update comes with Retry
after a failed start, and a relaunch that fails either runs again without a self-update
or, when another launcher took the folder meanwhile, shows the failure and starts no
second run."""
import hashlib
import os
import subprocess
import sys
import unittest

from kvharness import KVTOOL, SOURCE_DIR, GameFolder, patch_settings, start_windows, wait_for, windows_path
from kvpointer import Pointer, park
from kvwindow import Window, kvwin, launcher_lines
from releases import Release, demo_files
from servers import NginxServer
from test_self_update import NEW_BUILD, NEW_DIGEST, OLD_BUILD, RULES, GatedServer, log_entries
from test_window_progress import RETRY, RETRY_FILL

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402

# Bytes that pass the download check but are no program: starting them fails (193).
NOT_A_PROGRAM = b"this text is no program\r\n" * 4096
NO_SECOND_RUN = "another launcher took this directory during the relaunch; no second update run"


def start_states(entries, pid):
    return [int(m.rsplit("state=", 1)[1]) for p, m in entries if p == pid and m.startswith("art caption ")]


def old_launcher_game(port):
    game = GameFolder()
    game.write("KVLauncher.exe", OLD_BUILD)
    game.write_settings(patch_settings(port))
    return game


class Handover(unittest.TestCase):
    def test_new_launcher_opens_its_window_and_finishes(self):
        release = Release(dict(demo_files(seed=8), **{"KVLauncher.exe": NEW_BUILD}), rules=RULES)
        self.addCleanup(release.close)
        with NginxServer(release.out) as nginx, old_launcher_game(nginx.port) as game:
            with Window(game) as old:
                # The old window goes; its process ends normally after starting the new one.
                self.assertEqual(old.proc.wait(timeout=120), 0)
            self.assert_new_launcher_finished(game, old)
            self.assertEqual(start_states(log_entries(game), old.pid), [3])  # never enabled: it handed over

    def test_retry_after_a_failed_start_brings_the_new_launcher(self):
        release = Release(dict(demo_files(seed=8), **{"KVLauncher.exe": NEW_BUILD}), rules=RULES)
        self.addCleanup(release.close)
        with FaultServer(release.out) as server, old_launcher_game(server.port) as game:
            server.configure(answers={"/manifest": [404, {}, "no"]})  # nothing published yet
            with Window(game) as old:
                old.wait_log(lambda m: m == "manifest fetch failed: - (HTTP 404)", what="the failed start")
                old.wait_pixel(*RETRY, RETRY_FILL)
                server.reset()  # the release with the new launcher is out
                pointer = Pointer(old)
                pointer.activate()
                pointer.click(*RETRY)
                park()
                old.wait_log(lambda m: m == "retry pressed: the update runs again", what="Retry")
                ended = old.wait_log(lambda m: m.startswith(("relaunched new launcher, pid ", "update complete")),
                                     what="the end of the run after Retry")
                self.assertTrue(ended[0].startswith("relaunched new launcher, pid "), ended)
                self.assertEqual(old.proc.wait(timeout=120), 0)
            self.assert_new_launcher_finished(game, old)

    def assert_new_launcher_finished(self, game, old):
        """The old window started the new launcher and ended; the new one opened its window,
        enabled Start and, closed, ended normally."""
        entries = log_entries(game)
        child = [int(m.rsplit(" ", 1)[1]) for p, m in entries
                 if p == old.pid and m.startswith("relaunched new launcher, pid ")]
        self.assertEqual(len(child), 1, entries)
        new_pid = child[0]
        fields = kvwin("wait", "60000", str(new_pid)).split()
        self.assertEqual(int(fields[1]), new_pid)
        wait_for(lambda: 0 in start_states(log_entries(game), new_pid), timeout=120, what="the new Start")
        kvwin("post", "16", "0", "0", str(new_pid))
        wait_for(lambda: (new_pid, "exit 0") in log_entries(game), timeout=60, what="the new launcher's exit")
        entries = log_entries(game)
        old_lines = [m for p, m in entries if p == old.pid]
        new_lines = [m for p, m in entries if p == new_pid]
        self.assertEqual(launcher_lines(old_lines)[-2:], ["launcher exit", "exit 0"], old_lines)
        self.assertEqual(launcher_lines(new_lines)[-2:], ["launcher exit", "exit 0"], new_lines)
        self.assertTrue(new_lines[0].endswith("  [relaunched]"), new_lines)
        self.assertEqual(game.read("KVLauncher.exe"), NEW_BUILD)


class FailedRelaunch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.release = Release(dict(demo_files(seed=9), **{"KVLauncher.exe": NOT_A_PROGRAM}), rules=RULES)
        cls.digest = hashlib.sha256(NOT_A_PROGRAM).hexdigest()

    @classmethod
    def tearDownClass(cls):
        cls.release.close()

    def test_second_run_without_self_update(self):
        with NginxServer(self.release.out) as nginx, old_launcher_game(nginx.port) as game:
            with Window(game) as window:
                window.wait_log(lambda m: m.startswith("art caption ") and m.endswith("state=0"),
                                what="Start enabled after the second run")
                self.assertEqual(window.close(), 0)
            log = game.log_messages()
            self.assertEqual(sum(m.startswith("relaunch failed: 193") for m in log), 1, log)
            self.assertEqual(sum(m.startswith("self-update: running ") for m in log), 1, log)
            self.assertEqual(sum(m.startswith("GET http://") and m.endswith("/manifest") for m in log), 2, log)
            self.assertNotIn(NO_SECOND_RUN, log)
            self.assertEqual(launcher_lines(log)[-2:], ["launcher exit", "exit 0"])

    def test_folder_taken_meanwhile_means_no_second_run(self):
        with GatedServer(self.release.out, self.digest) as server, old_launcher_game(server.port) as game:
            waiter = None
            try:
                with Window(game) as window:
                    self.assertTrue(server.requested.wait(60), "the launcher never asked for its new build")
                    waiter = start_windows(KVTOOL, "wait-guard", windows_path(game.path), "60000",
                                           stdin=subprocess.PIPE)
                    self.assertEqual(waiter.stdout.readline().strip(), b"waiting")
                    server.gate.set()
                    # The window let go of the folder to relaunch; the waiter has it now.
                    self.assertEqual(waiter.stdout.readline().strip(), b"held")
                    window.wait_log(lambda m: m == NO_SECOND_RUN, what="the refusal of a second run")
                    self.assertEqual(window.close(), 0)
            finally:
                if waiter is not None:
                    waiter.stdin.close()
                    waiter.wait(timeout=60)
                    waiter.stdout.close()
            log = game.log_messages()
            self.assertEqual(sum(m.startswith("GET http://") and m.endswith("/manifest") for m in log), 1, log)
            self.assertEqual(sum(m.startswith("art caption ") for m in log), 1, log)  # Start never enabled
            self.assertEqual(launcher_lines(log)[-2:], ["launcher exit", "exit 0"])


if __name__ == "__main__":
    unittest.main()
