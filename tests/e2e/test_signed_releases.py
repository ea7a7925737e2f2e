"""Signed releases end to end: the real KVLauncher.exe uses a manifest only with a good
signature by the build's release key, served beside it, and never one older than it
accepted in that folder. A refused manifest ends the run at its first answer: no retry can
change what the server holds. The refusals run side by side, each in its own folder against
its own nginx."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from kvharness import (LAUNCHER, SIGN_KEY, SOURCE_DIR, GameFolder, console_update, patch_settings,
                       start_windows)
from releases import Release, demo_files, folder_snapshot, key_id, leftovers, mismatches
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402

with open(LAUNCHER, "rb") as _f:
    NEW_BUILD = _f.read()
OLD_BUILD = NEW_BUILD + b"\0an older build of the launcher\0" * 64  # another digest, same program
SELF_RULES = "k Ini/KVGraphics.ini\nL KVLauncher.exe\n"


def release_state(game):
    try:
        return game.read("Ini/KVLauncher.release")
    except FileNotFoundError:
        return None


def state_of(version, manifest=None):
    """The state file after accepting that manifest; without one, as launchers wrote it
    before the digest was kept."""
    text = b"KVRELEASE 1\r\nhighest_version %d\r\n" % version
    if manifest is not None:
        text += b"manifest_sha256 %s\r\n" % hashlib.sha256(manifest).hexdigest().encode()
    return text


def second_files():
    """The next release of demo_files(seed=5): one file changed, one gone, one new."""
    files = demo_files(seed=5)
    files["Data/Maps/map01.dat"] = b"the second release's map\r\n"
    del files["Data/Maps/map02.dat"]
    files["Data/new.txt"] = b"new in the second release\r\n"
    return files


class Run:
    """/update-only of one game folder in the background, its output in a file."""

    def __init__(self, game):
        self.game = game
        self.out_path = os.path.join(game.root, "out.txt")
        self.out = open(self.out_path, "wb")
        self.proc = start_windows(game.exe, "/update-only", stdout=self.out)

    def finish(self, timeout):
        try:
            code = self.proc.wait(timeout=timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.out.close()
        with open(self.out_path, "rb") as f:
            printed = f.read().decode("utf-8", "replace").split("\r\n")
        return code, [line for line in printed if line]


class SignedReleases(unittest.TestCase):
    def setUp(self):
        self.keys = tempfile.mkdtemp(prefix="kvkeys-")
        self.addCleanup(shutil.rmtree, self.keys, True)

    def other_key(self):
        path = os.path.join(self.keys, "other.pem")
        if not os.path.exists(path):
            subprocess.run(["openssl", "ecparam", "-genkey", "-name", "prime256v1", "-noout", "-out", path],
                           check=True, timeout=60)
        return path

    def served_game(self, release):
        nginx = NginxServer(release.out)
        nginx.start()
        self.addCleanup(nginx.stop)
        game = GameFolder()
        self.addCleanup(game.__exit__, None, None, None)
        game.write_settings(patch_settings(nginx.port))
        return nginx, game

    def test_signed_release_installs_and_is_remembered(self):
        with Release(demo_files(seed=4), version=7) as release:
            nginx, game = self.served_game(release)
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertEqual(mismatches(game.path, release.files), [])
            self.assertEqual(leftovers(game.path), [])
            log = game.log_messages()
            self.assertIn("manifest signature good (key %s)" % key_id(SIGN_KEY), log)
            self.assertEqual(release_state(game), state_of(7, release.manifest_bytes()))
            sig = "/sig/" + hashlib.sha256(release.manifest_bytes()).hexdigest()
            requests = [line.split('"')[1] for line in nginx.access_log_lines()]
            # The signature is fetched right after its manifest, before any blob.
            at = requests.index("GET /manifest HTTP/1.1")
            self.assertEqual(requests[at + 1], "GET %s HTTP/1.1" % sig, requests)
            self.assertFalse(any("/blob/" in r for r in requests[:at]), requests)

            # The same version again is no rollback; a state file without the digest is
            # taken as it is and gets the digest.
            for state in (state_of(7, release.manifest_bytes()), state_of(7)):
                game.write("Ini/KVLauncher.release", state)
                code, printed = console_update(game)
                self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
                self.assertEqual(release_state(game), state_of(7, release.manifest_bytes()))

    def test_refused_manifests_change_nothing(self):
        """Each scenario: a folder holding release 1, then a second release whose manifest
        must be refused; nothing is downloaded, replaced or deleted."""
        def changed_after_signing(release):
            data = release.manifest_bytes()
            signature = release.signature_path()
            changed = data.replace(b"label demo", b"label dema")
            self.assertNotEqual(changed, data)
            with open(os.path.join(release.out, "manifest"), "wb") as f:
                f.write(changed)
            # The attacker also serves the real signature under the changed manifest's name.
            shutil.copyfile(signature, release.signature_path(changed))
            return "manifest signature: does not match the manifest"

        def signature_missing(release):
            os.unlink(release.signature_path())
            return "manifest signature: not on the server (HTTP 404)"

        def another_key(release):
            release.publish(second_files(), 3, sign_key=self.other_key())
            return "manifest signature: made by another key (%s; this launcher trusts %s)" % (
                key_id(self.other_key()), key_id(SIGN_KEY))

        def signature_too_large(release):
            with open(release.signature_path(), "wb") as f:
                f.write(b"KVSIG 1 " + b"0" * 4089)  # one byte more than a signature file may hold
            return "manifest signature: too large (more than 4096 bytes)"

        def older_release(release):
            release.publish(second_files(), 0)  # correctly signed, but below the installed 1
            return "manifest version 0 is older than 1 installed here"

        def same_version_other_content(release):
            # Another manifest of version 1, correctly signed, served in the first one's place.
            other = Release(second_files(), version=1)
            self.addCleanup(other.close)
            shutil.copytree(other.out, release.out, dirs_exist_ok=True)
            return "manifest version 1 was already installed with other content"

        def unsigned_self_update(release):
            files = second_files()
            files["KVLauncher.exe"] = NEW_BUILD
            release.publish(files, 2, rules=SELF_RULES)
            os.unlink(release.signature_path())
            return "manifest signature: not on the server (HTTP 404)"

        scenarios = [changed_after_signing, signature_missing, another_key, signature_too_large, older_release,
                     same_version_other_content, unsigned_self_update]
        setups = []
        for scenario in scenarios:
            release = Release(demo_files(seed=5), version=1, rules=SELF_RULES)
            self.addCleanup(release.close)
            nginx, game = self.served_game(release)
            game.write("KVLauncher.exe", OLD_BUILD)
            first = dict(release.files, **{"KVLauncher.exe": OLD_BUILD})
            # Release 1 carries no launcher: the old build stays as it is.
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), (scenario.__name__, printed))
            self.assertEqual(mismatches(game.path, first), [], scenario.__name__)
            state = state_of(1, release.manifest_bytes())
            self.assertEqual(release_state(game), state)
            requests_before = len(nginx.access_log_lines())
            expected = scenario(release)
            setups.append((scenario.__name__, release, nginx, game, first, expected, state, requests_before,
                           len(game.log_messages()), {k: v for k, v in folder_snapshot(game.path).items() if not k.startswith("Log/")}))

        runs = [(setup, Run(setup[3])) for setup in setups]
        results = [(setup, run.finish(timeout=400)) for setup, run in runs]
        for (name, release, nginx, game, first, expected, state, requests_before, log_before, snapshot), \
                (code, printed) in results:
            with self.subTest(scenario=name):
                self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed)
                self.assertIn("ERROR: manifest rejected: " + expected, printed)
                log = game.log_messages()[log_before:]
                self.assertEqual(log.count("manifest rejected: " + expected), 1, log)
                self.assertFalse(any(m.startswith("manifest retry ") for m in log), log)
                self.assertFalse(any(m.startswith(("self-update", "download ", "need ")) for m in log), log)
                after = {k: v for k, v in folder_snapshot(game.path).items() if not k.startswith("Log/")}
                self.assertEqual(after, snapshot)
                self.assertEqual(mismatches(game.path, first), [])
                self.assertEqual(game.read("KVLauncher.exe"), OLD_BUILD)
                self.assertEqual(release_state(game), state)
                later = nginx.access_log_lines()[requests_before:]
                self.assertEqual(len(later), 2, later)  # the manifest and its signature, once
                self.assertFalse(any("/blob/" in line for line in later), later)

    def test_rollback_is_a_new_higher_version(self):
        first = demo_files(seed=6)
        with Release(first, version=1) as release:
            nginx, game = self.served_game(release)
            for version, files in ((1, first), (2, second_files())):
                if version > 1:
                    release.publish(files, version)
                code, printed = console_update(game)
                self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
                self.assertEqual(mismatches(game.path, files), [])
                self.assertEqual(release_state(game), state_of(version, release.manifest_bytes()))
            # The old content as release 3 goes in; files of release 2 alone are gone again.
            release.publish(first, 3)
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertEqual(mismatches(game.path, first), [])
            self.assertFalse(os.path.exists(game.file("Data/new.txt")))
            self.assertEqual(release_state(game), state_of(3, release.manifest_bytes()))

    def test_self_update_from_a_signed_manifest(self):
        files = demo_files(seed=3)
        files["KVLauncher.exe"] = NEW_BUILD
        with Release(files, rules=SELF_RULES) as release:
            nginx, game = self.served_game(release)
            game.write("KVLauncher.exe", OLD_BUILD)
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertIn("updating the launcher (KVLauncher.exe)", printed)
            self.assertEqual(game.read("KVLauncher.exe"), NEW_BUILD)
            # Both the old launcher and the new one it started checked the signature.
            good = "manifest signature good (key %s)" % key_id(SIGN_KEY)
            self.assertEqual(game.log_messages().count(good), 2)

    def test_busy_signature_is_waited_out(self):
        with Release(demo_files(seed=8)) as release, FaultServer(release.out) as server, \
                GameFolder() as game:
            game.write_settings(patch_settings(server.port))
            server.configure(sig_busy_count=2)
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertEqual(mismatches(game.path, release.files), [])
            log = game.log_messages()
            self.assertEqual(log.count("patch server busy (503), waiting"), 1, log)
            self.assertFalse(any(m.startswith("manifest retry") for m in log), log)
            sigs = [r["status"] for r in server.requests() if r["path"].startswith("/sig/")]
            self.assertEqual(sigs, [503, 503, 200])


if __name__ == "__main__":
    unittest.main()
