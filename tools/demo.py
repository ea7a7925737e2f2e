#!/usr/bin/env python3
"""The launcher's main job on an embedded default: publish a small demo release, serve it
with nginx on 127.0.0.1, and run KVLauncher.exe /update-only twice in a fresh demo game
folder with the default settings (no KVLauncher.ini: the patch server is the game shield's
local address, relayed by our stand-in shield to nginx). The first run installs the client
and ends with "RESULT OK"; the second finds every file up to date. The client is the 64-bit
stand-in, as players run it on 64-bit Windows 10 (the test prefix's system).
Then the launcher window runs in a second fresh folder: it installs the client through the
shield, and it is opened once per interface language; each time a screenshot is saved
to build/demo/window-<language>.png. Last, a 1280 x 720 window is picked in the resolution
list and Start is pressed with the real pointer: the launcher ends and the stand-in client's
record of its start (folder, command line, options file, language) is shown."""
import json
import os
import shutil
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
os.environ.setdefault("KV_BUILD_DIR", os.path.join(TOP, "build", "windows"))
os.environ.setdefault("KV_SOURCE_DIR", TOP)

from kvharness import LAUNCHER, WINE_RUN, wait_for  # noqa: E402
from kvpointer import START, Pointer, park  # noqa: E402
from kvwindow import Window  # noqa: E402
from releases import MiB, Release, demo_files, mismatches  # noqa: E402
from servers import NginxServer  # noqa: E402
from test_window_progress import text_pixels  # noqa: E402

DEMO = os.path.join(TOP, "build", "demo")
DEFAULT_PORT = 14700  # the patch server port of the default settings


def run_update(game, env):
    print("== KVLauncher.exe /update-only in %s" % game, flush=True)
    done = subprocess.run([WINE_RUN, os.path.join(game, "KVLauncher.exe"), "/update-only"], cwd=game,
                          env=env, stdin=subprocess.DEVNULL, timeout=900)
    print("== exit code %d" % done.returncode, flush=True)
    return done.returncode


class DemoFolder:
    """The demo's game folder in the shape the window helpers expect."""

    def __init__(self, path):
        self.path = path
        self.exe = os.path.join(path, "KVLauncher.exe")

    def start(self, *args, env=None, stdout=None):
        full = dict(os.environ)
        full.setdefault("WINEDEBUG", "-all")
        full.update(env or {})
        return subprocess.Popen([WINE_RUN, self.exe, *args], cwd=self.path, env=full, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def log_messages(self):
        try:
            with open(os.path.join(self.path, "Log", "KVLauncher.log"), "rb") as f:
                data = f.read().decode("utf-8", "replace").lstrip("\ufeff")
        except FileNotFoundError:
            return []
        return [line.split("] ", 1)[1] for line in data.split("\r\n") if "] " in line]


def window_demo(env):
    """The window updates a fresh folder, then shows itself in each language."""
    game = os.path.join(DEMO, "window-game")
    os.makedirs(game)
    shutil.copyfile(LAUNCHER, os.path.join(game, "KVLauncher.exe"))
    folder = DemoFolder(game)
    shots = []
    for locale in ("zh-CN", "zh-TW", "zh-HK", "en"):
        # Held to 2 MB/s, the large file comes again in each language: the download shows
        # with its speed and time left.
        with open(os.path.join(game, "KVLauncher.ini"), "wb") as f:
            f.write(("[Language]\r\nLocale=%s\r\n[Server]\r\nMaxKBps=2000\r\n" % locale).encode())
        if os.path.exists(os.path.join(game, "Data", "big.pak")):
            os.remove(os.path.join(game, "Data", "big.pak"))
        print("== the launcher window in %s (%s)" % (game, locale), flush=True)
        before = len(folder.log_messages())
        with Window(folder, env=env) as window:
            path = os.path.join(DEMO, "window-downloading-%s.png" % locale)
            wait_for(lambda: text_pixels(window.shot(path), (560, 612, 640, 637)) > 40, timeout=600,
                     interval=0.5, what="the download's speed and time left")
            shots.append(path)
            wait_for(lambda: any(m.startswith("update complete") or m.startswith("all files up to date")
                                 for m in folder.log_messages()[before:]), timeout=600, what="the update")
            path = os.path.join(DEMO, "window-%s.png" % locale)
            wait_for(lambda: window.pixel(400, 649) == "E54C78", timeout=60, what="the full progress bar")
            window.shot(path)
            shots.append(path)
            window.close()
    return shots


def start_demo(env):
    """Picks 1280 x 720 in the list (the demo list's third entry) and presses Start."""
    game = os.path.join(DEMO, "window-game")
    folder = DemoFolder(game)
    record = os.path.join(game, "standin-record.jsonl")
    with open(os.path.join(game, "PrintScreenList.txt"), "wb") as f:
        f.write(DEMO_MODES)
    print("== the window's Start button in %s" % game, flush=True)
    before = len(folder.log_messages())
    with Window(folder, env=env) as window:
        wait_for(lambda: any(m.startswith("art caption ") and m.endswith("state=0")
                             for m in folder.log_messages()[before:]), timeout=600, what="Start enabled")
        pointer = Pointer(window)
        pointer.activate()
        pointer.click(400, 686)  # the resolution box opens the list above it
        wait_for(lambda: window.pixel(320, 671 - 27 + 5) in ("16181E", "5C363D"), timeout=60, what="the list")
        rows = min(5, DEMO_MODES.count(b"\n"))
        pointer.click(320, 671 - 27 * rows + 27 * 2 + 13)
        window.shot(os.path.join(DEMO, "window-chosen.png"))
        print("   the chosen mode: %s" % os.path.join(DEMO, "window-chosen.png"), flush=True)
        pointer.click(*START)
        window.code = window.proc.wait(timeout=120)
    park()
    print("== the launcher ended with exit code %d" % window.code, flush=True)
    wait_for(lambda: os.path.exists(record), timeout=60, what="the stand-in client's record")
    with open(record, "rb") as f:
        started = json.loads(f.read().decode("utf-8").splitlines()[-1])
    with open(os.path.join(game, "AutopatchOption.opt"), "rb") as f:
        options = f.read()
    print("== the stand-in client's record of its start:")
    for key in ("cwd", "cmdline", "locale"):
        print("   %s: %s" % (key, started.get(key)))
    print("   AutopatchOption.opt: %r" % options)
    return window.code == 0 and options == b"1\r\n17\r\n"


DEMO_MODES = b"1 800 600\n2 1024 768\n17 1280 720\n5 1600 900\n"


def main():
    shutil.rmtree(DEMO, ignore_errors=True)
    os.makedirs(DEMO)
    files = demo_files(seed=11, large=12 * MiB, client_bits=64)  # as players' clients are
    with Release(files, version=1, label="demo-1") as release, NginxServer(release.out) as nginx:
        print("== demo release: %d files, served by nginx on 127.0.0.1:%d" % (len(files), nginx.port))
        game = os.path.join(DEMO, "game")
        os.makedirs(game)
        shutil.copyfile(LAUNCHER, os.path.join(game, "KVLauncher.exe"))
        env = dict(os.environ)
        env.setdefault("WINEDEBUG", "-all")
        # Our stand-in shield relays the default patch server port to nginx.
        env["KV_SHIELD_UPSTREAM"] = "%d=127.0.0.1:%d" % (DEFAULT_PORT, nginx.port)
        first = run_update(game, env)
        second = run_update(game, env)
        bad = mismatches(game, release.files)
        log = os.path.join(game, "Log", "KVLauncher.log")
        with open(log, "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
        print("== the launcher ran on: %s" % next((m.split("system: ", 1)[1] for m in lines if "] system: " in m), "?"))
        print("== %s (last lines)" % log)
        for line in lines[-12:]:
            print("   " + line.lstrip("\ufeff"))
        print("== %d of %d files identical to the release" % (len(files) - len(bad), len(files)))
        shots = window_demo(env)
        # Compared before Start, which writes the language keys into the game's graphics INI.
        shown = mismatches(os.path.join(DEMO, "window-game"), release.files)
        started = start_demo(env)
        print("== the window's folder: %d of %d files identical to the release" % (len(files) - len(shown), len(files)))
        print("== screenshots of the window:")
        for path in shots:
            print("   " + path)
        return 0 if first == 0 and second == 0 and not bad and not shown and started else 1


if __name__ == "__main__":
    sys.exit(main())
