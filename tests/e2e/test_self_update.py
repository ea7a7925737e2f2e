"""The launcher replacing itself, end to end: an old build of KVLauncher.exe in the game
folder, a release that publishes the new build flagged as the launcher, served by nginx.
Also the instance guard between two real launchers and the game-client check by folder."""
import hashlib
import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from kvharness import (KVTOOL, LAUNCHER, LOG_LINE, WINE_RUN, GameFolder, HeldFile, console_update,
                       patch_settings, start_windows, wait_for, wine_env, windows_path)
from releases import STANDIN_CLIENT, Release, demo_files, leftovers, mismatches
from servers import NginxServer

RULES = "k Ini/KVGraphics.ini\nL KVLauncher.exe\n"
ANOTHER = "ERROR: another KVLauncher is running in this directory"
FIRST = "KVLauncher /update-only in "

with open(LAUNCHER, "rb") as _f:
    NEW_BUILD = _f.read()
# A second build: the same program with bytes after its image, which Windows ignores when
# it runs the file but which give it another digest.
OLD_BUILD = NEW_BUILD + b"\0an older build of the launcher\0" * 64
NEW_DIGEST = hashlib.sha256(NEW_BUILD).hexdigest()


def log_entries(game):
    """(pid, message) for every line of the game folder's log."""
    data = game.log_bytes()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    out = []
    for raw in data.split(b"\r\n"):
        m = LOG_LINE.match(raw)
        if m:
            out.append((int(m.group(2)), m.group(3).decode("utf-8", "replace")))
    return out


def pids_of(entries, text):
    """The process ids of the log lines that start with text."""
    return {pid for pid, message in entries if message.startswith(text)}


class SelfUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        files = demo_files(seed=3)
        files["KVLauncher.exe"] = NEW_BUILD
        cls.release = Release(files, rules=RULES)
        cls.nginx = NginxServer(cls.release.out)
        cls.nginx.start()

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()
        cls.release.close()

    def game(self, launcher=OLD_BUILD):
        game = GameFolder()
        self.addCleanup(game.__exit__, None, None, None)
        game.write("KVLauncher.exe", launcher)
        game.write_settings(patch_settings(self.nginx.port))
        return game

    def assert_replaced_and_finished(self, game, code, printed, since=0):
        """An old launcher replaced itself, and the new one finished the update (the log's
        lines from the since-th on)."""
        exe = windows_path(game.exe)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
        self.assertIn("updating the launcher (KVLauncher.exe)", printed)
        self.assertIn("launcher replaced (old copy: %s.old); starting the new one" % exe, printed)
        # The new launcher's lines continue in the same file; only it prints a result.
        self.assertEqual(printed.count(FIRST + windows_path(game.path)), 1, printed)
        self.assertEqual(printed.count(FIRST + windows_path(game.path) + " (relaunched)"), 1, printed)
        self.assertEqual([p for p in printed if p.startswith("RESULT ")], ["RESULT OK"], printed)
        self.assertEqual(game.read("KVLauncher.exe"), NEW_BUILD)
        self.assertEqual(mismatches(game.path, self.release.files), [])
        self.assertEqual(leftovers(game.path), [])

        entries = log_entries(game)[since:]
        old_pids = pids_of(entries, "self-update: exe replaced (old one is %s.old)" % exe)
        new_pids = pids_of(entries, "=== start: ") - old_pids
        self.assertEqual((len(old_pids), len(new_pids)), (1, 1), entries)
        old_pid, new_pid = old_pids.pop(), new_pids.pop()
        old_log = [m for p, m in entries if p == old_pid]
        new_log = [m for p, m in entries if p == new_pid]
        self.assertIn("relaunched new launcher, pid %d" % new_pid, old_log)
        self.assertEqual(old_log[-2:], ["relaunched launcher exited with 0", "exit 0"], old_log)
        self.assertTrue(new_log[0].endswith("  [relaunched]"), new_log)
        # The new launcher is current: it does not replace itself again.
        self.assertFalse(any(m.startswith("self-update") for m in new_log), new_log)
        self.assertIn("update complete", new_log)
        self.assertEqual(new_log[-1], "exit 0")
        # The old executable is the waiting parent's image: the new one cannot delete it yet,
        # and that does not fail its run.
        self.assertTrue(any(m.startswith("cannot delete %s.old yet: " % exe) for m in new_log), new_log)
        self.assertEqual(game.read("KVLauncher.exe.old"), OLD_BUILD)

    def test_old_launcher_replaces_itself_and_the_new_one_finishes(self):
        game = self.game()
        # Half of the new build from an interrupted earlier attempt: resumed.
        game.write("KVLauncher.exe.new", NEW_BUILD[:len(NEW_BUILD) // 2])
        code, printed = console_update(game)
        self.assert_replaced_and_finished(game, code, printed)
        self.assertIn("resume KVLauncher.exe at %d of %d bytes" % (len(NEW_BUILD) // 2, len(NEW_BUILD)),
                      game.log_messages())

        # The next start deletes the old executable.
        code, printed = console_update(game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
        self.assertNotIn("updating the launcher (KVLauncher.exe)", printed)
        self.assertFalse(os.path.exists(game.file("KVLauncher.exe.old")))
        last_start = max(i for i, m in enumerate(game.log_messages()) if m.startswith("=== start: "))
        latest = game.log_messages()[last_start:]
        self.assertIn("deleted leftover %s.old" % windows_path(game.exe), latest)
        self.assertIn("all files up to date", latest)

    def test_relaunched_launcher_that_is_still_old_does_not_replace_itself(self):
        # Started for the new digest, but its file is still the old build (something undid
        # the swap): no second replacement, and the game files are updated all the same.
        game = self.game()
        code, printed = console_update(game, env={"KVLAUNCHER_RELAUNCH": NEW_DIGEST})
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
        self.assertEqual(printed[0], FIRST + windows_path(game.path) + " (relaunched)")
        self.assertNotIn("updating the launcher (KVLauncher.exe)", printed)
        log = game.log_messages()
        self.assertIn("relaunched for %s but the running exe still differs; skipping self-update" % NEW_DIGEST,
                      log)
        self.assertEqual(game.read("KVLauncher.exe"), OLD_BUILD)
        self.assertFalse(os.path.exists(game.file("KVLauncher.exe.new")))
        files = dict(self.release.files)
        del files["KVLauncher.exe"]
        self.assertEqual(mismatches(game.path, files), [])

    def test_failed_swap_leaves_a_launcher_that_still_starts(self):
        # (file held open by another program during the run, error the run reports)
        cases = [("KVLauncher.exe.new", "rename .new: "), ("KVLauncher.exe", "rename running exe: ")]
        for held, error in cases:
            with self.subTest(held=held):
                game = self.game()
                game.write("KVLauncher.exe.new", NEW_BUILD)  # complete: no download needed
                with HeldFile(game.file(held)):
                    code, printed = console_update(game)
                self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed)
                failed = [p for p in printed if p.startswith("ERROR: launcher self-update failed: ")]
                self.assertEqual(len(failed), 1, printed)
                self.assertTrue(failed[0].startswith("ERROR: launcher self-update failed: " + error), failed)
                self.assertEqual(game.read("KVLauncher.exe"), OLD_BUILD)
                self.assertFalse(os.path.exists(game.file("KVLauncher.exe.old")))
                # Nothing of the game was touched before the launcher was current.
                self.assertFalse(os.path.exists(game.file("RADideda-Vizadev.exe")))

                # The old launcher still starts, and this time the swap succeeds.
                since = len(log_entries(game))
                code, printed = console_update(game)
                self.assert_replaced_and_finished(game, code, printed, since)

    def test_stale_complete_download_is_deleted(self):
        game = self.game(launcher=NEW_BUILD)
        game.write("KVLauncher.exe.new", NEW_BUILD)
        code, printed = console_update(game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
        self.assertIn("deleted stale %s.new" % windows_path(game.exe), game.log_messages())
        self.assertFalse(os.path.exists(game.file("KVLauncher.exe.new")))
        self.assertNotIn("updating the launcher (KVLauncher.exe)", printed)
        self.assertEqual(mismatches(game.path, self.release.files), [])


class GatedServer:
    """A patch server over a release folder that holds back one blob until let go, and can
    stop serving the manifest (404), so that a test can act between the steps of a run."""

    def __init__(self, release_dir, gated_digest):
        self.release_dir = release_dir
        self.gated = "/blob/" + gated_digest
        self.requested = threading.Event()  # the gated blob was asked for
        self.gate = threading.Event()       # ... and may now be sent
        self.manifest_gone = False
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == outer.gated:
                    outer.requested.set()
                    outer.gate.wait(60)
                name = self.path.lstrip("/")
                if (name != "manifest" and not name.startswith(("blob/", "sig/"))) or ".." in name or \
                        (name == "manifest" and outer.manifest_gone):
                    self.send_error(404)
                    return
                try:
                    with open(os.path.join(outer.release_dir, *name.split("/")), "rb") as f:
                        body = f.read()
                except OSError:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.gate.set()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=30)


class HandOver(unittest.TestCase):
    """The new launcher waits for the folder's guard and its exit code is the parent's."""

    def test_new_launcher_waits_for_the_guard_and_its_failure_is_the_result(self):
        files = demo_files(seed=5)
        files["KVLauncher.exe"] = NEW_BUILD
        release = Release(files, rules=RULES)
        self.addCleanup(release.close)
        game = GameFolder()
        self.addCleanup(game.__exit__, None, None, None)
        game.write("KVLauncher.exe", OLD_BUILD)
        out_path = os.path.join(game.root, "out.txt")
        with GatedServer(release.out, NEW_DIGEST) as server, open(out_path, "wb") as out:
            game.write_settings(patch_settings(server.port))
            launcher = game.start("/update-only", stdout=out)
            waiter = None
            try:
                self.assertTrue(server.requested.wait(60), "the old launcher never asked for the new one")
                # The old launcher holds the folder; another process queues for it.
                waiter = start_windows(KVTOOL, "wait-guard", windows_path(game.path), "60000",
                                       stdin=subprocess.PIPE)
                self.assertEqual(waiter.stdout.readline().strip(), b"waiting")
                server.gate.set()
                # The old launcher let go of the folder to start the new one; the waiter has it.
                self.assertEqual(waiter.stdout.readline().strip(), b"held")
                wait_for(lambda: any(m.endswith("  [relaunched]") for m in game.log_messages()), timeout=60,
                         what="the new launcher's start")
                server.manifest_gone = True
                waiter.stdin.close()
                self.assertEqual(launcher.wait(timeout=120), 1)
            finally:
                for proc in (launcher, waiter):
                    if proc is None:
                        continue
                    if proc.poll() is None:
                        proc.kill()
                    proc.wait()
                    if proc.stdout:
                        proc.stdout.close()
        with open(out_path, "rb") as f:
            printed = [line for line in f.read().decode("utf-8", "replace").split("\r\n") if line]
        self.assertIn(FIRST + windows_path(game.path) + " (relaunched)", printed)
        self.assertIn("ERROR: cannot connect to the update server (HTTP 404)", printed)
        self.assertEqual([p for p in printed if p.startswith("RESULT ")], ["RESULT FAILED"], printed)
        self.assertNotIn(ANOTHER, printed)
        self.assertEqual(game.read("KVLauncher.exe"), NEW_BUILD)
        self.assertIn("relaunched launcher exited with 1", game.log_messages())


class GuardAndGameClient(unittest.TestCase):
    """Two real launchers on one folder, and which running game client makes a run wait."""

    @classmethod
    def setUpClass(cls):
        cls.release = Release(demo_files(seed=4))
        cls.nginx = NginxServer(cls.release.out)
        cls.nginx.start()

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()
        cls.release.close()

    def installed_game(self):
        game = GameFolder()
        self.addCleanup(game.__exit__, None, None, None)
        game.write_settings(patch_settings(self.nginx.port))
        self.assertEqual(console_update(game)[0], 0)
        game.write("Data/Maps/map02.dat", b"changed by the player")
        return game

    def start_client(self, exe_windows_path, folder):
        """The stand-in game client, kept running by its hold file, started through a path."""
        with open(os.path.join(folder, "standin-hold.txt"), "wb"):
            pass
        proc = subprocess.Popen([WINE_RUN, exe_windows_path], env=wine_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=folder)

        def stop():
            try:
                os.remove(os.path.join(folder, "standin-hold.txt"))
            except FileNotFoundError:
                pass
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.addCleanup(stop)
        wait_for(lambda: os.path.exists(os.path.join(folder, "standin-started.txt")), what="the game client")
        return stop

    def test_client_from_another_folder_does_not_count(self):
        game = self.installed_game()
        other = tempfile.mkdtemp(prefix="kvother-")
        self.addCleanup(shutil.rmtree, other, True)
        shutil.copyfile(STANDIN_CLIENT, os.path.join(other, "RADideda-Vizadev.exe"))
        self.start_client(windows_path(os.path.join(other, "RADideda-Vizadev.exe")), other)
        code, printed = console_update(game, timeout=120)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
        self.assertFalse(any("is running from this directory" in m for m in game.log_messages()))
        self.assertEqual(mismatches(game.path, self.release.files), [])

    def assert_run_waits_for_client(self, game, client_path, while_waiting=lambda: None):
        """A run in game waits while the client started through client_path runs."""
        stop_client = self.start_client(client_path, game.path)
        launcher = game.start("/update-only")
        try:
            wait_for(lambda: any("is running from this directory; waiting for it to exit" in m
                                 for m in game.log_messages()), timeout=60, what="the wait")
            self.assertIsNone(launcher.poll())
            while_waiting()
            self.assertIsNone(launcher.poll())
            stop_client()
            self.assertEqual(launcher.wait(timeout=120), 0)
        finally:
            if launcher.poll() is None:
                launcher.kill()
            launcher.wait()
            launcher.stdout.close()
        self.assertIn("game closed, continuing", game.log_messages())
        self.assertEqual(mismatches(game.path, self.release.files), [])

    def test_client_from_this_folder_in_other_case_waits_and_a_second_launcher_is_refused(self):
        game = self.installed_game()
        upper = windows_path(game.path).upper()

        def second_launcher():
            # A second launcher on the same folder, through the path in other letter case.
            second = subprocess.run([WINE_RUN, upper + "\\KVLAUNCHER.EXE", "/update-only"], env=wine_env(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, cwd=game.path, timeout=60)
            self.assertEqual(second.returncode, 1)
            self.assertEqual(second.stdout.decode().split("\r\n")[:-1], [FIRST + upper, ANOTHER, "RESULT FAILED"])

        self.assert_run_waits_for_client(game, upper + "\\RADIDEDA-VIZADEV.EXE", second_launcher)

    def test_client_through_a_second_path_to_this_folder_counts(self):
        game = self.installed_game()
        links = tempfile.mkdtemp(prefix="kvlink-")
        self.addCleanup(shutil.rmtree, links, True)
        link = os.path.join(links, "same game")
        os.symlink(game.path, link)
        self.assert_run_waits_for_client(game, windows_path(link) + "\\RADideda-Vizadev.exe")

if __name__ == "__main__":
    unittest.main()
