"""A game folder for a benchmark's launcher run, and that run."""
import os
import shutil
import subprocess

from kvharness import LAUNCHER, WINE_RUN


def new_game(game, port, extra="", exe=LAUNCHER):
    """An empty folder at game holding the launcher (exe), set to fetch from 127.0.0.1:port
    with no download server; extra holds more [Server] lines (CRLF-ended)."""
    shutil.rmtree(game, ignore_errors=True)
    os.makedirs(game)
    shutil.copyfile(exe, os.path.join(game, "KVLauncher.exe"))
    with open(os.path.join(game, "KVLauncher.ini"), "w") as f:
        f.write("[Server]\r\nHost=127.0.0.1\r\nPort=%d\r\nDlHost=-\r\n%s" % (port, extra))
    return game


def update_only(game, timeout):
    """KVLauncher.exe /update-only in game; its completed process, output captured."""
    return subprocess.run([WINE_RUN, os.path.join(game, "KVLauncher.exe"), "/update-only"], cwd=game,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=dict(os.environ, WINEDEBUG="-all"), timeout=timeout)


def aria2_lists(work, digests, base_url):
    """aria2c's input list (each blob saved under its digest) and sha256sum's check list for
    the digests, written into work: (urls path, sums path)."""
    urls = os.path.join(work, "urls.txt")
    sums = os.path.join(work, "sums.txt")
    with open(urls, "w") as u, open(sums, "w") as s:
        for d in digests:
            u.write("%s/blob/%s\n  out=%s\n" % (base_url.rstrip("/"), d, d))
            s.write("%s  %s\n" % (d, d))
    return urls, sums
