"""Hostile local state against the real KVLauncher.exe /update-only: links inside the game
folder that lead outside, and a new launcher that cannot start."""
import os
import unittest

from hostile import Served, file_tree, random_files
from kvharness import LAUNCHER, console_update, wait_for
from releases import mismatches, write_tree


class Links(unittest.TestCase):
    """Links made with ln -s inside the game folder: nothing is written, moved or deleted
    through them."""

    def outside(self, served, files):
        path = os.path.join(served.game.root, "outside")
        write_tree(path, files)
        return path

    def assert_failed_on_link(self, code, printed, log, link):
        self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed)
        errors = [p for p in printed if p.startswith("ERROR: download failed at ")]
        self.assertTrue(errors and "link" in errors[0], printed)
        self.assertTrue(any(link in m and "link" in m and "left alone" in m for m in log), log)
        self.assertFalse(any(m.startswith("retry ") for m in log), log)

    def test_files_that_are_links(self):
        # (the link in the game folder, the release's file): a download's temporary file, the
        # file itself
        for link, rel in (("Data/a.bin.kvdl", "Data/a.bin"), ("Data/a.bin", "Data/a.bin")):
            with self.subTest(link=link):
                served = Served(self, random_files(2, {rel: 300000}))
                outside = self.outside(served, {"precious.bin": b"not the launcher's to write"})
                os.makedirs(served.game.file("Data"))
                os.symlink(os.path.join(outside, "precious.bin"), served.game.file(link))
                code, printed = console_update(served.game)
                self.assert_failed_on_link(code, printed, served.game.log_messages(), link)
                self.assertEqual(file_tree(outside), {"precious.bin": b"not the launcher's to write"})
                self.assertTrue(os.path.islink(served.game.file(link)))

    def test_folder_that_is_a_link(self):
        served = Served(self, random_files(4, {"Data/a.bin": 3000, "Data/Sub/b.bin": 5000, "c.txt": 10}))
        outside = self.outside(served, {"keep.txt": b"outside"})
        os.symlink(outside, served.game.file("Data"))
        code, printed = console_update(served.game)
        self.assert_failed_on_link(code, printed, served.game.log_messages(), "Data")
        self.assertEqual(file_tree(outside), {"keep.txt": b"outside"})
        self.assertTrue(os.path.islink(served.game.file("Data")))

    def test_folder_that_becomes_a_link_during_the_pass(self):
        # Data is found free of links with the first file; made a link while the second
        # waits for a busy server, it is refused all the same when the second goes on.
        served = Served(self, random_files(5, {"Data/a.bin": 3000, "Data/b.bin": 5000}))
        served.server.configure(busy_digests=[served.blob_path("Data/b.bin")[len("/blob/"):]], busy_seconds=120)
        outside = self.outside(served, {"keep.txt": b"outside"})
        data = served.game.file("Data")
        with open(os.path.join(served.game.root, "out.txt"), "wb") as out:
            proc = served.game.start("/update-only", stdout=out)
        try:
            wait_for(lambda: os.path.exists(os.path.join(data, "a.bin")) and any(
                m.startswith("patch server busy (503) for Data/b.bin") for m in served.game.log_messages()),
                timeout=120, what="Data/a.bin in place and Data/b.bin waiting")
            os.rename(data, data + ".real")
            os.symlink(outside, data)
            served.server.configure(busy_until=0.0)
            code = proc.wait(timeout=300)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=60)
        with open(os.path.join(served.game.root, "out.txt"), "rb") as f:
            printed = [line for line in f.read().decode("utf-8", "replace").split("\r\n") if line]
        log = served.game.log_messages()
        self.assert_failed_on_link(code, printed, log, "Data")
        self.assertIn("Data/b.bin: Data is a link, left alone", log)
        self.assertEqual(file_tree(outside), {"keep.txt": b"outside"})

    def test_retired_links_never_take_their_targets(self):
        # A retired link goes as the link where the system can remove one as such; wine
        # acts on where a link leads in every delete and move, so there it stays.
        files = random_files(5, {"Data/a.bin": 3000, "Data/Sub/b.bin": 4000, "c.txt": 10})
        served = Served(self, files)
        code, printed = console_update(served.game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
        # Data/a.bin becomes a link to an outside copy that looks the same (bytes and time);
        # Data/Sub a link to an outside folder holding b.bin.
        outside = os.path.join(served.game.root, "outside")
        os.makedirs(outside)
        for rel, name in (("Data/a.bin", "a.bin"), ("Data/Sub", "Sub")):
            os.rename(served.game.file(rel), os.path.join(outside, name))
            os.symlink(os.path.join(outside, name), served.game.file(rel))
        before = file_tree(outside)
        served.publish({"c.txt": files["c.txt"]})
        code, printed = console_update(served.game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
        log = served.game.log_messages()
        self.assertEqual(file_tree(outside), before)
        for rel in ("Data/a.bin", "Data/Sub"):
            link = served.game.file(rel)
            self.assertTrue(not os.path.lexists(link) or os.path.islink(link), rel)
            if os.path.lexists(link):
                self.assertTrue(any(rel in m and "link" in m and "left alone" in m for m in log), log)


    def test_own_files_through_a_link_are_left_alone(self):
        # (the link, where it leads): Ini itself, or one of the launcher's own files in it.
        # The update goes on without them (every file hashed) and writes nothing out there.
        cases = [("Ini", "ini"), ("Ini/KVLauncher.cache", "ini/cache"), ("Ini/KVLauncher.swept", "ini/swept"),
                 ("Ini/KVLauncher.release", "ini/release")]
        for link, target in cases:
            with self.subTest(link=link):
                files = random_files(7, {"Data/a.bin": 3000, "c.txt": 10})
                served = Served(self, files)
                outside = self.outside(served, {"ini/keep.txt": b"outside", "ini/cache": b"outside",
                                                "ini/swept": b"outside", "ini/release": b"outside"})
                os.makedirs(os.path.dirname(served.game.file(link)), exist_ok=True)
                os.symlink(os.path.join(outside, *target.split("/")), served.game.file(link))
                before = file_tree(outside)
                for _ in range(2):
                    served.game.write("Log/KVLauncher.log", b"")
                    code, printed = console_update(served.game)
                    self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
                    self.assertEqual(mismatches(served.game.path, files), [])
                    refused = [m for m in served.game.log_messages() if m.startswith(link + " is a link, left alone")]
                    self.assertEqual(len(refused), 1, served.game.log_messages())
                    self.assertEqual(file_tree(outside), before)
                    self.assertTrue(os.path.islink(served.game.file(link)))

    def test_pack_that_is_a_link(self):
        from test_packs import pack_files
        files = pack_files(seed=6, big=300000)
        served = Served(self, files)
        code, printed = console_update(served.game)
        self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
        # The pack moves outside; a link to it stands in its place.
        outside = os.path.join(served.game.root, "outside")
        os.makedirs(outside)
        os.rename(served.game.file("KVRes0.pak"), os.path.join(outside, "KVRes0.pak"))
        os.symlink(os.path.join(outside, "KVRes0.pak"), served.game.file("KVRes0.pak"))
        before = file_tree(outside)
        served.publish(dict(files, **{"textures/new.dds": b"new content" * 1000}))
        code, printed = console_update(served.game)
        self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed)
        self.assertIn("ERROR: download failed at 0/0 KVRes0.pak is a link", printed)
        self.assertEqual(file_tree(outside), before)
        self.assertTrue(os.path.islink(served.game.file("KVRes0.pak")))


class BrokenNewLauncher(unittest.TestCase):
    def test_the_old_launcher_is_put_back(self):
        files = random_files(7, {"KVLauncher.exe": 5000, "Data/a.bin": 3000})
        served = Served(self, files, flags={"KVLauncher.exe": "L"})
        game = served.game
        with open(LAUNCHER, "rb") as f:
            working = f.read()
        code, printed = console_update(game)
        text = "\n".join(printed)
        self.assertIn("ERROR: cannot start the new launcher", text)
        self.assertTrue(any("put back" in p for p in printed), printed)
        self.assertEqual(printed[-1], "RESULT OK", printed)
        self.assertEqual(code, 0)
        self.assertEqual(game.read("KVLauncher.exe"), working)
        self.assertEqual(game.read("Data/a.bin"), files["Data/a.bin"])
        # The folder keeps a launcher that starts.
        code, printed = console_update(game)
        self.assertTrue(printed and printed[0].startswith("KVLauncher /update-only in "), printed)
        self.assertEqual(printed[-1], "RESULT OK", printed)
        self.assertEqual(game.read("KVLauncher.exe"), working)


if __name__ == "__main__":
    unittest.main()
