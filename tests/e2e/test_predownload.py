"""The pre-download end to end: the real KVLauncher.exe run with /update-only /predownload
fetches the upcoming release into Ini/KVStage/ without touching the installed one; once it
is made live, the next update takes it from there and fetches no blob (nginx's log)."""
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from kvharness import SOURCE_DIR, GameFolder, console_update, patch_settings, wait_for
from releases import MiB, Release, demo_files, leftovers, mismatches
from servers import NginxServer
from test_hostile_disk import TmpfsGame
from test_packs import PackChecks, pack_files

PUBLISHER = os.path.join(SOURCE_DIR, "tools", "publish_release.py")
STAGE = "Ini/KVStage"
FAST = "PredownloadKBps=1000000\n"


def sha(data):
    return hashlib.sha256(data).hexdigest()


def version_files(version, big_seed=None):
    """demo_files with a 6 MiB file (fetched in parts) and a map that change with the
    version; big_seed lets two versions share the large file."""
    files = demo_files(seed=3)
    files["Data/Maps/map01.dat"] = b"map of version %d\r\n" % version * 1000
    files["Data/big.pak"] = random.Random(big_seed if big_seed is not None else version).randbytes(6 * MiB + 17)
    files["Data/v%d.txt" % version] = b"only in version %d\r\n" % version
    return files


def recorded_bytes(control):
    """The bytes a control file records as flushed (its "start length done" lines)."""
    try:
        with open(control, "rb") as f:
            lines = f.read().decode("ascii", "replace").splitlines()
    except OSError:
        return 0
    fields = [line.split() for line in lines]
    return sum(int(f[2]) for f in fields if len(f) == 3 and all(x.isdigit() for x in f))


def blob_requests(lines):
    return [line for line in lines if '"GET /blob/' in line]


def predownload(game, timeout=600):
    out_path = os.path.join(game.root, "out.txt")
    with open(out_path, "wb") as out:
        done = game.run("/update-only", "/predownload", stdout=out, timeout=timeout)
    with open(out_path, "rb") as f:
        printed = f.read().decode("utf-8", "replace").split("\r\n")
    return done.returncode, [line for line in printed if line]


class Predownload(unittest.TestCase):
    def setUp(self):
        self.release = Release(version_files(1), version=1)
        self.addCleanup(self.release.close)
        self.server = NginxServer(self.release.out)
        self.server.start()
        self.addCleanup(self.server.stop)
        self.game = GameFolder()
        self.addCleanup(self.game.__exit__)
        self.game.write_settings(patch_settings(self.server.port, FAST))
        code, lines = console_update(self.game)
        self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
        self.live = version_files(1)

    def publish_upcoming(self, files, version):
        self.release.publish(files, version, upcoming=True)

    def golive(self):
        done = subprocess.run([sys.executable, PUBLISHER, "golive", self.release.out], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)

    def goes_live_without_a_blob(self, files):
        """golive, then the patch-day update: no blob asked of the server, the folder byte-exact."""
        self.golive()
        seen = len(self.server.access_log_lines())
        code, lines = console_update(self.game)
        self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
        self.assertEqual(blob_requests(self.server.access_log_lines()[seen:]), [])
        self.assertEqual(mismatches(self.game.path, files), [])

    def staged(self):
        folder = self.game.file(STAGE)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def assert_staged(self, files):
        """The staging folder holds exactly the contents of files the installed release
        lacks at their paths, each whole and right."""
        wanted = {sha(data) for rel, data in files.items() if self.live.get(rel) != data}
        self.assertEqual(self.staged(), sorted(wanted))
        for digest in wanted:
            with open(os.path.join(self.game.file(STAGE), digest), "rb") as f:
                self.assertEqual(sha(f.read()), digest)

    def test_staged_then_live_without_a_blob_fetched(self):
        upcoming = version_files(2)
        self.publish_upcoming(upcoming, 2)
        seen = len(self.server.access_log_lines())
        code, lines = predownload(self.game)
        self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
        self.assertIn("Pre-downloading version 2: 100%, 0.0 MB left", lines)
        self.assertTrue(any(line.startswith("pre-download of version 2 complete: 3 files") for line in lines), lines)
        self.assertEqual(mismatches(self.game.path, self.live), [])  # nothing of the live release touched
        self.assert_staged(upcoming)
        fetched = blob_requests(self.server.access_log_lines()[seen:])
        self.assertTrue(any(sha(upcoming["Data/big.pak"]) in line and "bytes=" in line for line in fetched),
                        "the large file comes in parts")

        self.goes_live_without_a_blob(upcoming)
        self.assertFalse(os.path.exists(self.game.file("Data/v1.txt")))
        self.assertEqual(self.staged(), [])
        self.assertEqual(leftovers(self.game.path), [])
        # The next run finds it all in place.
        seen = len(self.game.log_messages())
        console_update(self.game)
        self.assertIn("all files up to date", self.game.log_messages()[seen:])

    def test_none_on_the_server_is_one_line(self):
        code, lines = predownload(self.game)
        self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
        self.assertEqual([line for line in lines if "upcoming" in line or "re-download" in line.lower()], [])
        self.assertEqual([m for m in self.game.log_messages() if "upcoming" in m or "re-download" in m.lower()],
                         ["upcoming release: none on the server"])
        self.assertEqual(self.staged(), [])

    def test_staged_content_no_release_needs_goes(self):
        self.publish_upcoming(version_files(2), 2)
        predownload(self.game)
        self.assertNotEqual(self.staged(), [])
        os.unlink(os.path.join(self.release.out, "upcoming"))  # withdrawn
        code, lines = predownload(self.game)
        self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
        self.assertIn("pre-download: deleted 3 staged files no release needs", self.game.log_messages())
        self.assertEqual(self.staged(), [])

    def test_newer_upcoming_replaces_the_older_without_fetching_again(self):
        second = version_files(2, big_seed=7)
        self.publish_upcoming(second, 2)
        predownload(self.game)
        self.assert_staged(second)
        third = version_files(3, big_seed=7)  # the large file as in version 2
        self.publish_upcoming(third, 3)
        seen = len(self.server.access_log_lines())
        code, lines = predownload(self.game)
        self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
        fetched = blob_requests(self.server.access_log_lines()[seen:])
        self.assertFalse([line for line in fetched if sha(third["Data/big.pak"]) in line], fetched)
        self.assertEqual(sorted(line.split('"GET /blob/')[1][:64] for line in fetched),
                         sorted({sha(third["Data/Maps/map01.dat"]), sha(third["Data/v3.txt"])}))
        self.assert_staged(third)  # version 2's own content gone

    def test_kill_while_staging_leaves_the_live_release_and_resumes(self):
        upcoming = version_files(2)
        self.publish_upcoming(upcoming, 2)
        # Slow enough that the kill lands inside the large file.
        self.game.write_settings(patch_settings(self.server.port, "PredownloadKBps=1000\n"))
        big = os.path.join(self.game.file(STAGE), sha(upcoming["Data/big.pak"]))
        points = [
            ("the pass begins", lambda: any(m.startswith("pre-download of version 2:") for m in self.game.log_messages())),
            ("parts recorded", lambda: recorded_bytes(big + ".kvctl") > 0),
        ]
        for what, condition in points:
            with self.subTest(what):
                proc = self.game.start("/update-only", "/predownload")
                try:
                    wait_for(lambda: proc.poll() is not None or condition(), timeout=300, what=what)
                    self.assertIsNone(proc.poll(), "ended before: " + what)
                    proc.send_signal(signal.SIGKILL)
                finally:
                    proc.wait(timeout=60)
                    proc.stdout.close()
                self.assertEqual(mismatches(self.game.path, self.live), [])
        self.game.write_settings(patch_settings(self.server.port, FAST))
        seen = len(self.server.access_log_lines())
        code, lines = predownload(self.game)
        self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
        self.assert_staged(upcoming)
        # What the control file recorded was not asked for again.
        resumed = [line for line in blob_requests(self.server.access_log_lines()[seen:])
                   if sha(upcoming["Data/big.pak"]) in line]
        sent = sum(int(line.split('" ', 1)[1].split()[1]) for line in resumed)
        self.assertLess(sent, len(upcoming["Data/big.pak"]), resumed)
        self.goes_live_without_a_blob(upcoming)

    def test_bad_upcoming_manifests_are_refused_with_a_line(self):
        out = self.release.out
        second = version_files(2)
        self.release.publish(second, 2)  # live
        code, lines = console_update(self.game)
        self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
        self.live = second
        other_key = os.path.join(self.release.root, "other.pem")
        subprocess.run(["openssl", "ecparam", "-genkey", "-name", "prime256v1", "-noout", "-out", other_key],
                       check=True, timeout=60)

        def copy_as_upcoming(version):
            shutil.copyfile(os.path.join(out, "manifests", str(version)), os.path.join(out, "upcoming"))

        def altered():
            self.publish_upcoming(version_files(3), 3)
            path = os.path.join(out, "upcoming")
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(data.replace(b"label demo", b"label demx"))

        def unsigned():
            self.publish_upcoming(version_files(3), 3)
            with open(os.path.join(out, "upcoming"), "rb") as f:
                os.unlink(os.path.join(out, "sig", sha(f.read())))

        def other_signer():
            self.release.publish(version_files(3), 3, sign_key=other_key, upcoming=True)

        cases = [
            (altered, "upcoming release refused: manifest signature: not on the server (HTTP 404)"),
            (unsigned, "upcoming release refused: manifest signature: not on the server (HTTP 404)"),
            (other_signer, "upcoming release refused: manifest signature: made by another key"),
            (lambda: copy_as_upcoming(1), "upcoming release refused: manifest version 1 is older than 2 installed here"),
            (lambda: copy_as_upcoming(2), "upcoming release refused: version 2 is not above 2 installed here"),
            (lambda: open(os.path.join(out, "upcoming"), "wb").write(b"not a manifest\n"),
             "upcoming release refused: "),
        ]
        def lines_but_signatures(lines):
            return [line for line in lines if "manifest signature good" not in line]

        _, plain = console_update(self.game)
        plain = lines_but_signatures(plain)
        for arrange, refusal in cases:
            with self.subTest(refusal):
                arrange()
                seen = len(self.server.access_log_lines())
                code, lines = predownload(self.game)
                self.assertEqual(code, 0, lines)
                self.assertEqual(lines[-1], "RESULT OK")
                refused = [line for line in lines if line.startswith("upcoming release")]
                self.assertEqual(len(refused), 1, lines)
                self.assertTrue(refused[0].startswith(refusal), refused)
                self.assertEqual(lines_but_signatures([line for line in lines if line not in refused]), plain)
                self.assertEqual(blob_requests(self.server.access_log_lines()[seen:]), [])
                self.assertEqual(self.staged(), [])
                self.assertEqual(mismatches(self.game.path, second), [])


class PackedPredownload(PackChecks, unittest.TestCase):
    def test_packed_content_goes_from_the_staging_into_the_packs(self):
        v1, v2 = pack_files(seed=1), pack_files(seed=1)
        v2["models/big.mdl"] = random.Random(9).randbytes(6 * MiB + 3)
        v2["textures/new.dds"] = random.Random(10).randbytes(70000)
        with Release(v1, version=1) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port, FAST))
            code, lines = console_update(game)
            self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
            release.publish(v2, 2, upcoming=True)
            code, lines = predownload(game)
            self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
            done = subprocess.run([sys.executable, PUBLISHER, "golive", release.out], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            seen = len(nginx.access_log_lines())
            code, lines = console_update(game)
            self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
            self.assertEqual(blob_requests(nginx.access_log_lines()[seen:]), [])
            self.assertPackedRelease(game, v2)
            self.assertFalse(os.listdir(game.file(STAGE)) if os.path.isdir(game.file(STAGE)) else [])


class PredownloadOnASmallDisk(unittest.TestCase):
    def test_no_room_leaves_the_staging_for_later(self):
        with Release(version_files(1), version=1) as release, NginxServer(release.out) as nginx, \
                TmpfsGame(64 * MiB) as game:
            game.write_settings(patch_settings(nginx.port, FAST))
            code, lines = console_update(game)
            self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
            # Room for less than the upcoming release's new 6 MiB file.
            game.resize(shutil.disk_usage(game.path).used + 2 * MiB)
            release.publish(version_files(2), 2, upcoming=True)
            seen = len(nginx.access_log_lines())
            code, lines = predownload(game)
            self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
            self.assertIn("pre-download of version 2 waits: not enough disk space", lines)
            self.assertEqual(blob_requests(nginx.access_log_lines()[seen:]), [])
            self.assertEqual(mismatches(game.path, version_files(1)), [])
            self.assertTrue(any(m.startswith("disk space: ") for m in game.log_messages()), game.log_messages())


if __name__ == "__main__":
    unittest.main()
