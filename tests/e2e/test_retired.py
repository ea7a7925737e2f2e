"""Files that leave the manifest, end to end: the launcher deletes its own unchanged copies
(the hash cache proves them its own), keeps what the player changed or added, removes the
folders it emptied, removes the 32-bit-only components once the client is a 64-bit
program, and deletes nothing outside the game folder whatever its cache says."""
import os
import unittest

from kvharness import GameFolder, console_update, patch_settings, windows_path
from releases import STANDIN_CLIENT, Release, mismatches
from servers import NginxServer

CACHE = "Ini/KVLauncher.cache"
EPOCH_AS_FILETIME = 116444736000000000  # 1970-01-01 in 100-ns intervals since 1601


def filetime(path):
    """The file's write time as the launcher's cache holds it."""
    return os.stat(path).st_mtime_ns // 100 + EPOCH_AS_FILETIME


def pe_image(machine):
    """The first bytes of a program whose header names the machine type."""
    head = bytearray(512)
    head[0:2] = b"MZ"
    head[60:64] = (64).to_bytes(4, "little")
    head[64:68] = b"PE\0\0"
    head[68:70] = machine.to_bytes(2, "little")
    return bytes(head)


with open(STANDIN_CLIENT, "rb") as _f:
    CLIENT_32 = _f.read()
CLIENT_64 = pe_image(0x8664)

FIRST_RELEASE = {
    "RADideda-Vizadev.exe": CLIENT_32,
    "Data/keep.dat": b"stays in every release\r\n",
    "Data/edited.dat": b"the player will edit this\r\n",
    "Gone/b.dat": b"retired in the second release\r\n",
    "Gone/Deep/a.dat": b"retired too, one folder deeper\r\n",
    "Keep/c.dat": b"retired, beside a file of the player's\r\n",
    "ReadOnly.dat": b"retired, and read-only\r\n",
    "FreeImage.dll": b"still listed by every release\r\n",
}
RETIRED = ["Gone/b.dat", "Gone/Deep/a.dat", "Keep/c.dat", "ReadOnly.dat", "Data/edited.dat"]
# 32-bit components an installer put there: the launcher never had them in its cache.
COMPONENTS = ["mss32.dll", "Sound/Miles/mssmp3.asi", "Sound/Miles/MSSDSP.FLT"]


def run_log(game, since):
    return game.log_messages()[since:]


class RetiredFiles(unittest.TestCase):
    def setUp(self):
        self.release = Release(FIRST_RELEASE, rules="")
        self.addCleanup(self.release.close)
        self.nginx = NginxServer(self.release.out)
        self.nginx.start()
        self.addCleanup(self.nginx.stop)
        self.game = GameFolder()
        self.addCleanup(self.game.__exit__, None, None, None)
        self.game.write_settings(patch_settings(self.nginx.port))

    def update(self):
        since = len(self.game.log_messages())
        code, printed = console_update(self.game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
        return run_log(self.game, since)

    def test_retired_files_player_files_components_and_hostile_cache_lines(self):
        game = self.game
        self.update()
        self.assertEqual(mismatches(game.path, FIRST_RELEASE), [])
        os.chmod(game.file("ReadOnly.dat"), 0o444)

        # What the player and an installer did since.
        game.write("Data/edited.dat", b"the player did edit this!\r\n")  # same size, other time
        os.utime(game.file("Data/edited.dat"), ns=(0, os.stat(game.file("Data/keep.dat")).st_mtime_ns + 10**9))
        game.write("Data/added.txt", b"the player's own file\r\n")
        game.write("Keep/mine.txt", b"the player's own file\r\n")
        for path in COMPONENTS:
            game.write(path, b"a 32-bit component\r\n")

        # Lines that name a file outside the game folder with its true size and time.
        outside = os.path.join(game.root, "outside.txt")
        with open(outside, "wb") as f:
            f.write(b"not the game's\r\n")
        cache = game.read(CACHE).decode()
        keep = game.file("Data/keep.dat")
        self.assertIn("%d %d " % (os.path.getsize(keep), filetime(keep)), cache, "the cache's time format")
        line = "%d %d %s %%s\r\n" % (os.path.getsize(outside), filetime(outside), "0" * 64)
        hostile = ["../outside.txt", "Data/../../outside.txt", windows_path(outside).replace("\\", "/"),
                   windows_path(outside), outside, "..\\outside.txt"]
        game.write(CACHE, cache + "".join(line % path for path in hostile))

        # The second release drops five files; the client is still a 32-bit program.
        second = {k: v for k, v in FIRST_RELEASE.items() if k not in RETIRED}
        self.release.publish(second, 2, rules="")
        log = self.update()
        self.assertIn("4 loose files are no longer in the manifest", log)
        for path in ["Gone/b.dat", "Gone/Deep/a.dat", "Keep/c.dat", "ReadOnly.dat"]:
            self.assertIn("deleted retired " + path, log)
            self.assertFalse(os.path.exists(game.file(path)), path)
        self.assertIn("deleted 4 retired files", log)
        self.assertFalse(os.path.exists(game.file("Gone")), "an emptied folder goes, and its emptied parent")
        for path in ["Data/edited.dat", "Data/added.txt", "Keep/mine.txt"] + COMPONENTS:
            self.assertTrue(os.path.exists(game.file(path)), path)
        self.assertTrue(os.path.exists(outside))
        self.assertEqual(mismatches(game.path, second), [])
        self.assertNotIn("outside", game.read(CACHE).decode())

        # The third release makes the client a 64-bit program: the components go (FreeImage.dll,
        # one of them by name, stays: the manifest lists it).
        third = dict(second, **{"RADideda-Vizadev.exe": CLIENT_64})
        self.release.publish(third, 3, rules="")
        log = self.update()
        for path in COMPONENTS:
            self.assertIn("deleted retired " + path.lower(), log)
            self.assertFalse(os.path.exists(game.file(path)), path)
        self.assertFalse(os.path.exists(game.file("Sound")))
        self.assertIn("deleted 3 retired files", log)
        self.assertEqual(mismatches(game.path, third), [])
        for path in ["Data/edited.dat", "Data/added.txt", "Keep/mine.txt"]:
            self.assertTrue(os.path.exists(game.file(path)), path)
        self.assertTrue(os.path.isdir(game.path))
        self.assertTrue(os.path.exists(outside))

    def test_retired_file_in_the_way_of_a_new_folder(self):
        game = self.game
        files = dict(FIRST_RELEASE)
        files["Data/thing"] = b"a file that becomes a folder"
        self.release.publish(files, version=2, rules="")
        self.update()
        self.assertEqual(game.read("Data/thing"), files["Data/thing"])
        del files["Data/thing"]
        files["Data/thing/inner.dat"] = b"now a file inside it"
        self.release.publish(files, version=3, rules="")
        log = self.update()
        self.assertIn("deleted retired Data/thing", log)
        self.assertEqual(mismatches(game.path, files), [])

    def test_a_folder_that_becomes_a_file(self):
        # The release's folder goes with everything in it (a file of the player's too: the
        # file the release names must go there); one holding a link stays, with a line.
        for link in (False, True):
            with self.subTest(link=link):
                game = GameFolder()
                self.addCleanup(game.__exit__, None, None, None)
                game.write_settings(patch_settings(self.nginx.port))
                files = dict(FIRST_RELEASE, **{"Data/x/a.txt": b"a\r\n", "Data/x/b.txt": b"b\r\n"})
                self.release.publish(files, version=2, rules="")
                self.game = game
                self.update()
                game.write("Data/x/sub/notes.txt", b"not the launcher's")
                outside = os.path.join(game.root, "outside.txt")
                with open(outside, "wb") as f:
                    f.write(b"not the game's")
                if link:
                    os.symlink(outside, game.file("Data/x/sub/link.txt"))
                files = {k: v for k, v in files.items() if not k.startswith("Data/x/")}
                files["Data/x"] = b"a file where the folder was\r\n"
                self.release.publish(files, version=3, rules="")
                since = len(game.log_messages())
                code, printed = console_update(game)
                log = run_log(game, since)
                with open(outside, "rb") as f:
                    self.assertEqual(f.read(), b"not the game's")
                if link:
                    self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed)
                    self.assertIn("folder Data/x stands where a file goes and stays "
                                  "(Data/x/sub/link.txt is a link)", log)
                    self.assertTrue(os.path.isfile(game.file("Data/x/a.txt")))
                    continue
                self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
                self.assertIn("removed the folder Data/x and the 3 files in it: a file goes there", log)
                self.assertEqual(mismatches(game.path, files), [])
                self.assertIn("all files up to date", self.update())

    def test_component_the_manifest_lists_stays_with_a_64_bit_client(self):
        game = self.game
        files = dict(FIRST_RELEASE, **{"RADideda-Vizadev.exe": CLIENT_64, "Sound/Miles/mss32.dll": b"listed\r\n"})
        self.release.publish(files, 2, rules="")
        game.write("mss32.dll", b"a 32-bit component\r\n")
        log = self.update()
        self.assertEqual(mismatches(game.path, files), [])
        self.assertFalse(os.path.exists(game.file("mss32.dll")))
        self.assertIn("deleted retired mss32.dll", log)
        self.assertIn("deleted 1 retired files", log)


if __name__ == "__main__":
    unittest.main()
