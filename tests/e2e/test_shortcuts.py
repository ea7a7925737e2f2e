"""The shortcut repair of the real KVLauncher.exe under wine, through its test switch
"/lnk-dir" over folders of each test's own, with its records under the test registry key.
Shortcut files are written and read back with tests/tools/kvlnk.cpp (the shell's own
shortcut object, not the launcher's code)."""
import os
import shutil
import unittest

from kvharness import BIN_DIR, GameFolder, HeldFile, prefix_path, run_windows, windows_path

KVLNK = os.path.join(BIN_DIR, "kvlnk.exe")
NOTEPAD = "C:\\windows\\notepad.exe"
TEST_KEY = "HKCU\\Software\\KVLauncher\\LnkTest"
UNINSTALL_KEY = TEST_KEY + "\\Uninstall"


def run_quiet(exe, *args, cwd=None):
    """(exit code, output bytes) of a Windows program under wine."""
    done = run_windows(exe, *args, timeout=60, cwd=cwd)
    return done.returncode, done.stdout


def make_link(path, target, icon=None, index=0):
    args = ["make", windows_path(path), target]
    if icon is not None:
        args += [icon, str(index)]
    code, out = run_quiet(KVLNK, *args)
    assert code == 0, (path, out)


def read_link(path):
    """{'target', 'workdir', 'icon', 'description'} of a shortcut file, or None."""
    code, out = run_quiet(KVLNK, "read", windows_path(path))
    if code != 0:
        return None
    fields = {}
    for line in out.decode("utf-8").splitlines():
        name, _, value = line.partition("=")
        fields[name] = value
    return fields


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def reg(*args):
    return run_quiet("reg", *args, cwd=os.getcwd())


def reg_value(key, name):
    code, out = reg("query", key, "/v", name)
    if code != 0:
        return None
    for line in out.decode("utf-8", "replace").splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0] == name:
            return parts[2].strip()
        if len(parts) == 2 and parts[0] == name:
            return ""
    return None


class ShortcutFolders:
    """A game folder with the launcher and, beside it, folders for shortcuts."""

    def __init__(self, settings="[Server]\nHost=127.0.0.1\n", under=None):
        self.game = GameFolder(under=under)
        self.game.write_settings(settings)
        self.launcher = windows_path(self.game.exe)
        self.lines_seen = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for top, dirs, _ in os.walk(self.game.root):
            for d in dirs:
                os.chmod(os.path.join(top, d), 0o755)
        self.game.__exit__(*exc)

    def folder(self, name):
        path = os.path.join(self.game.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def run(self, *folders):
        """Runs the test switch over the folders; returns (exit code, this run's log)."""
        args = []
        for f in folders:
            prefix = next((p for p in ("menu:", "pin:") if f.startswith(p)), "")
            args.append(prefix + windows_path(f[len(prefix):]))
        code, _ = run_quiet(self.game.exe, "/lnk-dir", *args)
        log = self.game.log_messages()
        new, self.lines_seen = log[self.lines_seen:], len(log)
        assert new and new[-1] == "exit %d" % code, new
        return code, new


def summary(log):
    lines = [m for m in log if " .lnk in " in m]
    assert len(lines) == 1, log
    return lines[0]


class Repair(unittest.TestCase):
    def test_old_name_icon_and_other_programs(self):
        with ShortcutFolders() as s:
            desk, menu = s.folder("desk"), s.folder("menu")
            make_link(os.path.join(desk, "Ferrow.lnk"), s.launcher, NOTEPAD, 3)
            make_link(os.path.join(desk, "other.lnk"), NOTEPAD, NOTEPAD, 2)
            os.makedirs(os.path.join(menu, "Game"))
            make_link(os.path.join(menu, "Game", "Ferrow.lnk"), s.launcher, s.launcher, 1)
            make_link(os.path.join(menu, "plain.lnk"), s.launcher)
            untouched = {p: read_bytes(p) for p in
                         (os.path.join(desk, "other.lnk"), os.path.join(menu, "plain.lnk"))}

            code, log = s.run(desk, "menu:" + menu)
            self.assertEqual(code, 0, log)
            self.assertIn("lnk fix: folder %s (start menu: icon only)" % windows_path(menu), log)
            self.assertEqual(sorted(os.listdir(desk)), ["OrvaneFerrow.lnk", "other.lnk"])
            renamed = read_link(os.path.join(desk, "OrvaneFerrow.lnk"))
            self.assertEqual(renamed["target"], s.launcher)
            self.assertEqual(renamed["icon"], s.launcher + ",0")
            # A Start-menu shortcut keeps its old name; only its icon is set.
            menu_link = read_link(os.path.join(menu, "Game", "Ferrow.lnk"))
            self.assertEqual(menu_link["icon"], s.launcher + ",0")
            for path, data in untouched.items():
                self.assertEqual(read_bytes(path), data, path)
            self.assertIn("lnk fix: %s points here (desktop) (icon %s,3) (old name)"
                          % (windows_path(os.path.join(desk, "Ferrow.lnk")), NOTEPAD), log)
            self.assertIn("lnk fix:   renamed to the new name", log)
            self.assertIn("desktop lnk: a desktop has a shortcut to this launcher already", log)
            self.assertIn("4 .lnk in 2 folder(s), 3 opened, 3 point here: icon fixed 2, renamed 1, "
                          "duplicates deleted 0, no write access 0, failed 0, given up 0", summary(log))
            refresh = [m for m in log if m.startswith("lnk fix: icon refresh: the exes changed (")]
            self.assertEqual(len(refresh), 1, log)
            self.assertTrue(refresh[0].endswith(": 3 shortcut(s), exe images -1 / -1 (test: no global refresh)"),
                            refresh)

            # The second run finds nothing to do and, the executables unchanged, refreshes nothing.
            code, log = s.run(desk, "menu:" + menu)
            self.assertEqual(code, 0, log)
            self.assertIn("icon fixed 0, renamed 0, duplicates deleted 0", summary(log))
            self.assertFalse(any("icon refresh" in m for m in log), log)

    def test_old_name_beside_the_new_name(self):
        # (what the new name points to, whether the old shortcut goes, the log line)
        cases = [
            ("launcher", True, "lnk fix:   deleted: the new name is there already and points here too"),
            ("notepad", False, "lnk fix:   the new name is taken by a shortcut to something else: keeping the old name"),
        ]
        for twin, deleted, line in cases:
            with self.subTest(twin=twin), ShortcutFolders() as s:
                desk = s.folder("desk")
                make_link(os.path.join(desk, "Ferrow.lnk"), s.launcher, s.launcher, 0)
                make_link(os.path.join(desk, "OrvaneFerrow.lnk"), s.launcher if twin == "launcher" else NOTEPAD)
                code, log = s.run(desk)
                self.assertEqual(code, 0, log)
                self.assertIn(line, log)
                self.assertEqual(os.path.exists(os.path.join(desk, "Ferrow.lnk")), not deleted)
                self.assertEqual(read_link(os.path.join(desk, "OrvaneFerrow.lnk"))["target"],
                                 s.launcher if twin == "launcher" else NOTEPAD)
                self.assertIn("duplicates deleted %d" % (1 if deleted else 0), summary(log))
                self.assertIn("renamed 0", summary(log))

    def test_no_write_access(self):
        with ShortcutFolders() as s:
            desk, menu = s.folder("desk"), s.folder("menu")
            make_link(os.path.join(desk, "Ferrow.lnk"), s.launcher, s.launcher, 0)
            make_link(os.path.join(menu, "Ferrow.lnk"), s.launcher, NOTEPAD, 1)
            os.chmod(os.path.join(menu, "Ferrow.lnk"), 0o444)
            os.chmod(desk, 0o555)
            code, log = s.run(desk, "menu:" + menu)
            self.assertEqual(code, 1, log)
            self.assertIn("lnk fix:   rename skipped: no write access here", log)
            self.assertIn("lnk fix:   icon (read-only file) skipped: no write access here", log)
            self.assertIn("no write access 2, failed 0", summary(log))
            self.assertIn("lnk fix: 1 item(s) keep the old name: they need admin rights (LnkAskAdmin=0: not asking)",
                          log)
            self.assertEqual(os.listdir(desk), ["Ferrow.lnk"])
            self.assertEqual(read_link(os.path.join(menu, "Ferrow.lnk"))["icon"], NOTEPAD + ",1")

    def test_desktop_without_write_access_gets_nothing(self):
        with ShortcutFolders() as s:
            desk = s.folder("desk")
            os.chmod(desk, 0o555)
            for attempt in range(2):
                code, log = s.run(desk)
                self.assertEqual(code, 1, log)
                # Skipped without a state, so each start looks again; nothing is created.
                self.assertIn("lnk fix:   desktop shortcut skipped: no write access here", log)
                self.assertFalse(any(m.startswith("desktop lnk: created") for m in log), log)
                self.assertEqual(os.listdir(desk), [])
            self.assertIsNone(reg_value(TEST_KEY, s.launcher.lower() + "|desklnk"))

    def test_gives_up_after_two_failures(self):
        with ShortcutFolders() as s:
            desk = s.folder("desk")
            old = os.path.join(desk, "Ferrow.lnk")
            make_link(old, s.launcher)
            with HeldFile(old):
                for count in (1, 2):
                    code, log = s.run(desk)
                    self.assertEqual(code, 1, log)
                    self.assertIn("lnk fix:   rename failed (0x80070020), failure %d of 2" % count, log)
                    self.assertIn("failed 1, given up 0", summary(log))
            code, log = s.run(desk)
            self.assertEqual(code, 1, log)
            self.assertIn("lnk fix:   rename skipped: it failed 2 times before, not trying again", log)
            self.assertIn("renamed 0, duplicates deleted 0, no write access 0, failed 0, given up 1", summary(log))
            self.assertTrue(os.path.exists(old))

    def test_collection_cap_and_linked_folders(self):
        with ShortcutFolders() as s:
            junk, menu = s.folder("junk"), s.folder("menu")
            for i in range(4001):
                with open(os.path.join(junk, "n%04d.lnk" % i), "wb") as f:
                    f.write(b"x")
            ours = os.path.join(junk, "Game", "Ferrow.lnk")
            os.makedirs(os.path.dirname(ours))
            make_link(ours, s.launcher, NOTEPAD, 1)
            code, log = s.run("menu:" + junk)
            # What the cap left unsearched is named, and the pass is not done.
            self.assertEqual(code, 1, log)
            self.assertTrue(summary(log).startswith("lnk fix: 4000 .lnk in 1 folder(s), 0 opened"), log)
            self.assertIn("lnk fix: stopped at 4000 shortcuts; 1 folder(s) not searched to the end: %s"
                          % windows_path(junk), log)
            self.assertEqual(read_link(ours)["icon"], NOTEPAD + ",1")
            # Exactly as many as the cap, nothing left over: done.
            os.remove(ours)
            os.rmdir(os.path.dirname(ours))
            os.remove(os.path.join(junk, "n4000.lnk"))
            code, log = s.run("menu:" + junk)
            self.assertEqual(code, 0, log)
            self.assertFalse(any(m.startswith("lnk fix: stopped at ") for m in log), log)
            # A linked folder is not searched: its shortcut is never looked at.
            real = s.folder("real")
            make_link(os.path.join(real, "Ferrow.lnk"), s.launcher, NOTEPAD, 1)
            os.symlink(real, os.path.join(menu, "linked"))
            code, log = s.run("menu:" + menu)
            if any(" points here " in m for m in log):
                self.skipTest("this wine shows linked folders as plain folders")
            self.assertTrue(summary(log).startswith("lnk fix: 0 .lnk in 1 folder(s)"), log)

    def test_a_shortcut_that_is_a_link_is_left_alone(self):
        with ShortcutFolders() as s:
            desk, outside = s.folder("desk"), s.folder("outside")
            real = os.path.join(outside, "real.lnk")
            make_link(real, s.launcher, NOTEPAD, 1)
            before = read_bytes(real)
            os.symlink(real, os.path.join(desk, "Ferrow.lnk"))
            code, log = s.run(desk)
            self.assertEqual(code, 1, log)
            self.assertIn("lnk fix:   left alone: this shortcut is a link, never written through", log)
            self.assertEqual(read_bytes(real), before)
            self.assertTrue(os.path.islink(os.path.join(desk, "Ferrow.lnk")))
            self.assertFalse(os.path.exists(os.path.join(desk, "OrvaneFerrow.lnk")))

    def test_a_link_that_leads_nowhere_is_not_written_through_by_the_desktop_shortcut(self):
        with ShortcutFolders() as s:
            desk = s.folder("desk")
            nowhere = os.path.join(s.game.root, "nowhere.lnk")
            os.symlink(nowhere, os.path.join(desk, "OrvaneFerrow.lnk"))
            code, log = s.run(desk)
            self.assertFalse(os.path.exists(nowhere), log)
            # Wine sees nothing at the name and moves the shortcut into the link's place
            # (Windows would refuse the taken name): either way nothing lands where it led.
            self.assertEqual(code, 0, log)
            self.assertFalse(os.path.islink(os.path.join(desk, "OrvaneFerrow.lnk")))
            self.assertEqual(read_link(os.path.join(desk, "OrvaneFerrow.lnk"))["target"], s.launcher)
            self.assertEqual(sorted(os.listdir(desk)), ["OrvaneFerrow.lnk"])

    def test_unlisted_folder_fails_the_run(self):
        with ShortcutFolders() as s:
            desk = s.folder("desk")
            code, log = s.run(desk, os.path.join(s.game.root, "missing"))
            self.assertEqual(code, 1, log)
            self.assertTrue(any(m.startswith("lnk fix: folder %s cannot be listed: 3 "
                                             % windows_path(os.path.join(s.game.root, "missing"))) for m in log), log)


    def test_a_launcher_in_the_32_bit_program_files_with_a_64_bit_twin_is_left_alone(self):
        # The launcher is a 32-bit program on 64-bit Windows: a shortcut written with its path
        # may mean the same path under the 64-bit Program Files, once that exists.
        with ShortcutFolders("[Launcher]\nDesktopLnk=0\n[Server]\nHost=127.0.0.1\n",
                             under=prefix_path("Program Files (x86)")) as s:
            self.assertTrue(s.launcher.startswith("C:\\Program Files (x86)\\kve2e-"), s.launcher)
            desk = s.folder("desk")
            make_link(os.path.join(desk, "Ferrow.lnk"), s.launcher, NOTEPAD, 3)
            original = read_bytes(os.path.join(desk, "Ferrow.lnk"))
            twin = prefix_path("Program Files", *os.path.relpath(s.game.exe, prefix_path("Program Files (x86)")).split(os.sep))
            os.makedirs(os.path.dirname(twin))
            self.addCleanup(shutil.rmtree, prefix_path("Program Files", os.path.basename(s.game.root)))
            shutil.copyfile(s.game.exe, twin)

            code, log = s.run(desk)
            self.assertEqual(code, 0, log)
            self.assertIn("lnk fix: %s: target may be the 64-bit Program Files copy, left alone"
                          % windows_path(os.path.join(desk, "Ferrow.lnk")), log)
            self.assertIn("1 .lnk in 1 folder(s), 1 opened, 0 point here: icon fixed 0, renamed 0", summary(log))
            self.assertEqual(read_bytes(os.path.join(desk, "Ferrow.lnk")), original)

            # Without the twin the shortcut is this launcher's: renamed, its icon set.
            os.remove(twin)
            code, log = s.run(desk)
            self.assertEqual(code, 0, log)
            self.assertIn("1 point here: icon fixed 1, renamed 1", summary(log))
            self.assertEqual(read_link(os.path.join(desk, "OrvaneFerrow.lnk"))["icon"], s.launcher + ",0")


class DesktopShortcut(unittest.TestCase):
    def test_created_once(self):
        with ShortcutFolders() as s:
            desk = s.folder("desk")
            code, log = s.run(desk)
            self.assertEqual(code, 0, log)
            path = os.path.join(desk, "OrvaneFerrow.lnk")
            self.assertIn("desktop lnk: created %s" % windows_path(path), log)
            self.assertEqual(read_link(path), {"target": s.launcher, "workdir": windows_path(s.game.path),
                                               "icon": s.launcher + ",0", "description": "OrvaneFerrow"})
            self.assertEqual(reg_value(TEST_KEY, s.launcher.lower() + "|desklnk"), "created")
            os.remove(path)
            code, log = s.run(desk)
            self.assertEqual(code, 0, log)
            self.assertFalse(os.path.exists(path))
            self.assertFalse(any(m.startswith("desktop lnk:") for m in log), log)

    def test_off_and_taken(self):
        with ShortcutFolders("[Launcher]\nDesktopLnk=0\n") as s:
            desk = s.folder("desk")
            code, log = s.run(desk)
            self.assertIn("desktop lnk: off (KVLauncher.ini DesktopLnk=0)", log)
            self.assertEqual(os.listdir(desk), [])
        with ShortcutFolders() as s:
            desk = s.folder("desk")
            with open(os.path.join(desk, "OrvaneFerrow.lnk"), "wb") as f:
                f.write(b"not a shortcut")
            code, log = s.run(desk)
            self.assertIn("desktop lnk: %s exists already and is not a shortcut to this launcher: left alone"
                          % windows_path(os.path.join(desk, "OrvaneFerrow.lnk")), log)
            self.assertEqual(reg_value(TEST_KEY, s.launcher.lower() + "|desklnk"), "taken")
            self.assertEqual(read_bytes(os.path.join(desk, "OrvaneFerrow.lnk")), b"not a shortcut")


class AdminRequest(unittest.TestCase):
    def test_asked_once(self):
        with ShortcutFolders("[Launcher]\nLnkAskAdmin=1\n") as s:
            desk = s.folder("desk")
            make_link(os.path.join(desk, "Ferrow.lnk"), s.launcher)
            os.chmod(desk, 0o555)
            code, log = s.run(desk)
            self.assertEqual(code, 1, log)
            self.assertIn("lnk fix: would ask once for admin rights now for 1 item(s) (test: no UAC)", log)
            self.assertEqual(reg_value(TEST_KEY, s.launcher.lower() + "|admin-asked"), "1")
            code, log = s.run(desk)
            self.assertIn("lnk fix: 1 item(s) need admin rights: asked once before, not again", log)
            self.assertFalse(any("would ask" in m for m in log), log)


class UninstallEntry(unittest.TestCase):
    def tearDown(self):
        reg("delete", UNINSTALL_KEY, "/f")

    def test_renamed_only_for_this_folder(self):
        # (install location relative to the game folder, display name, what it becomes)
        cases = [
            ("same", "Ferrow", "OrvaneFerrow"),
            ("same", "Something Else", "Something Else"),
            ("other", "Ferrow", "Ferrow"),
        ]
        for where, name, expected in cases:
            with self.subTest(where=where, name=name), ShortcutFolders() as s:
                desk = s.folder("desk")
                location = windows_path(s.game.path if where == "same" else s.folder("elsewhere")) + "\\"
                reg("add", UNINSTALL_KEY, "/v", "DisplayName", "/t", "REG_SZ", "/d", name, "/f")
                reg("add", UNINSTALL_KEY, "/v", "InstallLocation", "/t", "REG_SZ", "/d", location, "/f")
                code, log = s.run(desk)
                self.assertEqual(code, 0, log)
                self.assertEqual(reg_value(UNINSTALL_KEY, "DisplayName"), expected)
                self.assertEqual("lnk fix: the uninstall entry got the new name" in log, expected != name, log)


if __name__ == "__main__":
    unittest.main()
