"""Hostile transfers against the real KVLauncher.exe /update-only: a server that trickles a
byte now and then, and files in parts resumed across runs after a kill."""
import os
import random
import time
import unittest

from hostile import Served, random_files, sha256_hex
from kvharness import BIN_DIR, console_update, update_killed_when
from releases import MiB, leftovers, mismatches

VFS_CLIENT = os.path.join(BIN_DIR, "standin-vfs", "RADideda-Vizadev.exe")
SWEPT = "Ini/KVLauncher.swept"


def swept_record(game):
    """{folder: time} of the sweep record, None while there is none that reads."""
    try:
        with open(game.file(SWEPT), "rb") as f:
            lines = f.read().decode("ascii").split("\n")
    except (FileNotFoundError, UnicodeDecodeError):
        return None
    if lines[:1] != ["KVSWEPT 1"] or lines[-2:] != ["end", ""]:
        return None
    return dict((line[18:], int(line[:16], 16)) for line in lines[1:-2])


class Trickle(unittest.TestCase):
    def test_a_trickling_manifest_and_blob_are_abandoned_and_fetched_again(self):
        files = random_files(12, {"Data/a.bin": 200000})
        served = Served(self, files, settings="Segments=1\n")
        served.server.configure(trickle_at=100, trickle_seconds=4, trickle_paths=["/manifest", served.blob_path("Data/a.bin")])
        code, printed = console_update(served.game, timeout=400)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
        self.assertEqual(mismatches(served.game.path, files), [])
        log = served.game.log_messages()
        self.assertTrue(any(m.startswith("manifest retry 1/7 after: ") and "too slow" in m for m in log), log)
        self.assertTrue(any(m.startswith("retry 1/7 for Data/a.bin after: ") and "too slow" in m for m in log), log)
        # Each trickling answer was given up as too slow once, and the next attempt served.
        self.assertEqual([m.split(" after: ")[0] for m in log if m.startswith(("manifest retry ", "retry "))],
                         ["manifest retry 1/7", "retry 1/7 for Data/a.bin"], log)


class PartsResume(unittest.TestCase):
    """A file fetched in parts, the launcher killed while every part has some of its bytes,
    then run again: what the control file records is resumed, anything that does not match
    starts from zero, and the final digest decides."""

    SIZE = 64 * MiB  # parts of 16 MiB: each records its bytes at least every 8 MiB
    CONTROL = "Data/big.bin.kvctl"

    def control(self, game):
        try:
            with open(game.file(self.CONTROL), "rb") as f:
                return f.read().decode("ascii", "replace").split("\n")
        except FileNotFoundError:
            return []

    def parts_done(self, game):
        """[(start, length, done)] of the control file, [] while there is none."""
        lines = self.control(game)
        out = []
        for line in lines[2:]:
            fields = line.split()
            if len(fields) == 3 and all(f.isdigit() for f in fields):
                out.append(tuple(int(f) for f in fields))
        return out

    def killed_half_way(self, served):
        served.server.configure(stall_after=8 * MiB + 5000, stall_count=4, stall_seconds=120)
        update_killed_when(served.game, lambda: len(self.parts_done(served.game)) == 4 and
                           all(d > 0 for _s, _l, d in self.parts_done(served.game)),
                           "every part in the control file", timeout=120)
        served.server.reset()
        served.server.clear_requests()
        return self.parts_done(served.game)

    def ranges_asked(self, served):
        out = []
        for r in served.server.requests():
            if r["path"].startswith("/blob/"):
                value = dict((k.lower(), v) for k, v in r["headers"]).get("range")
                out.append(value)
        return sorted(out, key=lambda v: int(v.split("=")[1].split("-")[0]) if v else -1)

    def test_parts_resume_across_runs(self):
        files = {"Data/big.bin": random.Random(13).randbytes(self.SIZE)}
        served = Served(self, files, settings="Segments=4\n")
        done = self.killed_half_way(served)
        self.assertEqual(len(done), 4, self.control(served.game))
        code, printed = console_update(served.game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
        self.assertEqual(mismatches(served.game.path, files), [])
        self.assertEqual(leftovers(served.game.path), [])
        expected = sorted("bytes=%d-%d" % (s + d, s + l - 1) for s, l, d in done if d < l)
        self.assertEqual(sorted(r for r in self.ranges_asked(served) if r), expected)
        self.assertNotIn(None, self.ranges_asked(served))

    def test_what_does_not_match_starts_from_zero(self):
        first = {"Data/big.bin": random.Random(14).randbytes(self.SIZE)}
        cases = [
            # another content of the same size: the control file names another digest, so
            # the parts go before the download starts again
            ("other digest", lambda served: served.publish({"Data/big.bin": random.Random(15).randbytes(self.SIZE)}),
             "deleted left-over Data/big.bin.kvpart: no file of this release resumes it"),
            # a part's bytes changed on disk: the joined file fails its digest
            ("changed bytes", lambda served: self.spoil(served), "parts cannot be used"),
        ]
        for name, change, line in cases:
            with self.subTest(case=name):
                served = Served(self, dict(first), settings="Segments=4\n")
                self.killed_half_way(served)
                change(served)
                code, printed = console_update(served.game)
                self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
                self.assertEqual(mismatches(served.game.path, served.files), [])
                self.assertEqual(leftovers(served.game.path), [])
                self.assertTrue(any(line in m for m in served.game.log_messages()), served.game.log_messages())

    def test_parts_no_file_of_the_release_resumes_are_swept(self):
        big = random.Random(16).randbytes(self.SIZE)
        packed = "KVRes_%sp" % sha256_hex(big)[:16]
        with open(VFS_CLIENT, "rb") as f:
            client = {"RADideda-Vizadev.exe": f.read()}
        # (case, first release, its control file, the next release, what must go)
        cases = [
            ("gone", {"Data/big.bin": big}, "Data/big.bin.kvctl", {"Data/small.bin": b"s" * 1000},
             ["Data/big.bin.kvpart", "Data/big.bin.kvctl"]),
            ("now in one piece", {"Data/big.bin": big}, "Data/big.bin.kvctl", {"Data/big.bin": b"small now"},
             ["Data/big.bin.kvpart", "Data/big.bin.kvctl"]),
            ("packed, changed", dict(client, **{"models/big.mdl": big}), packed + ".kvctl",
             dict(client, **{"models/big.mdl": b"small now"}), [packed + ".kvdl", packed + ".kvctl"]),
        ]
        for name, first, control, second, swept in cases:
            with self.subTest(case=name):
                self.CONTROL = control
                # Good runs first: the sweep record then vouches for the folders, and the
                # download killed next leaves it standing; the folder's time tells.
                served = Served(self, second, settings="Segments=4\n")
                self.settled(served, os.path.dirname(control))
                served.publish(first)
                self.assertEqual(len(self.killed_half_way(served)), 4, self.control(served.game))
                self.assertTrue(os.path.exists(served.game.file(SWEPT)))
                for rel in swept:
                    self.assertTrue(os.path.exists(served.game.file(rel)), rel)
                served.publish(second)
                code, printed = console_update(served.game)
                self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
                self.assertEqual(mismatches(served.game.path, {k: v for k, v in second.items()
                                                              if not k.startswith("models/")}), [])
                self.assertEqual(leftovers(served.game.path), [])
                log = served.game.log_messages()
                for rel in swept:
                    self.assertIn("deleted left-over %s: no file of this release resumes it" % rel, log)
                self.assertTrue(os.path.exists(served.game.file(SWEPT)))

    def test_temporaries_the_sweep_record_does_not_vouch_for_are_swept(self):
        big = random.Random(17).randbytes(self.SIZE)
        release = {"Data/small.bin": b"s" * 1000, "Data/Sub/other.bin": b"o" * 3000}
        # (case, what happens after the record vouches for every folder, what must go)
        cases = [
            # A record that cannot be rewritten: a file is killed half-way, then retired.
            ("read-only record", self.killed_then_retired, ["Data/big.bin.kvpart", "Data/big.bin.kvctl"]),
            # A build that does not know the record makes temporaries beside files of its
            # own release, in a folder this one also knows and in one of its own.
            ("another build", self.made_by_another_build,
             ["Data/old.bin.kvpart", "Data/old.bin.kvctl", "Data/Sub/old.bin.kvdl", "Data/New/x.bin.kvdl"]),
            # A file killed in one piece, then published again as the player has it: the
            # run that made the temporary had taken the record away.
            ("file current again", self.current_again, ["Data/small.bin.kvdl"]),
        ]
        for name, change, swept in cases:
            with self.subTest(case=name):
                served = Served(self, dict(release), settings="Segments=4\n")
                self.settled(served)
                change(served, big)
                for rel in swept:
                    self.assertTrue(os.path.exists(served.game.file(rel)), rel)
                for _ in range(2):
                    code, printed = console_update(served.game)
                    self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
                    self.assertEqual(mismatches(served.game.path, release), [])
                    self.assertEqual(leftovers(served.game.path), [])
                log = served.game.log_messages()
                for rel in swept:
                    self.assertIn("deleted left-over %s: no file of this release resumes it" % rel, log)
                self.assertIn("Data", swept_record(served.game) or {})

    def settled(self, served, folder="Data"):
        """Good runs with the game's folders dated back between them: the sweep record then
        holds every folder with its time, so a later run lists none of them unchanged."""
        self.assertEqual(console_update(served.game)[1][-1], "RESULT OK")
        past = time.time() - 60
        for base, _dirs, _names in os.walk(served.game.path):
            os.utime(base, (past, past))
        self.assertEqual(console_update(served.game)[1][-1], "RESULT OK")
        record = swept_record(served.game)
        self.assertTrue(record and record.get(folder), record)

    def killed_then_retired(self, served, big):
        os.chmod(served.game.file(SWEPT), 0o444)
        self.addCleanup(os.chmod, served.game.file(SWEPT), 0o644)
        files = served.files
        served.publish(dict(files, **{"Data/big.bin": big}))
        self.CONTROL = "Data/big.bin.kvctl"
        self.assertEqual(len(self.killed_half_way(served)), 4, self.control(served.game))
        served.publish(files)

    def made_by_another_build(self, served, big):
        for rel in ("Data/old.bin.kvpart", "Data/Sub/old.bin.kvdl", "Data/New/x.bin.kvdl"):
            served.game.write(rel, big[:100000])
        served.game.write("Data/old.bin.kvctl", "KVPARTS 1\n%s %d\n0 %d 100000\nend\n" % (
            sha256_hex(big), len(big), len(big)))

    def current_again(self, served, big):
        served.game.write("Data/small.bin.kvdl", b"t" * 600)
        os.remove(served.game.file(SWEPT))

    def spoil(self, served):
        with open(served.game.file("Data/big.bin.kvpart"), "r+b") as f:
            f.seek(1000)
            f.write(b"spoiled")


if __name__ == "__main__":
    unittest.main()
