#!/usr/bin/env python3
"""The launcher's main job on an embedded default: publish a small demo release, serve it
with nginx on 127.0.0.1, and run KVLauncher.exe /update-only twice in a fresh demo game
folder with the default settings (no KVLauncher.ini: the patch server is the game shield's
local address, relayed by our stand-in shield to nginx). The first run installs the client
and ends with "RESULT OK"; the second finds every file up to date."""
import os
import shutil
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
os.environ.setdefault("KV_BUILD_DIR", os.path.join(TOP, "build", "windows"))
os.environ.setdefault("KV_SOURCE_DIR", TOP)

from kvharness import LAUNCHER, WINE_RUN  # noqa: E402
from releases import MiB, Release, demo_files, mismatches  # noqa: E402
from servers import NginxServer  # noqa: E402

DEMO = os.path.join(TOP, "build", "demo")
DEFAULT_PORT = 14700  # the patch server port of the default settings


def run_update(game, env):
    print("== KVLauncher.exe /update-only in %s" % game, flush=True)
    done = subprocess.run([WINE_RUN, os.path.join(game, "KVLauncher.exe"), "/update-only"], cwd=game,
                          env=env, stdin=subprocess.DEVNULL, timeout=900)
    print("== exit code %d" % done.returncode, flush=True)
    return done.returncode


def main():
    shutil.rmtree(DEMO, ignore_errors=True)
    os.makedirs(DEMO)
    files = demo_files(seed=11, large=12 * MiB)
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
        print("== %s (last lines)" % log)
        with open(log, "rb") as f:
            for line in f.read().decode("utf-8", "replace").splitlines()[-12:]:
                print("   " + line.lstrip("\ufeff"))
        print("== %d of %d files identical to the release" % (len(files) - len(bad), len(files)))
        return 0 if first == 0 and second == 0 and not bad else 1


if __name__ == "__main__":
    sys.exit(main())
