"""The real KVLauncher.exe under wine: start-up, dispatch, log and console output."""
import os
import subprocess
import unittest

from kvharness import LOG_LINE, GameFolder, HeldGuard, KVTOOL, start_windows, windows_path
from kvwindow import run_and_close

CONSOLE_FIRST = "KVLauncher /update-only in "


def opens_window(args):
    """Whether these arguments start the launcher window (which a test then closes)."""
    first = args[0].lower() if args else ""
    return first not in ("/update-only", "-update-only", "--lnk-fix-admin", "/selftest-language",
                         "--selftest-ini") and not (first == "/lnk-dir" and len(args) > 1)


class Dispatch(unittest.TestCase):
    # LocalTest keeps the update away; a patch server other than the shield's address keeps
    # the shield from starting in the background (its lines could follow "exit").
    def run_in_fresh_folder(self, *args, env=None, settings="[Launcher]\nLocalTest=1\n[Server]\nHost=127.0.0.1\n"):
        with GameFolder() as game:
            if settings is not None:
                game.write_settings(settings)
            if opens_window(args):
                code, log = run_and_close(game, *args, env=env)
                return subprocess.CompletedProcess(args, code), log, game
            done = game.run(*args, env=env)
            return done, game.log_messages(), game

    def test_switch_table(self):
        # (arguments, what the log must show of the chosen mode, the exit code): the update is
        # LocalTest's and ends well; the shortcut test pass finds neither of its folders, so
        # it is not done.
        cases = [
            (["/update-only"], CONSOLE_FIRST, 0),
            (["-update-only"], CONSOLE_FIRST, 0),
            (["/UPDATE-ONLY"], CONSOLE_FIRST, 0),
            (["--update-only"], "LocalTest: existing desktop shortcuts left unchanged", 0),
            ([], "LocalTest: existing desktop shortcuts left unchanged", 0),
            (["/lnk-dir"], "LocalTest: existing desktop shortcuts left unchanged", 0),
            (["/lnk-dir", "C:\\One", "-D:\\Two"], "[lnk-dir test]", 1),
            (["--lnk-fix-admin"], "[lnk-fix-admin]", 0),
            (["/preview", "--locale=EN-us"], "preview", 0),
        ]
        for args, marker, code in cases:
            with self.subTest(args=args):
                done, log, _ = self.run_in_fresh_folder(*args)
                self.assertEqual(done.returncode, code, log)
                start = [m for m in log if m.startswith("=== start: ")]
                self.assertEqual(len(start), 1, log)
                self.assertTrue(any(marker in m for m in log), (marker, log))
                self.assertEqual(log[-1], "exit %d" % done.returncode, log)
                if marker == CONSOLE_FIRST:
                    self.assertFalse(any("LocalTest: existing" in m for m in log), log)
                if args[:1] == ["/preview"]:
                    self.assertFalse(any("LocalTest" in m for m in log), log)

    def test_start_line_and_system_line(self):
        done, log, game = self.run_in_fresh_folder("/update-only", "extra")
        self.assertEqual(log[0], '=== start: "%s" /update-only extra' % windows_path(game.exe))
        self.assertTrue(log[1].startswith("system: Windows"), log)
        self.assertIn("(build ", log[1])

    def test_relaunch_marker(self):
        marker = {"KVLAUNCHER_RELAUNCH": "a" * 64}
        done, log, _ = self.run_in_fresh_folder("/update-only", env=marker)
        self.assertTrue(log[0].endswith("/update-only  [relaunched]"), log)
        self.assertTrue(any(m.endswith(" (relaunched)") and m.startswith(CONSOLE_FIRST) for m in log), log)
        # A preview never counts as a relaunch.
        done, log, _ = self.run_in_fresh_folder("/preview", env=marker)
        self.assertFalse(log[0].endswith("[relaunched]"), log)
        # Too long a value is ignored.
        done, log, _ = self.run_in_fresh_folder("/update-only", env={"KVLAUNCHER_RELAUNCH": "b" * 128})
        self.assertFalse(log[0].endswith("[relaunched]"), log)

    def test_self_tests_leave_no_exit_line(self):
        for switch in ("/selftest-language", "--selftest-ini"):
            with self.subTest(switch=switch):
                done, log, _ = self.run_in_fresh_folder(switch)
                self.assertFalse(any(m.startswith("=== start") or m.startswith("exit ") for m in log), log)
                # Every case passes in a fresh folder, and the process says so.
                self.assertEqual(done.returncode, 0, done.stdout)

    def test_guard_held_by_another_launcher(self):
        with GameFolder() as game:
            with HeldGuard(windows_path(game.path).upper()):
                done = game.run()
                log = game.log_messages()
                self.assertEqual(done.returncode, 0)
                self.assertIn("another launcher is running in this directory", log)
                self.assertEqual(log[-1], "exit 0")


class ConsoleAndLog(unittest.TestCase):
    def test_console_redirected_to_a_file(self):
        with GameFolder() as game:
            game.write_settings("[Launcher]\nLocalTest=1\n")
            out_path = os.path.join(game.root, "out.txt")
            with open(out_path, "wb") as out:
                game.run("/update-only", stdout=out)
            with open(out_path, "rb") as f:
                printed = f.read()
            first = printed.split(b"\r\n")[0].decode("utf-8")
            self.assertTrue(first.startswith(CONSOLE_FIRST), printed)
            self.assertTrue(printed.endswith(b"\r\n"))
            self.assertNotIn(b"\n", printed.replace(b"\r\n", b""))
            # The same message reaches the log, with the time prefix.
            self.assertIn(first, game.log_messages())
            raw = game.log_bytes()
            self.assertTrue(raw.startswith(b"\xef\xbb\xbf"))
            self.assertNotEqual(raw[3:3 + len(first)], first.encode())

    def test_non_ascii_folder(self):
        with GameFolder(name="游戏 目录") as game:
            game.write_settings("[Launcher]\nLocalTest=1\n")
            done = game.run("/update-only")
            log = game.log_messages()
            self.assertIn("游戏 目录", log[0])
            self.assertTrue(any(m.startswith(CONSOLE_FIRST) and m.endswith("游戏 目录") for m in log), log)

    def test_rotation_at_open(self):
        for size, rotated in ((4194304, False), (4194305, True)):
            with self.subTest(size=size), GameFolder() as game:
                game.write_settings("[Launcher]\nLocalTest=1\n")
                old = b"\xef\xbb\xbf" + b"o" * (size - 5) + b"\r\n"
                game.write("Log/KVLauncher.log", old)
                game.run("/update-only")
                current = game.log_bytes()
                if rotated:
                    self.assertEqual(game.read("Log/KVLauncher.log.1"), old)
                    self.assertTrue(current.startswith(b"\xef\xbb\xbf=") is False)
                    self.assertTrue(current.startswith(b"\xef\xbb\xbf"))
                    self.assertLess(len(current), 10000)
                else:
                    self.assertFalse(os.path.exists(game.file("Log/KVLauncher.log.1")))
                    self.assertEqual(current[:len(old)], old)
                    self.assertGreater(len(current), len(old))

    def test_two_processes_log_whole_lines(self):
        with GameFolder() as game:
            folder = windows_path(game.path)
            procs = [start_windows(KVTOOL, "log-burst", folder, "2000", tag, stdout=subprocess.DEVNULL)
                     for tag in ("A", "B")]
            for p in procs:
                self.assertEqual(p.wait(timeout=120), 0)
            data = game.log_bytes()
            self.assertTrue(data.startswith(b"\xef\xbb\xbf"))
            lines = data[3:].split(b"\r\n")
            self.assertEqual(lines[-1], b"")
            counts = {"A": 0, "B": 0}
            pids = {}
            for raw in lines[:-1]:
                m = LOG_LINE.match(raw)
                self.assertIsNotNone(m, raw[:100])
                parts = m.group(3).split(b" ")
                self.assertEqual(parts[0], b"burst")
                self.assertEqual(parts[3], b"x" * 200)
                tag = parts[1].decode()
                counts[tag] += 1
                pids.setdefault(tag, m.group(2))
                self.assertEqual(pids[tag], m.group(2))
            self.assertEqual(counts, {"A": 2000, "B": 2000})
            self.assertNotEqual(pids["A"], pids["B"])


if __name__ == "__main__":
    unittest.main()
