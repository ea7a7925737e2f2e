"""The game start, the display modes and the DX11 option end to end: kvgame.exe (the
launcher's own code, with the shield library and key as resources) under wine drives what the
window's Start button, resolution list and DX11 box will, with the stand-in client in the game
folder. The main cases run on 64-bit Windows 10; those of a 32-bit or older Windows in the
Windows 7 prefix (Win7...). Screen sizes need a virtual desktop in a prefix of their own, as
wine shares the display state per wine server."""
import json
import os
import shutil
import subprocess
import unittest

from kvharness import (BIN_DIR, BUILD_DIR, WINE_RUN, GameFolder, HeldFile, put_client, wait_for, win7_only,
                       windows_path, wine_env)

KVGAME = os.path.join(BIN_DIR, "kvgame.exe")
SCREEN_LIST = b"1 800 600\n2 1024 768\n17 1280 720\n5 1600 900\n9 1920 1080\n12 2560 1440\n"


def start_argument():
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("KV_GAME_START_ARGUMENT:"):
                return line.split("=", 1)[1].rstrip("\n")
    raise AssertionError("KV_GAME_START_ARGUMENT not in the build's cache")


def parse_lines(data):
    out = {}
    for line in data.decode("utf-8").splitlines():
        word, _, rest = line.partition(" ")
        out[word] = rest
    return out


def kvgame(game, *args, exe=KVGAME, env=None):
    """Runs a kvgame verb on the folder; returns {first word: rest} of its lines. The output
    goes through a file: a client it starts gets the same output and may outlive it."""
    out_path = os.path.join(game.root, "kvgame-out.txt")
    with open(out_path, "wb") as out:
        done = subprocess.run([WINE_RUN, exe, windows_path(game.path), *args], env=wine_env(env),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL, timeout=120,
                              cwd=os.path.dirname(exe))
    with open(out_path, "rb") as f:
        printed = f.read()
    assert done.returncode == 0, (args, done.returncode, printed)
    return parse_lines(printed)


def records(game):
    try:
        text = game.read("standin-record.jsonl").decode("utf-8")
    except FileNotFoundError:
        return []
    return [json.loads(line) for line in text.splitlines() if line]


def ini_value(path, section, key):
    """A key of an INI file written by the profile functions (plain ASCII, CR LF)."""
    current = None
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("ascii").splitlines()
    except FileNotFoundError:
        return None
    for line in lines:
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
        elif current == section and line.split("=", 1)[0].strip() == key:
            return line.split("=", 1)[1].strip()
    return None


class VersionedKvgame:
    """kvgame under a name of its own, with wine's per-program Windows version set for it."""

    def __init__(self, version):
        self.version = version
        self.exe = KVGAME
        self.key = None
        if version:
            self.exe = os.path.join(BIN_DIR, "kvgame-%d-%s.exe" % (os.getpid(), version))
            shutil.copyfile(KVGAME, self.exe)
            self.key = "HKCU\\Software\\Wine\\AppDefaults\\" + os.path.basename(self.exe)
            self._reg("add", self.key, "/v", "Version", "/d", version, "/f")

    def _reg(self, *args):
        subprocess.run([WINE_RUN, "reg", *args], env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.key:
            self._reg("delete", self.key, "/f")
            os.remove(self.exe)


class GameStart(unittest.TestCase):
    def test_the_client_starts_in_the_game_folder_after_the_options_keys_and_shield_stop(self):
        for bits in (32, 64):
            with self.subTest(bits=bits), GameFolder() as game:
                self.start_and_check(game, bits)

    def start_and_check(self, game, bits):
        put_client(game, bits)
        game.write("shield/radirERO32.ini", "[Test]\r\nTrace=trace.txt\r\n")
        game.write("standin-hold.txt", b"")
        out = kvgame(game, "start", "1", "17", "zh-TW",
                     env={"KV_STANDIN_SNAPSHOT": "shield\\trace.txt"})
        self.assertGreater(int(out["shield"]), 0, out)
        self.assertEqual(out["result"], "0 error 0 started 1")
        self.assertNotIn("text", out)
        wait_for(lambda: records(game), what="the stand-in client")
        # kvgame has ended; the client it started still runs.
        self.assertFalse(os.path.exists(game.file("standin-ended.txt")))
        # Start again while it runs: no second copy.
        again = kvgame(game, "start", "1", "17", "zh-TW")
        self.assertEqual((again["result"], again.get("text")), ("6 error 0 started 0", "游戏已经在运行了。"))
        self.assertEqual(len(records(game)), 1)
        self.assertIn("RADideda-Vizadev.exe is already running from this directory; not started again",
                      game.log_messages())
        os.remove(game.file("standin-hold.txt"))
        wait_for(lambda: os.path.exists(game.file("standin-ended.txt")), what="the client's end")

        [record] = records(game)
        client = windows_path(game.file("RADideda-Vizadev.exe"))
        self.assertEqual(record["cwd"], windows_path(game.path))
        self.assertEqual(record["cmdline"], '"%s" %s' % (client, start_argument()))
        self.assertEqual(record["argv"], [client, start_argument()])
        self.assertEqual(bytes.fromhex(record["options"]), b"1\r\n17\r\n")
        self.assertEqual((record["locale"], record["textCodePage"], record["textTraditional"]),
                         ("zh-TW", "936", "1"))
        trace = bytes.fromhex(record["snapshots"]["shield\\trace.txt"] or "")
        self.assertIn(b"clinkStop", trace)
        log = game.log_messages()
        self.assertIn("shield (p791): clinkStop returned 0 before the game starts", log)
        self.assertIn("game started: pid %d, window=1 index=17" % record["pid"], log)
        self.assertEqual(ini_value(game.file("KVLauncher.ini"), "Display", "Index"), "17")
        self.assertEqual(ini_value(game.file("KVLauncher.ini"), "Display", "Window"), "1")

    def test_a_64_bit_client_needs_windows_7_sp1_or_later(self):
        for version, system in (("vista", "Windows 6.0 (build 6002, 64-bit)"),
                                ("win7", "Windows 7 SP1 (build 7601, 64-bit)")):
            with self.subTest(version=version), VersionedKvgame(version) as tool, GameFolder() as game:
                put_client(game, 64)
                out = kvgame(game, "start", "0", "2", "zh-CN", exe=tool.exe)
                if version == "vista":
                    assert_refused(self, game, out, system)
                else:
                    self.assertEqual(out["result"], "0 error 0 started 1")
                    [record] = wait_for(lambda: records(game), what="the stand-in client")
                    self.assertEqual(bytes.fromhex(record["options"]), b"0\r\n2\r\n")

    def test_the_shield_runs_again_when_the_client_cannot_be_started(self):
        # The window stays open after a failed start: its next update needs the shield.
        with GameFolder() as game:
            game.write("RADideda-Vizadev.exe", b"not a program at all\r\n" * 100)
            out = kvgame(game, "start", "1", "17", "zh-CN")
            self.assertGreater(int(out["shield"]), 0, out)
            self.assertEqual(out["result"], "5 error 193 started 0")
            self.assertGreater(int(out["shield-after"]), 0, out)
            log = game.log_messages()
            self.assertIn("shield (p791): clinkStop returned 0 before the game starts", log)
            self.assertTrue(any(m.startswith("shield (p791): clinkStart returned 150, run state 150, ") and
                                m.endswith(" (again: the game did not start)") for m in log), log)

    def test_an_options_file_that_cannot_be_replaced_stops_the_start(self):
        with GameFolder() as game:
            put_client(game)
            game.write("AutopatchOption.opt", b"1\r\n5\r\n")
            with HeldFile(game.file("AutopatchOption.opt")):
                out = kvgame(game, "start", "0", "2", "zh-CN")
            self.assertEqual(out["result"], "3 error 5 started 0")
            self.assertEqual(out["text"], "无法写入 AutopatchOption.opt（错误 %lu）。")
            self.assertTrue(any(line.startswith("cannot write AutopatchOption.opt: 5 (")
                                for line in game.log_messages()), game.log_messages())
            self.assertEqual(game.read("AutopatchOption.opt"), b"1\r\n5\r\n")
            self.assertFalse(os.path.exists(game.file("AutopatchOption.opt.tmp")))
            self.assertEqual(records(game), [])

    def test_a_game_path_outside_the_ansi_code_page_needs_the_clients_marker(self):
        # "游戏" cannot be written in code page 1252 (wine's default); "Spielstände" can.
        cases = ("游戏", "", 1), ("游戏", "standin-path", 0), ("Spielstände", "", 0)
        for name, build, result in cases:
            with self.subTest(name=name, build=build), GameFolder(name=name) as game:
                shutil.copyfile(os.path.join(BIN_DIR, build, "RADideda-Vizadev.exe"), game.file("RADideda-Vizadev.exe"))
                out = kvgame(game, "start", "1", "2", "zh-CN")
                self.assertEqual(out["result"], "%d error 0 started %d" % (result, 1 - result))
                log = game.log_messages()
                if result:
                    self.assertEqual(out["text"], "请把游戏放在纯英文路径下。\\n\\n当前路径：")
                    self.assertEqual(out["detail"], windows_path(game.path))
                    self.assertIn("game path not representable in the ANSI code page 1252", log)
                    self.assertFalse(os.path.exists(game.file("AutopatchOption.opt")))
                else:
                    wait_for(lambda: records(game), what="the stand-in client")
                    marked = "game path not representable in the ANSI code page 1252; the game exe handles it (KVPATH-1)"
                    self.assertEqual(marked in log, bool(build), log)

    def test_the_dx11_box_is_free_on_windows_10(self):
        # No override: the system's own version; a test folder may still pretend Windows 7.
        check_dx11_box(self, None, "1 Windows 10 (build 18362, 64-bit)", False)


def assert_refused(test, game, out, system):
    """The 64-bit check's refusal, before anything was written or started."""
    test.assertEqual(out["result"], "5 error 0 started 0")
    test.assertEqual(out["text"], "本游戏需要 64 位的 Windows 7 SP1 或更高版本。\\n\\n当前系统：")
    test.assertEqual(out["detail"], system)
    test.assertEqual(out["after"],
                     "\\n\\n32 位 Windows 不能运行本游戏；Windows 7 要先装好 SP1（Service Pack 1）。")
    test.assertIn("the 64-bit game cannot run on " + system, game.log_messages())
    test.assertFalse(os.path.exists(game.file("AutopatchOption.opt")))
    test.assertEqual(records(game), [])


def check_dx11_box(test, version, system, locked):
    """The system check's line, the DX11 box in a test folder pretending the other kind of
    Windows, then as the Windows version itself leaves it, and an untick saved."""
    greyed = "p955: DX11 box ticked and greyed (Windows major %s: DX11 only)"
    with VersionedKvgame(version) as tool, GameFolder() as game:
        test.assertEqual(kvgame(game, "system", exe=tool.exe)["system"], system)
        game.write("Ini/KVGraphics.ini", "[Graphics]\r\nGfxApi=11\r\n")
        game.write_settings("[Launcher]\nLocalTest=1\nGfxOsTest=%d\n" % (10 if locked else 6))
        pretended = kvgame(game, "dx11", "1", exe=tool.exe)["dx11"]
        test.assertEqual(pretended, "tick,saved" if locked else "tick,saved,locked")
        test.assertEqual(game.log_messages()[-1] == greyed % 6, not locked, game.log_messages())
        shown = kvgame(game, "dx11", "0", exe=tool.exe)["dx11"]
        test.assertEqual(shown, "tick,saved,locked" if locked else "tick,saved")
        major = system.split()[2].split(".")[0]
        real = greyed % ("6" if major in ("7", "6", "8") else major)
        test.assertEqual(game.log_messages()[-1] == real, locked, game.log_messages())
        test.assertEqual(kvgame(game, "dx11-save", "0", "1", exe=tool.exe)["saved"], "1")
        test.assertEqual(ini_value(game.file("Ini/KVGraphics.ini"), "Graphics", "GfxApiRetry12"), "1")


@win7_only
class Win7GameStart(unittest.TestCase):
    """A 32-bit Windows 7 system and older Windows versions."""

    def test_a_64_bit_client_is_refused_on_32_bit_windows(self):
        for version, system in ((None, "Windows 7 SP1 (build 7601, 32-bit)"),
                                ("win10", "Windows 10 (build 18362, 32-bit)")):
            with self.subTest(version=version), VersionedKvgame(version) as tool, GameFolder() as game:
                put_client(game, 64)
                assert_refused(self, game, kvgame(game, "start", "0", "2", "zh-CN", exe=tool.exe), system)

    def test_the_dx11_box_is_locked_before_windows_10(self):
        cases = ((None, "0 Windows 7 SP1 (build 7601, 32-bit)", True),
                 ("vista", "0 Windows 6.0 (build 6002, 32-bit)", True),
                 ("win81", "0 Windows 8.1 (build 9600, 32-bit)", True),
                 ("win10", "0 Windows 10 (build 18362, 32-bit)", False))
        for version, system, locked in cases:
            with self.subTest(version=version):
                check_dx11_box(self, version, system, locked)


@unittest.skipUnless(os.environ.get("DISPLAY"), "a virtual desktop needs an X display")
class DisplayModes(unittest.TestCase):
    """Runs in a prefix of its own with its own wine server, each case on a virtual desktop
    of the size it needs."""

    @classmethod
    def setUpClass(cls):
        base = os.environ.get("KV_WINEPREFIX") or os.path.expanduser("~/.kvlauncher-wine")
        cls.env = {"WINEPREFIX": base + "-display", "WINEARCH": "win32"}
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(os.path.join(cls.env["WINEPREFIX"], "system.reg")):
            subprocess.run(["wineboot", "-i"], env=wine_env(cls.env), timeout=300, **quiet)
            subprocess.run(["wineserver", "-w"], env=wine_env(cls.env), timeout=300, **quiet)
        subprocess.run(["wineserver", "-k"], env=wine_env(cls.env), timeout=60, **quiet)
        # Started with its output going nowhere, so our pipes close when the programs end.
        subprocess.run(["wineserver", "-p"], env=wine_env(cls.env), timeout=60, check=True, **quiet)
        cls.desktops = 0

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=wine_env(cls.env), timeout=60,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def modes(self, game, size, windowed, selected="-", preview=False):
        DisplayModes.desktops += 1
        desktop = "/desktop=kvmodes%d,%s" % (DisplayModes.desktops, size)
        args = [WINE_RUN, "explorer", desktop, KVGAME, windows_path(game.path), "modes",
                "1" if windowed else "0", selected] + (["preview"] if preview else [])
        done = subprocess.run(args, env=wine_env(self.env), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=120)
        out = parse_lines(done.stdout)
        self.assertIn("selected", out, done.stdout)
        return out

    def test_a_new_install_guesses_from_the_screen_once(self):
        cases = (
            ("1366x768", True, "1:800x600 2:1024x768 17:1280x720", "2",
             "window size (p783): a new install - screen 1366x768, window: 1280x720 (index 17) picked", "17"),
            ("640x480", True, "1:800x600", "0",  # nothing fits: the smallest alone
             "window size (p783): a new install - screen 640x480, window: 800x600 (index 1) picked", "1"),
            ("1600x900", False, None, None,
             "window size (p783): a new install - screen 1600x900, fullscreen: 1600x900 (index 5) picked", "5"),
        )
        for size, windowed, listed, selected, line, index in cases:
            with self.subTest(size=size, windowed=windowed), GameFolder() as game:
                game.write("PrintScreenList.txt", SCREEN_LIST)
                game.write("Ini/KVGraphics.ini", "[Graphics]\r\nDpiMigrated=0\r\n")
                out = self.modes(game, size, windowed)
                if listed is not None:
                    self.assertEqual(out["list"], listed)
                    self.assertEqual(out["selected"], selected)
                else:  # the display's own sizes at 16 bits or more, which include the desktop's
                    shown = out["list"].split()
                    self.assertIn("5:1600x900", shown)
                    self.assertEqual(shown[int(out["selected"])], "5:1600x900")
                log = game.log_messages()
                self.assertIn(line, log)
                self.assertIn("DPI (b4a p556): [Graphics] DpiMigrated=1 written - the size was picked in this "
                              "launcher (physical pixels)", log)
                settings = game.file("KVLauncher.ini")
                self.assertEqual(ini_value(settings, "Display", "Index"), index)
                self.assertEqual(ini_value(settings, "Display", "Window"), "1" if windowed else "0")
                self.assertEqual(ini_value(settings, "Display", "Fitted"), "1")
                self.assertEqual(ini_value(game.file("Ini/KVGraphics.ini"), "Graphics", "DpiMigrated"), "1")
                # The guess happens once: a second refresh keeps the saved choice.
                again = self.modes(game, size, windowed, selected=index)
                self.assertEqual(again["selected"], out["selected"])
                self.assertEqual(game.log_messages().count(line), 1)

    def test_an_earlier_choice_is_kept_by_its_size_and_nothing_is_guessed(self):
        with GameFolder() as game:
            game.write("PrintScreenList.txt", SCREEN_LIST)
            game.write("AutopatchOption.opt", b"1\r\n5\r\n")
            game.write_settings("[Display]\nIndex=5\nWindow=1\n")
            out = self.modes(game, "1366x768", True)
            self.assertEqual(out["list"], "1:800x600 2:1024x768 17:1280x720")
            self.assertEqual(out["selected"], "2")  # 1600x900 is gone: the largest within it
            self.assertFalse([line for line in game.log_messages() if "p783" in line])
            self.assertIsNone(ini_value(game.file("KVLauncher.ini"), "Display", "Fitted"))

        with GameFolder() as game:  # the preview shows the list and writes nothing
            game.write("PrintScreenList.txt", SCREEN_LIST)
            out = self.modes(game, "1366x768", True, preview=True)
            self.assertEqual(out["selected"], "1")
            self.assertFalse(os.path.exists(game.file("KVLauncher.ini")))


if __name__ == "__main__":
    unittest.main()
