"""Resources kept in packs by the real KVLauncher.exe under wine: loose files packed,
identical content stored once, new versions downloaded into the packs, a client without
pack support given loose files back, a work copy left alone, dead space compacted, and
runs killed half-way. Every file of the release is read back through the launcher's own
reader (tests/tools/kvpacks.cpp)."""
import hashlib
import os
import random
import subprocess
import unittest

from kvharness import BIN_DIR, WINE_RUN, GameFolder, console_update, patch_settings, update_killed_at, windows_path, wine_env
from releases import MiB, Release, leftovers, mismatches, write_tree
from servers import NginxServer

VFS_CLIENT = os.path.join(BIN_DIR, "standin-vfs", "RADideda-Vizadev.exe")
PLAIN_CLIENT = os.path.join(BIN_DIR, "RADideda-Vizadev.exe")
KVPACKS = os.path.join(BIN_DIR, "kvpacks.exe")
CLIENT = "RADideda-Vizadev.exe"
# Files that stay loose whatever the client: folders, extensions, the keep-local INI.
LOOSE = {"Ini/KVGraphics.ini", "Sound/Miles/voice.bin", "maps/world.idx", "launcher-news.txt", CLIENT}


def client_bytes(with_marker):
    with open(VFS_CLIENT if with_marker else PLAIN_CLIENT, "rb") as f:
        return f.read()


def pack_files(seed=1, with_marker=True, big=6 * MiB + 3):
    rng = random.Random(seed)
    files = {
        CLIENT: client_bytes(with_marker),
        "Ini/KVGraphics.ini": b"[Graphics]\r\nWindowWidth=1024\r\n",
        "Sound/Miles/voice.bin": rng.randbytes(5000),
        "maps/world.idx": rng.randbytes(3000),
        "launcher-news.txt": b"news\r\n",
        "launcher-news/a.png": rng.randbytes(2000),
        "textures/a.dds": rng.randbytes(200000),
        "textures/empty.dds": b"",
        "textures/same one.dds": b"identical bytes in two places" * 100,
        "effects/deep/same-two.dds": b"identical bytes in two places" * 100,
        "models/big.mdl": rng.randbytes(big),
        "models/gone.mdl": rng.randbytes(7000),
    }
    for i in range(30):
        files["models/small/m%02d.mdl" % i] = rng.randbytes(rng.randint(1, 30000))
    return files


def packable(rel):
    return rel not in LOOSE


def read_back(game, paths):
    """{path: bytes digest and size} of each path as the launcher reads it (loose or packed)."""
    text = "\n".join(paths) + "\n"
    proc = subprocess.run([WINE_RUN, KVPACKS, "read", windows_path(game.path)], input=text.encode(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                          env=wine_env(), cwd=BIN_DIR)
    out = {}
    for line in proc.stdout.decode().splitlines():
        if line.startswith("MISSING "):
            out[line[8:]] = None
        else:
            digest, size, path = line.split(" ", 2)
            out[path] = (digest, int(size))
    return out


def unreadable(game, files):
    """Paths of the release that the launcher's reader does not give back identical."""
    got = read_back(game, sorted(files))
    return sorted(p for p, data in files.items()
                  if got.get(p) != (hashlib.sha256(data).hexdigest(), len(data)))


def read_index(game):
    """(pack names by number, {key: (pack, offset, size, sha256, path)}) of KVRes.idx."""
    with open(game.file("KVRes.idx"), "rb") as f:
        lines = [l.rstrip(b"\r").decode() for l in f.read().split(b"\n") if l.strip()]
    assert lines[0] == "KVRES 1" and lines[-1] == "end", lines[:2]
    packs, entries = {}, {}
    for line in lines[1:-1]:
        if line.startswith("pack "):
            _, n, name = line.split(" ", 2)
            packs[int(n)] = name
        elif line.startswith("f "):
            _, pack, offset, size, digest, path = line.split(" ", 5)
            entries[path.lower()] = (int(pack), int(offset), int(size), digest, path)
    return packs, entries


def pack_files_on_disk(game):
    return sorted(n for n in os.listdir(game.path) if n.lower().startswith("kvres") and n.lower().endswith(".pak"))


class PackChecks:
    def assertPackedRelease(self, game, files):
        """Every file reads back identical; packable ones live only in the packs, the others
        only loose; no stray pack, no temporary file."""
        self.assertEqual(unreadable(game, files), [])
        packs, entries = read_index(game)
        for rel in files:
            on_disk = os.path.exists(game.file(rel))
            if packable(rel):
                self.assertIn(rel.lower(), entries, rel)
                self.assertFalse(on_disk, rel + " is still a loose file")
            else:
                self.assertNotIn(rel.lower(), entries, rel)
                self.assertTrue(on_disk, rel)
        self.assertEqual(set(entries), {r.lower() for r in files if packable(r)})
        self.assertEqual(sorted(n.lower() for n in pack_files_on_disk(game)),
                         sorted(n.lower() for n in packs.values()))
        self.assertEqual(leftovers(game.path), [])

    def assertLooseRelease(self, game, files):
        self.assertEqual(mismatches(game.path, files), [])
        self.assertFalse(os.path.exists(game.file("KVRes.idx")))
        self.assertEqual(pack_files_on_disk(game), [])
        self.assertEqual(leftovers(game.path), [])


def live_and_total(game):
    packs, entries = read_index(game)
    live = {}
    for pack, offset, size, _d, _p in entries.values():
        live[(pack, offset)] = max(live.get((pack, offset), 0), size)
    total = sum(os.path.getsize(game.file(name)) for name in packs.values())
    return sum(live.values()), total


class PacksLifecycle(PackChecks, unittest.TestCase):
    def test_packed_replaced_shared_compacted_and_unpacked(self):
        files = pack_files()
        with Release(files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            write_tree(game.path, files)  # a loose install of this very release

            # 1. The loose files go into the packs; nothing is downloaded.
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            log = game.log_messages()
            self.assertIn("need 0 files, 0 bytes", log)
            self.assertTrue(any(m.startswith("packing %d loose files" % sum(map(packable, files))) for m in log),
                            log)
            self.assertPackedRelease(game, files)
            self.assertFalse(os.path.exists(game.file("textures")), "emptied folders are removed")
            self.assertTrue(os.path.exists(game.file("Sound/Miles")))
            _packs, entries = read_index(game)
            one, two = entries["textures/same one.dds"], entries["effects/deep/same-two.dds"]
            self.assertEqual(one[:2], two[:2], "identical content is stored once")
            distinct = {hashlib.sha256(d).hexdigest(): len(d) for r, d in files.items() if packable(r)}
            self.assertEqual(live_and_total(game), (sum(distinct.values()), sum(distinct.values())))

            # 2. Nothing to do: the packs and the index stay as they are.
            before = {n: os.stat(game.file(n)).st_mtime_ns for n in pack_files_on_disk(game) + ["KVRes.idx"]}
            code, printed = console_update(game)
            self.assertEqual(code, 0, printed[-20:])
            self.assertIn("all files up to date", game.log_messages())
            self.assertEqual({n: os.stat(game.file(n)).st_mtime_ns for n in before}, before)

            # 3. A new version of one entry and of the large one (in parts), one file gone,
            # one new file whose content the packs already hold.
            rng = random.Random(9)
            files2 = dict(files)
            files2["textures/a.dds"] = rng.randbytes(123456)
            files2["models/big.mdl"] = rng.randbytes(5 * MiB + 11)
            files2["models/copy of m03.mdl"] = files["models/small/m03.mdl"]
            files2["new/twin-a.bin"] = files2["new/twin-b.bin"] = rng.randbytes(3333)  # fetched once
            del files2["models/gone.mdl"]
            release.publish(files2, 2)
            seen = len(game.log_messages())
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            log = game.log_messages()[seen:]
            self.assertIn("need 4 files, %d bytes" % (123456 + 5 * MiB + 11 + 2 * 3333), log)
            self.assertTrue(any(m.startswith("download ") and m.endswith(": same content as a packed file, shared")
                                and "new/twin-" in m for m in log), log)
            self.assertIn("p906: 1 files share the content of a packed file (not downloaded)", log)
            self.assertTrue(any(m.startswith("download ") and "textures/a.dds" in m and m.endswith(", packed)")
                                for m in log), log)
            self.assertTrue(any("models/big.mdl" in m and ", packed) in " in m for m in log), log)
            self.assertPackedRelease(game, files2)
            _packs, entries = read_index(game)
            self.assertEqual(entries["new/twin-a.bin"][:2], entries["new/twin-b.bin"][:2])
            self.assertEqual(len([line for line in nginx.access_log_lines()
                                  if release.digest("new/twin-a.bin") in line]), 1)

            # 4. Dead space, as a run killed after appending leaves it: rewritten away.
            packs, _ = read_index(game)
            last = game.file(packs[max(packs)])
            with open(last, "r+b") as f:
                f.truncate(os.path.getsize(last) + 300 * MiB)
            seen = len(game.log_messages())
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertIn("compacting resource packs", printed)
            log = game.log_messages()[seen:]
            self.assertTrue(any(m.startswith("KVRes: compacting ") for m in log), log)
            self.assertPackedRelease(game, files2)
            live, total = live_and_total(game)
            self.assertEqual(live, total)

            # 5. The same client without pack support: everything back as loose files.
            files3 = dict(files2)
            files3[CLIENT] = client_bytes(False)
            release.publish(files3, 3)
            seen = len(game.log_messages())
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            log = game.log_messages()[seen:]
            count = sum(map(packable, files3))
            self.assertIn("%s has no KVVFS marker: unpacking %d files" % (CLIENT, count), log)
            self.assertLooseRelease(game, files3)


class WorkCopyAndRefusals(PackChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = pack_files(seed=3, big=100000)
        cls.release = Release(cls.files)
        cls.nginx = NginxServer(cls.release.out)
        cls.nginx.start()
        # The same files without the client, so that a test can put any client in place: the
        # next version, as a folder that installed the first takes no other content under it.
        cls.without_client = {k: v for k, v in cls.files.items() if k != CLIENT}
        cls.release2 = Release(cls.without_client, version=2)
        cls.nginx2 = NginxServer(cls.release2.out)
        cls.nginx2.start()

    @classmethod
    def tearDownClass(cls):
        cls.nginx2.stop()
        cls.release2.close()
        cls.nginx.stop()
        cls.release.close()

    def packed_game(self):
        game = GameFolder()
        game.write_settings(patch_settings(self.nginx.port))
        code, printed = console_update(game)
        self.assertEqual(code, 0, printed[-20:])
        self.assertPackedRelease(game, self.files)
        return game

    def snapshot(self, game):
        out = {}
        for base, _dirs, names in os.walk(game.path):
            for name in names:
                path = os.path.join(base, name)
                rel = os.path.relpath(path, game.path).replace(os.sep, "/")
                # The release state records the accepted manifest: not a file of the game.
                if not rel.startswith(("Log/", "Ini/KVLauncher.cache", "Ini/KVLauncher.release")):
                    with open(path, "rb") as f:
                        out[rel] = hashlib.sha256(f.read()).hexdigest()
        return out

    def test_work_copy_stays_loose_and_its_packs_untouched(self):
        with GameFolder() as game:
            game.write_settings(patch_settings(self.nginx.port))
            game.write(".kvdev", b"")
            game.write("KVRes0.pak", b"somebody's pack")
            game.write("KVRes.idx", b"KVRES 1\r\npack 0 KVRes0.pak\r\nend\r\n")
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            log = game.log_messages()
            self.assertIn("work copy (.kvdev): resources stay loose files", log)
            self.assertFalse(any(m.startswith("packing ") for m in log), log)
            self.assertEqual(mismatches(game.path, self.files), [])
            self.assertEqual(game.read("KVRes0.pak"), b"somebody's pack")
            self.assertEqual(game.read("KVRes.idx"), b"KVRES 1\r\npack 0 KVRes0.pak\r\nend\r\n")

    def test_an_index_that_cannot_be_read_leaves_every_pack(self):
        for obstacle in ("folder", "oversized"):
            for with_marker in (True, False):
                with self.subTest(obstacle=obstacle, marker=with_marker), self.packed_game() as game:
                    # From a manifest without the client, so the client stays as it is here;
                    # one without the marker would unpack and delete every pack.
                    game.write_settings(patch_settings(self.nginx2.port))
                    game.write(CLIENT, client_bytes(with_marker))
                    index = game.file("KVRes.idx")
                    if obstacle == "folder":
                        os.rename(index, index + ".saved")
                        os.mkdir(index)
                    else:
                        with open(index, "ab") as f:
                            f.truncate(65 * MiB)
                    before = self.snapshot(game)
                    code, printed = console_update(game)
                    self.assertEqual(code, 1, printed[-20:])  # the console mode fails with 1
                    self.assertTrue(any(p.startswith("ERROR: download failed at 0/0 KVRes.idx: ") for p in printed),
                                    printed)
                    self.assertEqual(printed[-1], "RESULT FAILED")
                    self.assertEqual(self.snapshot(game), before)

    def test_an_index_that_cannot_be_saved_fails_the_run_and_keeps_the_loose_files(self):
        with GameFolder() as game:
            game.write_settings(patch_settings(self.nginx.port))
            write_tree(game.path, self.files)
            os.mkdir(game.file("KVRes.idx.tmp"))  # the atomic replacement cannot write its file
            code, printed = console_update(game)
            self.assertEqual(code, 1, printed[-20:])  # the console mode fails with 1
            # The line names the cause: the step that could not write.
            self.assertTrue(any(p.startswith("ERROR: download failed at 0/0 KVRes.idx: ") and p[-1] == ")"
                                for p in printed), printed)
            self.assertEqual(mismatches(game.path, self.files), [])  # every loose copy stays
            os.rmdir(game.file("KVRes.idx.tmp"))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertPackedRelease(game, self.files)

    def test_a_folder_where_a_pack_goes_is_removed_and_the_repair_converges(self):
        with self.packed_game() as game:
            packs, _ = read_index(game)
            for name in packs.values():
                os.remove(game.file(name))
                os.makedirs(game.file(name + "/inner"))
                game.write(name + "/inner/x.bin", b"in the way")
            code, printed = console_update(game, switch="/repair")
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertIn("removed the folder %s and the 1 files in it: a file goes there" % packs[0],
                          game.log_messages())
            self.assertPackedRelease(game, self.files)

    def test_a_client_that_cannot_be_read_leaves_every_pack(self):
        # A folder where the client should be: no marker could be looked for.
        with self.packed_game() as game:
            game.write_settings(patch_settings(self.nginx2.port))
            os.remove(game.file(CLIENT))
            os.mkdir(game.file(CLIENT))
            before = self.snapshot(game)
            code, printed = console_update(game)
            self.assertEqual(code, 1, printed[-20:])  # the console mode fails with 1
            self.assertEqual(printed[-1], "RESULT FAILED")
            self.assertTrue(any(p.startswith("ERROR: download failed at 0/0 %s: " % CLIENT) for p in printed), printed)
            self.assertTrue(any(m.startswith("FAILED to look for the pack marker in " + CLIENT)
                                for m in game.log_messages()))
            self.assertEqual(self.snapshot(game), before)


class KilledWhilePacking(PackChecks, unittest.TestCase):
    def run_and_kill(self, game, points):
        """Starts an update and kills it when the log shows one of the points; whether it
        was killed or ended first."""
        return update_killed_at(game, points)

    def test_killed_while_packing_downloading_and_compacting(self):
        rng = random.Random(int(os.environ.get("KV_KILL_SEED", "77")))
        files = pack_files(seed=11, big=24 * MiB + 5)
        for i in range(40):
            files["textures/more/t%02d.dds" % i] = rng.randbytes(rng.randint(200000, 1500000))
        with Release(files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            write_tree(game.path, files)
            kills = 0
            for point in ("packing ", "packing 1/", "deleted "):
                kills += self.run_and_kill(game, (point,))

            files2 = dict(files)
            for i in range(0, 40, 2):
                files2["textures/more/t%02d.dds" % i] = rng.randbytes(rng.randint(200000, 1500000))
            files2["models/big.mdl"] = rng.randbytes(20 * MiB + 1)
            release.publish(files2, 2)
            for point in ("download 3/", "part 2/", "download 12/"):
                kills += self.run_and_kill(game, (point,))

            # Let this version finish, then leave 300 MiB of dead space behind the last pack.
            code, printed = console_update(game)
            self.assertEqual(code, 0, printed[-20:])
            packs, _ = read_index(game)
            last = game.file(packs[max(packs)])
            with open(last, "r+b") as f:
                f.truncate(os.path.getsize(last) + 300 * MiB)
            for point in ("KVRes: compacting ", "compacting resource packs"):
                kills += self.run_and_kill(game, (point,))
            self.assertGreater(kills, 0)

            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertPackedRelease(game, files2)
            live, total = live_and_total(game)
            self.assertLess(total - live, 256 * MiB)

            # The client loses pack support: killed while unpacking, then finished.
            files3 = dict(files2)
            files3[CLIENT] = client_bytes(False)
            release.publish(files3, 3)
            for point in ("%s has no KVVFS marker" % CLIENT, "unpacking 1/"):
                self.run_and_kill(game, (point,))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertLooseRelease(game, files3)


if __name__ == "__main__":
    unittest.main()
