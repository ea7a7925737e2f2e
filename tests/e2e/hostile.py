"""Shared pieces of the tests of a hostile patch server, disk and local state: a release
served by the fault server from any table of files, a run killed at a log line, the
launcher's manifest parser on its own."""
import os
import random
import shutil
import sys
import tempfile

from kvharness import BIN_DIR, SIGN_KEY, GameFolder, patch_settings, run_windows, update_killed_when, windows_path

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import publish_release  # noqa: E402
from fault_server import FaultServer, build_release, sha256_hex  # noqa: E402

KVMANIFEST = os.path.join(BIN_DIR, "kvmanifest.exe")
WORKING = "is one of the launcher's working files"


def random_files(seed, sizes):
    rng = random.Random(seed)
    return {path: rng.randbytes(size) for path, size in sizes.items()}


def sign_release(root):
    """Signs root/manifest as the publisher does, with the tests' release key."""
    with open(os.path.join(root, "manifest"), "rb") as f:
        manifest = f.read()
    os.makedirs(os.path.join(root, "sig"), exist_ok=True)
    with open(os.path.join(root, "sig", sha256_hex(manifest)), "wb") as f:
        f.write(publish_release.sign_manifest(manifest, SIGN_KEY))


def build_signed(root, files, **kwargs):
    """build_release, signed."""
    entries = build_release(root, files, **kwargs)
    sign_release(root)
    return entries


class Served:
    """A release folder built from {path: bytes} (no publisher: it would refuse some of the
    names here), served by the fault server, and a game folder pointed at it."""

    def __init__(self, test, files, flags=None, manifest=None, settings=""):
        self.root = tempfile.mkdtemp(prefix="kvhostile-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.files = files
        self.version = 1
        self.entries = build_release(self.root, files, flags=flags)
        if manifest is not None:
            with open(os.path.join(self.root, "manifest"), "wb") as f:
                f.write(manifest)
        sign_release(self.root)
        self.server = FaultServer(self.root).start()
        test.addCleanup(self.server.stop)
        self.game = GameFolder()
        test.addCleanup(self.game.__exit__)
        self.game.write_settings(patch_settings(self.server.port, settings))

    def publish(self, files, flags=None):
        """The next release: a version of its own, as a version is never published twice."""
        self.files = files
        self.version += 1
        self.entries = build_signed(self.root, files, version=self.version, flags=flags)

    def blob_path(self, rel):
        return "/blob/" + sha256_hex(self.files[rel])


def run_until_log(game, condition, what, timeout=120):
    """Starts an update, waits until a log message meets condition, kills the launcher;
    returns the log messages."""
    update_killed_when(game, lambda: any(condition(m) for m in game.log_messages()), what, timeout)
    return game.log_messages()


def kvmanifest(text):
    tmp = tempfile.mkdtemp(prefix="kvhostile-")
    try:
        path = os.path.join(tmp, "manifest")
        with open(path, "wb") as f:
            f.write(text)
        done = run_windows(KVMANIFEST, "parse", windows_path(path), timeout=60)
        return done.returncode, done.stdout.decode("utf-8", "replace").splitlines()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def file_tree(root):
    """{relative path: bytes} of every file below root, links followed."""
    out = {}
    for base, _dirs, names in os.walk(root):
        for name in names:
            full = os.path.join(base, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, root)] = f.read()
    return out
