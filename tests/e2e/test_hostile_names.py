"""Hostile manifests against the real KVLauncher.exe /update-only: release files named like
the launcher's own files, server text with control characters, file sizes past 64 bits,
a redirect for the manifest, a hash cache that cannot be written."""
import os
import unittest

from hostile import WORKING, Served, kvmanifest, random_files, run_until_log, sha256_hex
from kvharness import console_update


class WorkingFileNames(unittest.TestCase):
    def test_release_files_named_like_working_files_make_the_manifest_unusable(self):
        files = random_files(1, {"Data/a.bin": 3000, "readme.txt": 40})
        for name in ["KVRes0.pak", "Data/x.bin.kvdl", "KVRes.idx", "KVRes_0123456789abcdef.kvdl",
                     "Data/big.bin.kvpart", "Ini/KVLauncher.cache", "Log/KVLauncher.log", "KVLauncher.exe.new",
                     "KVLauncher.exe.old"]:
            with self.subTest(name=name):
                served = Served(self, dict(files, **{name: b"w" * 100}))
                game = served.game
                game.write("Data/x.bin", b"the player's file")
                log = run_until_log(game, lambda m: m.startswith("manifest rejected: "), "the rejection")
                rejected = [m for m in log if m.startswith("manifest rejected: ")]
                self.assertTrue(rejected, log)
                self.assertRegex(rejected[0], r"^manifest rejected: line \d+: '%s' %s$" % (name.replace(".", r"\."),
                                                                                            WORKING))
                self.assertFalse(os.path.exists(game.file("Data/a.bin")))
                self.assertFalse(os.path.exists(game.file(name)) and name != "Log/KVLauncher.log")
                self.assertEqual(game.read("Data/x.bin"), b"the player's file")

    def test_a_pack_named_file_leaves_the_packs_alone(self):
        # Installed into packs first; then a release adds a small file named like a pack.
        from test_packs import pack_files, unreadable
        files = pack_files(seed=4, big=300000)
        served = Served(self, files)
        code, printed = console_update(served.game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
        self.assertTrue(os.path.exists(served.game.file("KVRes0.pak")))
        pack = served.game.read("KVRes0.pak")
        served.publish(dict(files, **{"KVRes0.pak": b"p" * 100}))
        log = run_until_log(served.game, lambda m: m.startswith("manifest rejected: "), "the rejection")
        self.assertIn("'KVRes0.pak' " + WORKING, "\n".join(log))
        self.assertEqual(served.game.read("KVRes0.pak"), pack)
        self.assertEqual(unreadable(served.game, files), [])


class ServerText(unittest.TestCase):
    def test_control_characters_are_shown_as_question_marks(self):
        files = random_files(6, {"a.txt": 10})
        manifest = ("KVPATCH 1\nversion 3\nlabel v3\nclient_version 1.0\rRESULT OK\n"
                    "future \x1b[31mred\x07 text\nfile %s 10 - a.txt\nend\n" % sha256_hex(files["a.txt"])).encode("ascii")
        served = Served(self, files, manifest=manifest)
        out_path = os.path.join(served.game.root, "out.txt")
        with open(out_path, "wb") as out:
            done = served.game.run("/update-only", stdout=out, timeout=300)
        with open(out_path, "rb") as f:
            raw = f.read()
        printed = [line for line in raw.decode("utf-8", "replace").split("\r\n") if line]
        self.assertEqual((done.returncode, printed[-1]), (0, "RESULT OK"), printed)
        self.assertIn("manifest version 3 (shown as v3), client_version 1.0?RESULT OK", printed)
        self.assert_no_control_characters(raw, served.game.log_bytes())
        self.assertIn("manifest: ignoring unknown line 5: future ?[31mred? text", served.game.log_messages())

    def test_rejected_server_text_is_shown_as_question_marks(self):
        manifest = b"KVPATCH 1\nversion 3\nfile %s 10 - Data/\x1b[2Jx\rRESULT OK\nend\n" % (b"ab" * 32)
        served = Served(self, {}, manifest=manifest)
        log = run_until_log(served.game, lambda m: m.startswith("manifest rejected: "), "the rejection")
        self.assertIn("manifest rejected: line 3: unsafe path 'Data/?[2Jx?RESULT OK'", log)
        self.assert_no_control_characters(served.game.log_bytes())

    def assert_no_control_characters(self, *outputs):
        for data in outputs:
            self.assertNotIn(b"\x1b", data)
            self.assertNotIn(b"\x07", data)
            self.assertEqual(data.count(b"\r"), data.count(b"\r\n"))


class ManifestChecks(unittest.TestCase):
    def test_sizes_past_64_bits_make_the_manifest_unusable(self):
        big = 9000000000000000000
        lines = ["KVPATCH 1", "version 1"] + ["file %s %d - f%d.bin" % ("ab" * 32, big, i) for i in range(3)] + ["end"]
        code, out = kvmanifest(("\n".join(lines) + "\n").encode())
        self.assertEqual(code, 1, out)
        self.assertTrue(out and out[0].startswith("ERROR ") and "64 bits" in out[0], out)
        code, out = kvmanifest(("\n".join(lines[:4] + ["end"]) + "\n").encode())
        self.assertEqual(code, 0, out)

    def test_a_redirect_names_its_status(self):
        served = Served(self, {"a.txt": b"a"})
        served.server.configure(answers={"/manifest": [302, {"Location": "http://127.0.0.1:1/manifest"}, ""]})
        code, printed = console_update(served.game)
        self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed)
        self.assertIn("ERROR: cannot connect to the update server (HTTP 302)", printed)

    def test_hash_cache_error_keeps_the_failing_step_code(self):
        for name, make in (("Ini is a file", lambda game: game.write("Ini", b"not a folder")),
                           ("the cache is a folder", lambda game: os.makedirs(game.file("Ini/KVLauncher.cache")))):
            with self.subTest(case=name):
                served = Served(self, {"a.txt": b"a"})
                make(served.game)
                console_update(served.game)
                log = served.game.log_messages()
                failed = [m for m in log if m.startswith("cannot write hash cache: ")]
                self.assertTrue(failed, log)
                self.assertFalse(any(m.startswith("cannot write hash cache: 0 ") for m in failed), failed)


if __name__ == "__main__":
    unittest.main()
