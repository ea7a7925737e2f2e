"""Shared pieces of the end-to-end tests: a game folder holding the real KVLauncher.exe,
running Windows programs under wine with a time limit, and reading the launcher's log."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("KV_BUILD_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "windows")
SOURCE_DIR = os.environ.get("KV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
WINE_RUN = os.environ.get("KV_WINE_RUN") or os.path.join(SOURCE_DIR, "cmake", "wine-run")
BIN_DIR = os.path.join(BUILD_DIR, "bin")
LAUNCHER = os.path.join(BIN_DIR, "KVLauncher.exe")
# The stand-in game client (tools/standin_client), as a 32-bit and as a 64-bit program.
CLIENTS = {32: os.path.join(BIN_DIR, "RADideda-Vizadev.exe"),
           64: os.path.join(BIN_DIR, "standin-x64", "RADideda-Vizadev.exe")}
KVTOOL = os.path.join(BIN_DIR, "kvtool.exe")
# The throwaway release key pair the build makes when no deployment key is set: the
# launcher carries the public half, the tests sign with the private one.
SIGN_KEY = os.path.join(BUILD_DIR, "generated", "release-test-private.pem")
PUBLIC_KEY = os.path.join(BUILD_DIR, "generated", "release-test-public.pem")

# The suite runs in a 64-bit Windows 10 prefix, the system players have. The cases whose
# rules depend on a 32-bit Windows 7 system live in classes named "Win7...", marked with
# win7_only: their own CTest entries run them (and only them) in a second, 32-bit Windows 7
# prefix with KV_WINE_SYSTEM=win7.
MAIN_PREFIX = os.environ.get("KV_WINEPREFIX") or os.path.expanduser("~/.kvlauncher-wine")
WIN7_PREFIX = os.environ.get("KV_WIN7_PREFIX") or MAIN_PREFIX + "-win7"
SYSTEM = os.environ.get("KV_WINE_SYSTEM") or "win10"
os.environ["WINEPREFIX"] = WIN7_PREFIX if SYSTEM == "win7" else os.environ.get("WINEPREFIX") or MAIN_PREFIX
win7_only = unittest.skipUnless(SYSTEM == "win7", "runs in the 32-bit Windows 7 prefix (KV_WINE_SYSTEM=win7)")

LOG_LINE = re.compile(rb"^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) \[(\d+)\] (.*)$")


def prefix_path(*parts):
    """A path inside the wine prefix's drive C: ("Program Files (x86)", ...)."""
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *parts)


def windows_path(path):
    """The path as the Windows program sees it: inside the prefix's drive C: on C:, anywhere
    else on Z: (wine maps / to Z:)."""
    full = os.path.abspath(path)
    drive_c = os.path.abspath(prefix_path())
    if full.startswith(drive_c + os.sep):
        return "C:" + full[len(drive_c):].replace("/", "\\")
    return "Z:" + full.replace("/", "\\")


def wait_for(condition, timeout=30.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


class GameFolder:
    """A throw-away game folder with the launcher in it (in a temporary folder, or under the
    folder given); removed on exit."""

    def __init__(self, name="game", exe=LAUNCHER, under=None):
        self.root = tempfile.mkdtemp(prefix="kve2e-", dir=under)
        self.path = os.path.join(self.root, name)
        os.makedirs(self.path)
        self.exe = os.path.join(self.path, "KVLauncher.exe")
        shutil.copyfile(exe, self.exe)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)

    def file(self, relative):
        return os.path.join(self.path, *relative.replace("\\", "/").split("/"))

    def write(self, relative, data):
        target = self.file(relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return target

    def read(self, relative):
        with open(self.file(relative), "rb") as f:
            return f.read()

    def write_settings(self, text):
        """KVLauncher.ini with CR LF line ends."""
        self.write("KVLauncher.ini", text.replace("\r\n", "\n").replace("\n", "\r\n"))

    def log_bytes(self):
        try:
            return self.read("Log/KVLauncher.log")
        except FileNotFoundError:
            return b""

    def log_messages(self, pid=None):
        """The log's messages (UTF-8 text without the time prefix), optionally of one process."""
        data = self.log_bytes()
        if data.startswith(b"\xef\xbb\xbf"):
            data = data[3:]
        out = []
        for raw in data.split(b"\r\n"):
            m = LOG_LINE.match(raw)
            if m and (pid is None or int(m.group(2)) == pid):
                out.append(m.group(3).decode("utf-8", "replace"))
        return out

    def run(self, *args, **kwargs):
        return run_windows(self.exe, *args, **kwargs)

    def start(self, *args, **kwargs):
        return start_windows(self.exe, *args, **kwargs)


def put_client(game, bits=32):
    """The stand-in client of that many bits as the game folder's client."""
    shutil.copyfile(CLIENTS[bits], game.file("RADideda-Vizadev.exe"))


def wine_env(extra=None, unset=()):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    for name in unset:
        env.pop(name, None)
    if extra:
        env.update(extra)
    return env


def run_windows(exe, *args, env=None, unset=(), timeout=120, stdout=subprocess.PIPE, cwd=None):
    """Runs a Windows program under wine and waits for it; returns CompletedProcess.

    The output is captured through files, not pipes: a program using COM or a window makes
    wine start its desktop process, which inherits the output and would hold a pipe open as
    long as it lives."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run([WINE_RUN, exe, *args], env=wine_env(env, unset),
                              stdout=out if stdout == subprocess.PIPE else stdout, stderr=err,
                              stdin=subprocess.DEVNULL, timeout=timeout, cwd=cwd or os.path.dirname(exe))
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(done.args, done.returncode,
                                           out.read() if stdout == subprocess.PIPE else None, err.read())


def start_windows(exe, *args, env=None, unset=(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE):
    return subprocess.Popen([WINE_RUN, exe, *args], env=wine_env(env, unset), stdin=stdin,
                            stdout=stdout, stderr=subprocess.DEVNULL, cwd=os.path.dirname(exe))


def patch_settings(port, extra=""):
    """KVLauncher.ini text for a patch server on 127.0.0.1:port and no download server."""
    return "[Server]\nHost=127.0.0.1\nPort=%d\nDlHost=-\n%s" % (port, extra)


def update_killed_when(game, condition, what, timeout=300):
    """Starts /update-only and kills it (SIGKILL) once condition() holds; True when it was
    killed, False when it ended first."""
    proc = game.start("/update-only")
    try:
        wait_for(lambda: proc.poll() is not None or condition(), timeout=timeout, what=what)
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            return True
        return False
    finally:
        proc.wait(timeout=60)
        proc.stdout.close()


def update_killed_at(game, points, timeout=300):
    """update_killed_when a new log line starts with one of points (a string or a tuple)."""
    seen = len(game.log_messages())
    return update_killed_when(game, lambda: any(m.startswith(points) for m in game.log_messages()[seen:]),
                              str(points), timeout)


def console_update(game, env=None, timeout=600, switch="/update-only"):
    """Runs /update-only (or switch) with its output redirected to a file; returns (code, lines)."""
    out_path = os.path.join(game.root, "out.txt")
    with open(out_path, "wb") as out:
        done = game.run(switch, stdout=out, env=env, timeout=timeout)
    with open(out_path, "rb") as f:
        printed = f.read().decode("utf-8", "replace").split("\r\n")
    return done.returncode, [line for line in printed if line]


class _KvtoolHold:
    """Runs a kvtool verb that holds something until its standard input closes."""

    def __init__(self, verb, argument, what):
        self.what = what
        self.proc = start_windows(KVTOOL, verb, argument, stdin=subprocess.PIPE)

    def __enter__(self):
        line = self.proc.stdout.readline().strip()
        if line != b"held":
            self.close()
            raise AssertionError("kvtool could not %s: %r" % (self.what, line))
        return self

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()

    def __exit__(self, *exc):
        self.close()


class HeldGuard(_KvtoolHold):
    """Holds a folder's instance guard from another process while in the block."""

    def __init__(self, folder_windows_path):
        super().__init__("hold-guard", folder_windows_path, "take the guard")


class HeldFile(_KvtoolHold):
    """Keeps a file open from another Windows process, so that it cannot be renamed."""

    def __init__(self, path):
        super().__init__("hold-file", windows_path(path), "hold the file")
