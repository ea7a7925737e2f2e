"""The built-in INI checks run from the real KVLauncher.exe's command line under wine, with
the output redirected to a file: every case PASS, exit code 0, the private folder gone."""
import glob
import os
import tempfile
import unittest

from kvharness import SOURCE_DIR, GameFolder, windows_path

SHIPPED_FIXTURE = os.path.join(SOURCE_DIR, "tests", "ini", "fixtures", "shipped-graphics.ini")

LANGUAGE_LINES = [
    "language selftest zh-CN: PASS",
    "language selftest zh-TW: PASS",
    "language selftest zh-HK: PASS",
    "language selftest en: PASS",
    "locale en -> en: PASS",
    "locale en-US -> en: PASS",
    "locale EN -> en: PASS",
    "language selftest: PASS",
]

INI_FIRST_CASES = [
    "ini selftest missing file: created with the mark: PASS",
    "ini selftest missing file: the three keys of the language are in: PASS",
    "ini selftest existing file: no mark: PASS",
    "ini selftest existing file: its keys stay, the language is in: PASS",
    "ini selftest merge on bytes: exactly the expected bytes (GBK comments, base line end, new key / section): PASS",
    "ini selftest merge: a UTF-16 file is refused: PASS",
]

# The fixture has 11 keys; 6 of them (GpuTier, WindowHeight, Vsync, Master, Music, Distance)
# are not among the self-test's local keys.
INI_REAL_FILE_CASES = [
    "ini selftest real file: merged and replaced: PASS",
    "ini selftest real file: the mark is gone: PASS",
    "ini selftest real file: no temp files left: PASS",
    "ini selftest real file: the comment / blank lines of the shipped file are the same bytes, same order: PASS",
    "ini selftest real file: the section headers of the shipped file are the same: PASS",
    "ini selftest real file: 11 keys in the shipped file, 6 of them not in the local file",
    "ini selftest real file: the shipped keys keep their values, the local keys win: PASS",
    "ini selftest real file: the system's reading agrees (Locale, GfxApi, no mark): PASS",
]

INI_LAST_CASES = [
    "ini selftest failure: the downloaded file is not there -> local file untouched: PASS",
    "ini selftest failure: the target is held exclusively -> local file untouched: PASS",
    "ini selftest failure: the target cannot be replaced (held without delete sharing) -> local file untouched, no temp file: PASS",
    "ini selftest failure: a shipped file that cannot be merged -> local file untouched: PASS",
    "ini selftest no mark: the local file is kept byte for byte, the download is dropped (as before): PASS",
    "ini selftest missing target: the shipped file is put there as before: PASS",
    "ini selftest: PASS",
]


class SelfTests(unittest.TestCase):
    def run_redirected(self, game, *args):
        """Runs the launcher with standard output sent to a file; returns (exit code, lines)."""
        fd, path = tempfile.mkstemp(prefix="kvselftest-", suffix=".txt")
        try:
            with os.fdopen(fd, "wb") as out:
                done = game.run(*args, stdout=out)
            with open(path, "rb") as f:
                data = f.read()
        finally:
            os.unlink(path)
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""), "every line ends with CR LF")
        return done.returncode, data.decode("utf-8").split("\r\n")[:-1]

    def assert_private_folders_gone(self, game, prefix):
        self.assertEqual(glob.glob(os.path.join(game.path, prefix + "*")), [])

    def test_language(self):
        with GameFolder() as game:
            code, lines = self.run_redirected(game, "/selftest-language")
            self.assertEqual(lines, LANGUAGE_LINES)
            self.assertEqual(code, 0)
            self.assert_private_folders_gone(game, ".language-selftest-")
            # Each line also went to the log.
            self.assertEqual([m for m in game.log_messages() if m in LANGUAGE_LINES], LANGUAGE_LINES)

    def test_ini_with_a_real_shipped_file(self):
        with GameFolder() as game:
            code, lines = self.run_redirected(game, "/selftest-ini", windows_path(SHIPPED_FIXTURE))
            expected = (["ini selftest shipped file: " + windows_path(SHIPPED_FIXTURE)] + INI_FIRST_CASES +
                        INI_REAL_FILE_CASES + INI_LAST_CASES)
            self.assertEqual(lines, expected)
            self.assertEqual(code, 0)
            self.assert_private_folders_gone(game, ".ini-selftest-")
            log = game.log_messages()
            self.assertTrue(any(m.startswith("p955 (ini): cannot replace Ini\\KVGraphics.ini (") and
                                m.endswith("): the local file is left alone, the mark stays") for m in log), log)
            self.assertTrue(any(m.startswith("p955 (ini): the shipped Ini\\KVGraphics.ini (%d bytes)"
                                             % os.path.getsize(SHIPPED_FIXTURE)) for m in log), log)

    def test_ini_without_a_path(self):
        with GameFolder() as game:
            # A folder left by an earlier run that crashed: not this run's, left as it is.
            game.write(".ini-selftest-1/a.ini", "[Launcher]\r\nNotShipped=1\r\n")
            code, lines = self.run_redirected(game, "--selftest-ini")
            expected = (["ini selftest shipped file: NOT given (the real-file cases are skipped)"] +
                        INI_FIRST_CASES + INI_LAST_CASES)
            self.assertEqual(lines, expected)
            self.assertEqual(code, 0)
            self.assertEqual(sorted(os.listdir(game.path)), [".ini-selftest-1", "KVLauncher.exe", "Log"])

    def test_ini_with_a_path_that_cannot_be_read(self):
        with GameFolder() as game:
            missing = windows_path(os.path.join(game.path, "no-such.ini"))
            code, lines = self.run_redirected(game, "/selftest-ini", missing)
            self.assertEqual(lines[:2], ["ini selftest shipped file: " + missing,
                                         "ini selftest real file: the given file can be read and is not empty: FAIL"])
            self.assertEqual(lines[-1], "ini selftest: FAIL")
            self.assertFalse(any(line.startswith("ini selftest real file: merged") for line in lines), lines)
            self.assertEqual(code, 1)
            self.assert_private_folders_gone(game, ".ini-selftest-")


if __name__ == "__main__":
    unittest.main()
