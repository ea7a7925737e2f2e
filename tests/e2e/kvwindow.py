"""The launcher window from outside: start it at a known place, find it, read its title
and screen pixels, and close it with WM_CLOSE. kvwin.exe (a test tool) does the Windows
side; every wait polls with a deadline."""
import os
import struct
import subprocess
import time
import zlib

from kvharness import BIN_DIR, run_windows, start_windows, wait_for

KVWIN = os.path.join(BIN_DIR, "kvwin.exe")
WM_CLOSE = 0x0010
WINDOW_AT = (40, 30)


def kvwin(*args, timeout=60):
    done = run_windows(KVWIN, *args, timeout=timeout)
    out = done.stdout.decode("utf-8", "replace").strip()
    if done.returncode != 0:
        raise AssertionError("kvwin %s: %s" % (" ".join(args), out))
    return out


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
        self.code = None

    def __enter__(self):
        self.proc = self.game.start(*self.args, env=self.env, stdout=subprocess.DEVNULL)
        try:
            fields = kvwin("wait", "60000").split()
        except AssertionError:
            self.kill()
            raise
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
        self.proc.kill()
        self.proc.wait()

    def title(self):
        return kvwin("title")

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
        return wait_for(lambda: [m for m in self.game.log_messages() if predicate(m)], timeout=timeout,
                        interval=0.2, what=what)

    def close(self, timeout=60):
        kvwin("post", str(WM_CLOSE), "0", "0")
        try:
            self.code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the launcher did not exit after WM_CLOSE")
        return self.code


def run_and_close(game, *args, env=None):
    """Starts the window, closes it as soon as it shows; (exit code, log messages)."""
    with Window(game, *args, env=env) as window:
        code = window.close()
    return code, game.log_messages()
