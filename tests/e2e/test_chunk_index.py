"""Chunk indexes: the publisher's indexes are what the launcher's chunker cuts, it writes an
index for each large file (and reuses it), and nginx serves it."""
import hashlib
import os
import random
import shutil
import struct
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

from kvharness import KVTOOL, SIGN_KEY, SOURCE_DIR, run_windows, windows_path
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import publish_release as pub  # noqa: E402
import release_chunks as rc  # noqa: E402

MiB = 1 << 20


def launcher_lengths(path):
    done = run_windows(KVTOOL, "chunk-lengths", windows_path(path))
    if done.returncode != 0:
        raise AssertionError("kvtool chunk-lengths failed: %r" % done.stderr)
    return [int(line) for line in done.stdout.split()]


def read_index(data):
    head, _, body = data.partition(b"\n")
    fields = head.split()
    count = int(fields[4])
    entries = [rc.ENTRY.unpack_from(body, i * rc.ENTRY.size) for i in range(count)]
    return fields, entries, len(body) == count * rc.ENTRY.size


class PublisherCutsAsTheLauncher(unittest.TestCase):
    def test_same_chunks_on_the_same_bytes(self):
        rng = random.Random(11)
        base = rng.randbytes(3 * MiB)
        # The publisher reads in windows of 16 MiB: chunks go on across their edges.
        long = rng.randbytes(40 * MiB)
        cases = {
            "random": base,
            "inserted": base[:MiB] + rng.randbytes(7777) + base[MiB:],
            "no boundary": b"\x5a" * (200 * 1024) + base[:100000],  # cut at the largest size
            "low entropy": bytes(rng.choice(b"ab") for _ in range(300000)),
            "one chunk": base[:rc.CHUNK_MIN + 1],
            "tiny": base[:10],
            "windows": long,
            "no boundary at a window's end": long[:16 * MiB - 20000] + b"\0" * 90000 + long[:MiB],
        }
        work = tempfile.mkdtemp(prefix="kvchunks-")
        try:
            for name, data in cases.items():
                path = os.path.join(work, name.replace(" ", "_").replace("'", ""))
                with open(path, "wb") as f:
                    f.write(data)
                fields, entries, exact = read_index(rc.file_index(path))
                self.assertTrue(exact, name)
                self.assertEqual(fields[2:4], [hashlib.sha256(data).hexdigest().encode(), b"%d" % len(data)], name)
                self.assertEqual([length for _, length, _ in entries], launcher_lengths(path), name)
                offset = 0
                for at, length, digest in entries:
                    self.assertEqual((at, digest), (offset, hashlib.sha256(data[at:at + length]).digest()[:16]), name)
                    offset += length
                self.assertEqual(offset, len(data), name)
        finally:
            shutil.rmtree(work)


class PublisherWritesIndexes(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kvchunkpub-")
        self.client = os.path.join(self.root, "client")
        self.out = os.path.join(self.root, "release")
        rng = random.Random(5)
        self.files = {"Data/big.pak": rng.randbytes(3 * MiB + 5), "Data/small.txt": b"small",
                      "Data/edge.bin": rng.randbytes(rc.INDEX_THRESHOLD - 1)}
        for rel, data in self.files.items():
            path = os.path.join(self.client, *rel.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.root)

    def publish(self, version):
        pub.publish(self.client, self.out, version, sign_key=SIGN_KEY, warn=lambda text: None)

    def test_index_of_each_large_file_tiles_it(self):
        self.publish(1)
        chunk_dir = os.path.join(self.out, "chunks")
        data = self.files["Data/big.pak"]
        digest = hashlib.sha256(data).hexdigest()
        self.assertEqual(os.listdir(chunk_dir), [digest])  # below the threshold: none
        with open(os.path.join(chunk_dir, digest), "rb") as f:
            fields, entries, exact = read_index(f.read())
        self.assertEqual(fields[:4], [b"KVCHUNKS", b"1", digest.encode(), str(len(data)).encode()])
        self.assertEqual(fields[5:], [b"%d" % rc.CHUNK_MIN, b"%d" % rc.CHUNK_AVG, b"%d" % rc.CHUNK_MAX])
        self.assertTrue(exact)
        offset = 0
        for at, length, chunk_digest in entries:
            self.assertEqual(at, offset)
            self.assertEqual(chunk_digest, hashlib.sha256(data[at:at + length]).digest()[:16])
            offset += length
        self.assertEqual(offset, len(data))
        # Cut where the launcher cuts.
        self.assertEqual([length for _, length, _ in entries],
                         launcher_lengths(os.path.join(self.client, "Data", "big.pak")))

        # Published again, the index is kept as it is; a damaged one is written again.
        path = os.path.join(chunk_dir, digest)
        stamp = os.stat(path).st_mtime_ns
        self.publish(2)
        self.assertEqual(os.stat(path).st_mtime_ns, stamp)
        with open(path, "r+b") as f:
            f.truncate(200)
        self.publish(3)
        with open(path, "rb") as f:
            self.assertTrue(read_index(f.read())[2])

        with NginxServer(self.out) as nginx:
            with urllib.request.urlopen(nginx.base_url.rstrip("/") + "/chunks/" + digest) as answer:
                self.assertEqual(answer.read()[:11], b"KVCHUNKS 1 ")
            small = hashlib.sha256(b"small").hexdigest()
            with self.assertRaises(urllib.error.HTTPError) as raised:
                urllib.request.urlopen(nginx.base_url.rstrip("/") + "/chunks/" + small)
            self.assertEqual(raised.exception.code, 404)


if __name__ == "__main__":
    unittest.main()
