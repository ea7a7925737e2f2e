"""The launcher window from outside: start it at a known place, find it, read its title
and screen pixels, and close it with WM_CLOSE. kvwin.exe (a test tool) does the Windows
side; every wait polls with a deadline."""
import os
import struct
import subprocess
import tempfile
import zlib

from kvharness import BIN_DIR, WINE_RUN, wait_for, wine_env

KVWIN = os.path.join(BIN_DIR, "kvwin.exe")
WM_CLOSE = 0x0010
WINDOW_AT = (40, 30)


def kvwin(*args):
    """Runs one kvwin verb and returns its line. Its output goes through a file: a pipe
    would stay open as long as wine's desktop process, which kvwin may be the one to start."""
    # The verbs that wait bound themselves (their first number); leave them room for it.
    waits = [int(a) for a in args[1:2] if a.isdigit()] if args and args[0] in ("wait", "gone", "menu") else []
    with tempfile.TemporaryFile() as out:
        done = subprocess.run([WINE_RUN, KVWIN, *args], env=wine_env(), stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.DEVNULL, timeout=60 + (waits[0] // 1000 if waits else 0))
        out.seek(0)
        text = out.read().decode("utf-8", "replace").strip()
    if done.returncode != 0:
        raise AssertionError("kvwin %s: %s" % (" ".join(args), text))
    return text


def read_png(path):
    """Width, height and RGB rows of a PNG (8-bit RGB, filter 0, as kvwin writes it)."""
    with open(path, "rb") as f:
        data = f.read()
    width, height = struct.unpack(">II", data[16:24])
    at, idat = 8, b""
    while at < len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        if data[at + 4:at + 8] == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3 + 1
    return width, height, [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


def rgb(rows, x, y):
    row = rows[y]
    return "%02X%02X%02X" % (row[3 * x], row[3 * x + 1], row[3 * x + 2])


class Window:
    """KVLauncher.exe with its window; leaving the block closes it if it still runs."""

    def __init__(self, game, *args, env=None, at=WINDOW_AT):
        self.game, self.args, self.at = game, args, at
        self.env = dict(env or {})
        self.env["KVLAUNCHER_WINPOS"] = "%d,%d" % at
        self.proc = None
        self.pid = None
        self.code = None

    def __enter__(self):
        self.proc = self.game.start(*self.args, env=self.env, stdout=subprocess.DEVNULL)
        try:
            fields = kvwin("wait", "60000").split()  # no other launcher window is up
        except AssertionError as e:
            self.kill()
            raise AssertionError("%s; the log ends with:\n  %s" % (e, "\n  ".join(self.game.log_messages()[-25:])))
        self.pid = int(fields[1])
        self.rect = tuple(int(v) for v in fields[2:6])
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            try:
                self.close()
            except AssertionError:
                self.kill()

    def kill(self):
        # The Windows process by its own id too: the one we started may not be all of it.
        if self.pid:
            subprocess.run([WINE_RUN, "taskkill", "/f", "/pid", str(self.pid)], env=wine_env(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=60)
        self.proc.kill()
        self.proc.wait()

    def title(self):
        return kvwin("title", str(self.pid))

    def pixel(self, x, y):
        """The screen colour at a point of the window's client area (RRGGBB)."""
        return kvwin("pixel", str(self.at[0] + x), str(self.at[1] + y))

    def wait_pixel(self, x, y, colour, timeout=60.0):
        wait_for(lambda: self.pixel(x, y) == colour, timeout=timeout, interval=0.2,
                 what="pixel %d,%d to become %s (is %s)" % (x, y, colour, self.pixel(x, y)))

    def shot(self, path):
        """The window's 1152 x 768 screen area as a PNG; returns its rows."""
        kvwin("shot", "Z:" + os.path.abspath(path).replace("/", "\\"), str(self.at[0]), str(self.at[1]), "1152", "768")
        return read_png(path)[2]

    def wait_log(self, predicate, timeout=120.0, what="log line"):
        try:
            return wait_for(lambda: [m for m in self.game.log_messages() if predicate(m)], timeout=timeout,
                            interval=0.2, what=what)
        except AssertionError as e:
            raise AssertionError("%s; the log ends with:\n  %s" % (e, "\n  ".join(self.game.log_messages()[-25:])))

    def close(self, timeout=60):
        kvwin("post", str(WM_CLOSE), "0", "0", str(self.pid))
        try:
            self.code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the launcher did not exit after WM_CLOSE; the log ends with:\n  " +
                                 "\n  ".join(self.game.log_messages()[-25:]))
        return self.code


def run_and_close(game, *args, env=None):
    """Starts the window, closes it as soon as it shows; (exit code, log messages)."""
    with Window(game, *args, env=env) as window:
        code = window.close()
    return code, game.log_messages()
