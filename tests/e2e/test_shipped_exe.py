"""The KVLauncher.exe the build ships (and the publisher, the demo and every test use)
carries no debug information; KVLauncher.exe.debug beside it does, and the exe's debug link
names it, so an address from a crash still reads as a source line."""
import os
import subprocess
import unittest
import zlib

from kvharness import LAUNCHER

DEBUG = LAUNCHER + ".debug"


def tool(name, *args):
    return subprocess.run(["i686-w64-mingw32-" + name, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120, check=True).stdout.decode()


def sections(path):
    return {line.split()[1] for line in tool("objdump", "-h", path).splitlines()
            if line.strip()[:1].isdigit()}


class ShippedExe(unittest.TestCase):
    def test_stripped_with_its_symbols_beside_it(self):
        shipped = sections(LAUNCHER)
        self.assertFalse([s for s in shipped if s.startswith(".debug")], shipped)
        self.assertIn(".gnu_debuglink", shipped)
        self.assertIn(".debug_info", sections(DEBUG))
        # The link: the file's name, padding, then its CRC-32.
        dump = tool("objdump", "-s", "-j", ".gnu_debuglink", LAUNCHER).splitlines()
        # " ADDRESS" then up to four groups of hex digits, then the text column.
        raw = bytes.fromhex("".join("".join(line.split(None, 1)[1][:35].split()) for line in dump
                                    if line.startswith(" ")))
        name = raw.split(b"\0", 1)[0].decode()
        self.assertEqual(name, os.path.basename(DEBUG))
        with open(DEBUG, "rb") as f:
            self.assertEqual(int.from_bytes(raw[-4:], "little"), zlib.crc32(f.read()))
        # An address of the entry point reads as its source line.
        symbols = [line.split() for line in tool("nm", DEBUG).splitlines()]
        address = next(fields[0] for fields in symbols if fields[-1] == "_wWinMain@16")
        where = tool("addr2line", "-f", "-e", DEBUG, "0x" + address).splitlines()
        self.assertEqual(where[0], "wWinMain@16")
        self.assertTrue(where[1].replace("\\", "/").split(":")[0].endswith("src/app/main.cpp"), where)


if __name__ == "__main__":
    unittest.main()
