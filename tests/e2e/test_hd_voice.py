"""Optional content chosen in KVLauncher.ini, run by the real KVLauncher.exe under wine
with a packed client: the standard or HD form of three resource groups (guessed on a first
run, switched later, HD copies for standard files the server lacks) and the two voice
packs, with the resources lines of the console mode."""
import hashlib
import os
import random
import shutil
import sys
import unittest

from kvharness import LAUNCHER, SOURCE_DIR, GameFolder, console_update, patch_settings
from releases import Release, write_tree
from servers import NginxServer
from test_packs import VFS_CLIENT, read_back, read_index

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402

CLIENT = "RADideda-Vizadev.exe"
GROUPS = {0: "char", 1: "map", 2: "fx"}
GiB = 1 << 30


def sha(data):
    return hashlib.sha256(data).hexdigest()


class Content:
    """A release with three groups of two files each, one standard-only companion per group,
    and a few voice files; `standard` holds the standard form of every file of a group."""

    def __init__(self, seed=3):
        rng = random.Random(seed)
        with open(VFS_CLIENT, "rb") as f:
            self.files = {CLIENT: f.read(), "textures/plain.dds": rng.randbytes(4000)}
        self.standard, self.companions, self.group_of = {}, {}, {}
        for g, folder in GROUPS.items():
            for i in range(2):
                rel = "%s/f%d.dds" % (folder, i)
                self.files[rel] = rng.randbytes(20000 + 100 * i + g)
                self.standard[rel] = rng.randbytes(5000 + 10 * i + g)
                self.group_of[rel] = g
            self.companions["%s/f0.dds" % folder] = ("%s/f0.std" % folder, rng.randbytes(700 + g))
        for i in range(3):
            self.files["sound/npc/yue_v%d.ogg" % i] = rng.randbytes(3000 + i)
            self.files["sound/npc/en_v%d.ogg" % i] = rng.randbytes(2000 + i)
        self.files["KVStd.idx"] = self.index_text()

    def index_text(self):
        lines = ["KVSTD 1", "base 1"]
        for g in GROUPS:
            lines.append("group %d %d %d label" % (g + 1, (g + 1) * GiB, GiB // 2))
        for rel, standard in sorted(self.standard.items()):
            hd = self.files[rel]
            lines.append("r %d %s %d %s %d %s" % (self.group_of[rel] + 1, sha(hd), len(hd), sha(standard),
                                                   len(standard), rel))
            if rel in self.companions:
                crel, cdata = self.companions[rel]
                lines.append("a %d %s %d %s" % (self.group_of[rel] + 1, sha(cdata), len(cdata), crel))
        lines.append("end")
        return ("\n".join(lines) + "\n").encode()

    def publish_standard(self, release, skip=()):
        """The standard blobs on the server, but for the paths in skip."""
        blobs = os.path.join(release.out, "blob")
        for rel, data in list(self.standard.items()) + list(self.companions.values()):
            if rel in skip:
                continue
            with open(os.path.join(blobs, sha(data)), "wb") as f:
                f.write(data)

    def expected(self, choice, voices=(0, 0), hd_instead=()):
        """{path: bytes} of what the game folder should read back."""
        out = {}
        for rel, data in self.files.items():
            if rel.startswith("sound/"):
                pack = 0 if "yue_v" in rel else 1
                if voices[pack]:
                    out[rel] = data
                continue
            if rel in self.standard and choice[self.group_of[rel]] == 0 and rel not in hd_instead:
                out[rel] = self.standard[rel]
                if rel in self.companions:
                    out[self.companions[rel][0]] = self.companions[rel][1]
            else:
                out[rel] = data
        return out


def settings(port, res=""):
    return patch_settings(port, "[Res]\n" + res if res else "")


class ContentChecks:
    def assertReadsBack(self, game, expected, absent=()):
        got = read_back(game, sorted(expected) + list(absent))
        for rel, data in expected.items():
            self.assertEqual(got.get(rel), (sha(data), len(data)), rel)
        for rel in absent:
            self.assertIsNone(got.get(rel), rel + " should be gone")

    def run_ok(self, game):
        code, printed = console_update(game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-30:])
        return printed


class HdAndVoice(ContentChecks, unittest.TestCase):
    def test_guess_switch_and_voice_packs(self):
        content = Content()
        with Release(content.files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            content.publish_standard(release)
            game.write_settings(settings(nginx.port))
            # The characters are here in HD form: the guess keeps them HD, the rest standard.
            write_tree(game.path, {CLIENT: content.files[CLIENT], "char/f0.dds": content.files["char/f0.dds"],
                                   "char/f1.dds": content.files["char/f1.dds"]})

            printed = self.run_ok(game)
            log = game.log_messages()
            self.assertIn("p906: no choice in KVLauncher.ini yet - from the files here (HD / standard): "
                          "characters 2/0, maps 0/0, effects 0/0 -> HD1=1 HD2=0 HD3=0", log)
            ini = game.read("KVLauncher.ini").decode()
            for line in ("HD1=1", "HD2=0", "HD3=0"):
                self.assertIn(line, ini)
            self.assertReadsBack(game, content.expected((1, 0, 0)), absent=["char/f0.std"])
            self.assertTrue(any(m.startswith("p906: KVStd.idx (made for version 1): HD1=1 HD2=0 HD3=0, "
                                             "4 files standard + 2 standard-only files") for m in log), log)
            self.assertIn("p1084: voice pack Cantonese: 3 files, 9003 bytes, 0 held -> not installed (not asked for)",
                          log)
            self.assertIn("voice packs: Cantonese not installed (3 files, 0.0 MiB), "
                          "English not installed (3 files, 0.0 MiB)", printed)
            self.assertIn("game resources: HD1=1 HD2=0 HD3=0, install 0.00 GiB (all standard 0.00, all HD 0.00); "
                          "HD packs 1.00 / 2.00 / 3.00 GiB", printed)

            # Nothing to do the second time.
            seen = len(game.log_messages())
            self.run_ok(game)
            self.assertIn("all files up to date", game.log_messages()[seen:])

            # Maps switched to HD: the HD form comes, the standard files and companion go.
            game.write_settings(settings(nginx.port, "HD1=1\nHD2=1\nHD3=0\nVoiceEn=1\n"))
            self.run_ok(game)
            self.assertReadsBack(game, content.expected((1, 1, 0), voices=(0, 1)), absent=["map/f0.std"])
            _packs, entries = read_index(game)
            self.assertNotIn("map/f0.std", entries)
            self.assertEqual(entries["map/f0.dds"][3], sha(content.files["map/f0.dds"]))

            # The English voice pack removed again: its files leave the packs.
            game.write_settings(settings(nginx.port, "HD1=1\nHD2=1\nHD3=0\nVoiceEn=0\n"))
            seen = len(game.log_messages())
            self.run_ok(game)
            self.assertIn("p1084: 3 voice files removed from the packs", game.log_messages()[seen:])
            _packs, entries = read_index(game)
            self.assertFalse([k for k in entries if k.startswith("sound/")], entries)
            self.assertReadsBack(game, content.expected((1, 1, 0)), absent=["sound/npc/en_v0.ogg"])

    def test_standard_files_missing_on_the_server_come_in_hd_once(self):
        content = Content(seed=5)
        with Release(content.files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            content.publish_standard(release, skip=("fx/f0.dds",))
            game.write_settings(settings(nginx.port, "HD1=0\nHD2=0\nHD3=0\nVoiceYue=0\n"))
            # Loose Cantonese files of an earlier install go when the player does not want them.
            cantonese = sorted(r for r in content.files if "yue_v" in r)
            write_tree(game.path, {CLIENT: content.files[CLIENT], **{r: content.files[r] for r in cantonese}})

            self.run_ok(game)
            log = game.log_messages()
            self.assertIn("p906: 1 standard files are not on the server: 1 files in HD instead (%d bytes)"
                          % len(content.files["fx/f0.dds"]), log)
            self.assertIn("p1084: voice pack Cantonese: 3 files, 9003 bytes, 3 held -> not installed "
                          "(the player's choice)", log)
            self.assertFalse([r for r in cantonese if os.path.exists(game.file(r))])
            self.assertFalse(os.path.exists(game.file("sound")), "emptied folders are removed")
            self.assertReadsBack(game, content.expected((0, 0, 0), hd_instead=("fx/f0.dds",)),
                                 absent=["fx/f0.std"])

            # The next run finds the HD copy in place and fetches nothing.
            seen = len(game.log_messages())
            self.run_ok(game)
            log = game.log_messages()[seen:]
            self.assertIn("p906: 1 standard files are not on the server: 0 files in HD instead (0 bytes)", log)
            self.assertIn("downloaded 0 files, 0 bytes", " ".join(log))
            self.assertIn("update complete (0 files downloaded)", log)
            hd_blob = "/blob/" + sha(content.files["fx/f0.dds"])
            self.assertEqual(sum(hd_blob in line for line in nginx.access_log_lines()), 1,
                             "the HD copy is fetched once")
            self.assertReadsBack(game, content.expected((0, 0, 0), hd_instead=("fx/f0.dds",)),
                                 absent=["fx/f0.std"])


class HdFallbackDisk(ContentChecks, unittest.TestCase):
    def test_hd_copies_too_large_for_the_disk_are_refused_before_they_are_fetched(self):
        from test_hostile_disk import TmpfsGame
        content = Content(seed=7)
        # A large HD form whose small standard form the server lacks: the first pass fits on
        # the disk, the HD copies of the second do not.
        content.files["fx/f0.dds"] = random.Random(8).randbytes(8 << 20)
        content.files["KVStd.idx"] = content.index_text()
        with Release(content.files) as release, NginxServer(release.out) as nginx:
            content.publish_standard(release, skip=("fx/f0.dds",))
            game = TmpfsGame(os.path.getsize(LAUNCHER) + len(content.files[CLIENT]) + (4 << 20))
            self.addCleanup(game.__exit__)
            game.write_settings(settings(nginx.port, "HD1=0\nHD2=0\nHD3=0\n"))
            write_tree(game.path, {CLIENT: content.files[CLIENT]})
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed[-30:])
            errors = [p for p in printed if p.startswith("ERROR: ")]
            self.assertTrue(errors and errors[0].startswith("ERROR: not enough disk space: "), printed[-30:])
            self.assertIn("p906: 1 standard files are not on the server: 1 files in HD instead (%d bytes)"
                          % (8 << 20), game.log_messages())
            hd_blob = "/blob/" + sha(content.files["fx/f0.dds"])
            self.assertFalse([line for line in nginx.access_log_lines() if hd_blob in line])


class StandardIndexFaults(ContentChecks, unittest.TestCase):
    """What a run does when KVStd.idx cannot be used, is already here, or is slow to come."""

    COMPANIONS = ["char/f0.std", "map/f0.std", "fx/f0.std"]

    def test_unusable_index_means_every_file_in_hd(self):
        good = Content().index_text().decode()
        r_line = good.splitlines()[7]  # the 8th line: char/f1.dds
        fields = r_line.split(" ")
        upper = " ".join(fields[:2] + [fields[2].upper()] + fields[3:])
        cases = [
            # (published index, [Res] of the player, the parser's error)
            (good.replace(r_line, upper), "HD1=0\nHD2=0\nHD3=0\n", "line 8: bad r line"),
            (good[:good.rindex("end")], "", "not an KVSTD 1 file, or cut off"),
        ]
        for text, res, error in cases:
            with self.subTest(error=error):
                content = Content()
                content.files["KVStd.idx"] = text.encode()
                with Release(content.files) as release, NginxServer(release.out) as nginx, \
                        GameFolder() as game:
                    content.publish_standard(release)
                    game.write_settings(settings(nginx.port, res))
                    printed = self.run_ok(game)
                    log = game.log_messages()
                    self.assertIn("p906: KVStd.idx unusable (%s): every file in HD" % error, log)
                    self.assertFalse([m for m in log if m.startswith(("p906: no choice", "p906: KVStd.idx (made"))],
                                     log)
                    self.assertReadsBack(game, content.expected((1, 1, 1)), absent=self.COMPANIONS)
                    self.assertIn("voice packs: Cantonese not installed (3 files, 0.0 MiB), "
                                  "English not installed (3 files, 0.0 MiB)", printed)
                    self.assertEqual([p for p in printed if p.startswith("game resources: ")],
                                     ["game resources: no standard / HD choice for this client"])
                    if not res:
                        self.assertNotIn("HD1=", game.read("KVLauncher.ini").decode(), "no guess is stored")

    def test_index_here_with_the_manifest_digest_is_not_fetched_again(self):
        content = Content()
        index = content.files["KVStd.idx"]
        blob = "/blob/" + sha(index)
        with Release(content.files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            content.publish_standard(release)
            game.write_settings(settings(nginx.port, "HD1=0\nHD2=1\nHD3=0\n"))
            # Fetched on the first run, kept on the second, fetched again once its bytes differ.
            steps = [(None, 1, True), (None, 1, False), (index.replace(b"base 1", b"base 7"), 2, True)]
            for local, requests, fetched in steps:
                if local is not None:
                    game.write("KVStd.idx", local)
                seen = len(game.log_messages())
                self.run_ok(game)
                log = game.log_messages()[seen:]
                self.assertEqual(sum(blob in line for line in nginx.access_log_lines()), requests)
                self.assertEqual("p906: fetched KVStd.idx (%d bytes)" % len(index) in log, fetched)
                self.assertTrue(any(m.startswith("p906: KVStd.idx (made for version 1): HD1=0 HD2=1 HD3=0")
                                    for m in log), log)
            self.assertReadsBack(game, content.expected((0, 1, 0)), absent=["map/f0.std"])

    def test_busy_index_is_waited_out_without_counting_attempts(self):
        content = Content()
        blob = "/blob/" + sha(content.files["KVStd.idx"])
        with Release(content.files) as release, FaultServer(release.out) as server, GameFolder() as game:
            content.publish_standard(release)
            game.write_settings(settings(server.port, "HD1=0\nHD2=1\nHD3=0\n"))
            server.configure(busy_digests=[sha(content.files["KVStd.idx"])], busy_count=3)
            self.run_ok(game)
            log = game.log_messages()
            self.assertEqual([r["status"] for r in server.requests(blob) if r["method"] == "GET"],
                             [503, 503, 503, 200])
            self.assertFalse([m for m in log if "KVStd.idx retry" in m], log)
            self.assertTrue(any(m.startswith("p906: KVStd.idx (made for version 1): HD1=0 HD2=1 HD3=0, "
                                             "4 files standard + 2 standard-only files") for m in log), log)
            self.assertReadsBack(game, content.expected((0, 1, 0)), absent=["map/f0.std"])

    def test_first_run_guess_from_packed_files(self):
        content = Content()
        with Release(content.files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            content.publish_standard(release)
            game.write_settings(settings(nginx.port, "HD1=1\nHD2=0\nHD3=1\n"))
            self.run_ok(game)
            self.assertFalse([r for r in content.standard if os.path.exists(game.file(r))], "all packed")

            # The choice is gone from KVLauncher.ini: the packs tell what is here.
            game.write_settings(settings(nginx.port))
            seen = len(game.log_messages())
            self.run_ok(game)
            log = game.log_messages()[seen:]
            self.assertIn("p906: no choice in KVLauncher.ini yet - from the files here (HD / standard): "
                          "characters 2/0, maps 0/2, effects 2/0 -> HD1=1 HD2=0 HD3=1", log)
            self.assertIn("update complete (0 files downloaded)", log)
            ini = game.read("KVLauncher.ini").decode()
            for line in ("HD1=1", "HD2=0", "HD3=1"):
                self.assertIn(line, ini)
            self.assertReadsBack(game, content.expected((1, 0, 1)), absent=["char/f0.std", "fx/f0.std"])


if __name__ == "__main__":
    unittest.main()
