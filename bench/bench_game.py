"""A game folder for a benchmark's launcher run, and that run."""
import os
import shutil
import subprocess

from kvharness import LAUNCHER, WINE_RUN


def new_game(game, port, extra=""):
    """An empty folder at game holding the launcher, set to fetch from 127.0.0.1:port with no
    download server; extra holds more [Server] lines (CRLF-ended)."""
    shutil.rmtree(game, ignore_errors=True)
    os.makedirs(game)
    shutil.copyfile(LAUNCHER, os.path.join(game, "KVLauncher.exe"))
    with open(os.path.join(game, "KVLauncher.ini"), "w") as f:
        f.write("[Server]\r\nHost=127.0.0.1\r\nPort=%d\r\nDlHost=-\r\n%s" % (port, extra))
    return game


def update_only(game, timeout):
    """KVLauncher.exe /update-only in game; its completed process, output captured."""
    return subprocess.run([WINE_RUN, os.path.join(game, "KVLauncher.exe"), "/update-only"], cwd=game,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=dict(os.environ, WINEDEBUG="-all"), timeout=timeout)
