"""How the publisher reads the client: a file unchanged since the last publish from the same
folder is not read again, any change (even one that puts the modification time back) is; a
damaged cache is rebuilt; files read on every core give the release one core gives; and a
progress line shows on a terminal only."""
import hashlib
import os
import pty
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

from kvharness import SIGN_KEY, SOURCE_DIR

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import publish_release as pub  # noqa: E402
import release_chunks as chunks  # noqa: E402
from test_publish import PUBLISHER, make_client  # noqa: E402

MiB = 1 << 20
CACHE = os.path.join("manifests", ".publish-cache")


def files_below(root):
    return [os.path.join(base, name) for base, _, names in os.walk(root) for name in names]


def wait_until_trusted(root):
    """Until every file below root changed longer ago than the publish cache requires of a
    file it records (it skips files changed just before a publish)."""
    newest = max(os.stat(path).st_ctime_ns for path in files_below(root))
    deadline = time.monotonic() + 30
    while time.time_ns() <= newest + pub.publish_cache.RACY_NS and time.monotonic() < deadline:
        time.sleep(0.05)


def tree_bytes(root):
    out = {}
    for path in files_below(root):
        with open(path, "rb") as f:
            out[os.path.relpath(path, root)] = f.read()
    return out


class Reading(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kvpubread-")
        self.client = os.path.join(self.tmp, "client")
        self.release = os.path.join(self.tmp, "release")
        self.files = make_client(self.client)
        self.warnings = []

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def publish(self, version, **options):
        """Publishes; returns the relative paths of the files the helper was given to read."""
        real = pub.release_files.release_chunks.read_files
        read = set()

        def spying(jobs, *args, **kwargs):
            read.update(os.path.relpath(path, self.client).replace(os.sep, "/") for path, _ in jobs)
            return real(jobs, *args, **kwargs)

        with mock.patch.object(pub.release_files.release_chunks, "read_files", spying):
            summary = pub.publish(self.client, self.release, version, warn=self.warnings.append, **options)
        self.assertEqual(summary["read_files"], len(read))
        return read

    def manifest_digest(self, rel):
        with open(os.path.join(self.release, "manifest"), encoding="ascii") as f:
            for line in f:
                fields = line.split(" ", 4)
                if fields[0] == "file" and fields[4].rstrip("\n") == rel:
                    return fields[1]
        raise AssertionError("%s is not in the manifest" % rel)

    def assert_published(self, rel):
        """The manifest names the file's bytes as they are now, and the blob holds them."""
        with open(os.path.join(self.client, *rel.split("/")), "rb") as f:
            data = f.read()
        digest = hashlib.sha256(data).hexdigest()
        self.assertEqual(self.manifest_digest(rel), digest, rel)
        with open(os.path.join(self.release, "blob", digest), "rb") as f:
            self.assertEqual(f.read(), data, rel)

    def test_only_changed_files_are_read_again(self):
        wait_until_trusted(self.client)
        self.assertEqual(self.publish(1), set(self.files))
        self.assertEqual(self.publish(2), set())

        def rewrite(rel, data, replace=False):
            """New bytes of the same size, the modification time put back as it was."""
            path = os.path.join(self.client, *rel.split("/"))
            st = os.stat(path)
            target = path + ".new" if replace else path
            with open(target, "r+b" if not replace else "wb") as f:
                f.write(data)
            os.utime(target, ns=(st.st_atime_ns, st.st_mtime_ns))
            if replace:
                os.replace(target, path)
            self.assertEqual(os.stat(path).st_mtime_ns, st.st_mtime_ns)

        def append(rel, data):
            with open(os.path.join(self.client, *rel.split("/")), "ab") as f:
                f.write(data)

        def remove(*parts):
            os.unlink(os.path.join(self.release, *parts))

        big = hashlib.sha256(self.files["Data/Pack/resource.bin"]).hexdigest()
        cases = [
            ("same size, modification time put back", "Tools/x.both",
             lambda: rewrite("Tools/x.both", b"OTHER flag letters")),
            ("replaced by another file, times put back", "readme.TXT",
             lambda: rewrite("readme.TXT", b"UPPER-case extension\n", replace=True)),
            ("grown", "Data/copy.txt", lambda: append("Data/copy.txt", b" and more")),
            ("its blob pruned", "RADideda-Vizadev.exe",
             lambda: remove("blob", hashlib.sha256(self.files["RADideda-Vizadev.exe"]).hexdigest())),
            ("its chunk index removed", "Data/Pack/resource.bin", lambda: remove("chunks", big)),
        ]
        changed = set()
        for version, (name, rel, change) in enumerate(cases, 3):
            with self.subTest(name):
                change()
                changed.add(rel)
                read = self.publish(version)
                # Files changed moments ago may be read again too: the cache skips them.
                self.assertIn(rel, read)
                self.assertLessEqual(read, changed)
                self.assert_published(rel)
        self.assertTrue(os.path.isfile(os.path.join(self.release, "chunks", big)))
        self.assertEqual(self.warnings, [])

        # From the command line: --no-cache reads every file.
        wait_until_trusted(self.client)
        self.publish(9)
        for args, read in (([], 0), (["--no-cache"], len(self.files))):
            with self.subTest(args=args):
                done = subprocess.run([sys.executable, PUBLISHER, self.client, self.release, "--version", "10",
                                       "--sign-key", SIGN_KEY] + args, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(b"\nread %d files (" % read, done.stdout)
                self.assertIn(b"; %d unchanged since the last publish, not read\n" % (len(self.files) - read),
                              done.stdout)

    def test_damaged_cache_rebuilt(self):
        wait_until_trusted(self.client)
        self.publish(1)
        path = os.path.join(self.release, CACHE)
        with open(path, "rb") as f:
            good = f.read()
        head, first, *rest = good.split(b"\n")
        cases = [
            ("empty", b"", "not one this publisher wrote"),
            ("another format", b"KVPUBCACHE 9\n" + b"\n".join([first] + rest), "not one this publisher wrote"),
            ("a bad line", b"\n".join([head, first, b"xyz"] + rest), "damaged at line 3"),
            ("cut short", good[:-10], "damaged at line"),
            ("a folder longer than the file", b"\n".join([head, b"folder 99999 /elsewhere", b"x"]) + b"\n" + good[len(head) + 1:],
             "damaged at line 2"),
        ]
        for version, (name, data, reason) in enumerate(cases, 2):
            with self.subTest(name):
                with open(path, "wb") as f:
                    f.write(data)
                self.warnings.clear()
                self.assertEqual(self.publish(version), set(self.files))
                self.assertEqual(len(self.warnings), 1, self.warnings)
                self.assertIn(reason, self.warnings[0])
                self.assertIn("reading every file", self.warnings[0])
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), good)
        self.assertEqual(self.publish(len(cases) + 2), set())

    def test_other_folders_kept_while_they_exist_and_few(self):
        """Publishing from other client folders leaves this folder's entries; a folder no longer
        there is forgotten, and so is the one published longest ago when there are too many."""
        first = self.client
        others = [os.path.join(self.tmp, "build %d" % number) for number in range(pub.publish_cache.MAX_FOLDERS + 1)]
        for other in others:
            shutil.copytree(self.client, other)
        wait_until_trusted(self.tmp)
        cache_file = os.path.join(self.release, CACHE)

        def recorded(folder):
            """Whether the cache names the folder or a file in it."""
            with open(cache_file, "rb") as f:
                data = f.read()
            return any(os.fsencode(os.path.realpath(folder)) + end in data for end in (b"/", b"\n"))

        def publish_from(folder, version):
            self.client = folder
            return self.publish(version)

        everything = set(self.files)
        self.assertEqual(publish_from(others[0], 1), everything)
        self.assertEqual(publish_from(others[1], 2), everything)
        self.assertEqual(publish_from(others[0], 3), set())
        self.assertTrue(recorded(others[1]))
        shutil.rmtree(others[1])
        self.assertEqual(publish_from(others[0], 4), set())
        self.assertFalse(recorded(others[1]))
        # One folder more than the cache keeps: the first published is forgotten.
        version = 5
        for other in others[2:] + [first]:
            self.assertEqual(publish_from(other, version), everything)
            version += 1
        self.assertEqual(publish_from(others[0], version), everything)
        self.assertEqual(publish_from(first, version + 1), set())
        self.assertEqual(self.warnings, [])

    def test_cache_of_the_earlier_format_still_read(self):
        wait_until_trusted(self.client)
        self.publish(1)
        path = os.path.join(self.release, CACHE)
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        root = os.fsencode(os.path.realpath(self.client))
        # Version 1: one list of absolute paths, of every folder published from.
        earlier = [b"KVPUBCACHE 1"] + [line.rsplit(b" ", 1)[0] + b" /elsewhere/x" for line in lines[2:3]] + [
            b" ".join(line.split(b" ", 6)[:6]) + b" " + root + b"/" + line.split(b" ", 6)[6] for line in lines[2:-1]]
        with open(path, "wb") as f:
            f.write(b"\n".join(earlier) + b"\n")
        self.assertEqual(self.publish(2), set())
        self.assertEqual(self.warnings, [])
        with open(path, "rb") as f:
            self.assertEqual(f.read().split(b"\n"), lines)

    def test_files_changed_just_before_are_not_recorded(self):
        with mock.patch.object(pub.publish_cache, "RACY_NS", 10 ** 15):
            self.publish(1)
        self.assertEqual(self.publish(2), set(self.files))

    def test_a_release_folder_with_spaces_in_its_path(self):
        self.release = os.path.join(self.tmp, "live release", "out dir")
        self.publish(1)
        for rel in self.files:
            self.assert_published(rel)
        self.assertEqual([name for name in os.listdir(os.path.join(self.release, "blob")) if name.startswith(".")], [])

    def test_an_interrupted_read_leaves_no_temporary(self):
        real = pub.release_files.release_chunks.read_files

        def interrupted(number, read):
            raise KeyboardInterrupt  # as Ctrl-C would, while the helper still copies

        def reading(jobs, temp_dir, on_progress, on_read, *rest):
            return real(jobs, temp_dir, on_progress, interrupted, *rest)

        with mock.patch.object(pub.release_files.release_chunks, "read_files", reading):
            with self.assertRaises(KeyboardInterrupt):
                pub.publish(self.client, self.release, 1, warn=self.warnings.append)
        self.assertEqual(os.listdir(os.path.join(self.release, "blob")), [])

    def test_helper_not_built(self):
        with mock.patch.dict(os.environ, {"KV_CHUNKER": os.path.join(self.tmp, "kvchunk")}):
            with self.assertRaises(pub.PublishError) as caught:
                pub.publish(self.client, self.release, 1, warn=self.warnings.append)
        self.assertIn("kvchunk is not built; build it in %s with 'cmake --preset native && cmake --build "
                      "--preset native --target kvchunk'" % SOURCE_DIR, str(caught.exception))
        self.assertEqual(os.listdir(self.release), ["blob"])
        self.assertEqual(os.listdir(os.path.join(self.release, "blob")), [])

    def test_progress_line_on_a_terminal_only(self):
        args = [sys.executable, PUBLISHER, self.client, self.release, "--version", "1", "--sign-key", SIGN_KEY]
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        master, slave = pty.openpty()
        try:
            shutil.rmtree(self.release)
            child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=slave)
            os.close(slave)
            shown = b""
            while True:
                try:
                    more = os.read(master, 4096)
                except OSError:  # the terminal's other end has closed
                    break
                if not more:
                    break
                shown += more
            self.assertEqual(child.wait(timeout=120), 0)
            child.stdout.close()
        finally:
            os.close(master)
        self.assertRegex(shown, re.compile(rb"\r\x1b\[Kpublish: read \d+ of %d files, [0-9.]+ [KMG]?B of "
                                           rb"[0-9.]+ [KMG]?B" % len(self.files)))
        self.assertTrue(shown.endswith(b"\r\x1b[K"), shown)


class EveryCore(unittest.TestCase):
    def test_same_release_from_one_core(self):
        rng = random.Random(9)
        files = {"Data/huge.pak": rng.randbytes(40 * MiB + 3), "Data/large.pak": rng.randbytes(2 * MiB)}
        files.update(("Data/Small/%03d.bin" % i, rng.randbytes(rng.randint(0, 30000))) for i in range(300))
        files["Data/Small/copy.bin"] = files["Data/Small/007.bin"]
        tmp = tempfile.mkdtemp(prefix="kvpubcores-")
        try:
            client = os.path.join(tmp, "client")
            for rel, data in files.items():
                path = os.path.join(client, *rel.split("/"))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
            trees = []
            for jobs in (1, None):
                out = os.path.join(tmp, "release-%s" % jobs)
                pub.publish(client, out, 1, sign_key=SIGN_KEY, warn=lambda text: None, jobs=jobs)
                trees.append(tree_bytes(out))
            self.assertEqual(trees[0].keys(), trees[1].keys())
            for name in trees[0]:
                # The signature differs (ECDSA signs with a random nonce); the publish cache
                # records only files that had not just changed when the publish began.
                if not name.startswith("sig") and name != CACHE:
                    self.assertEqual(trees[0][name], trees[1][name], name)
            # Both versions of the index of each of the two large files.
            self.assertEqual(len([n for n in trees[0] if n.startswith("chunks")]), 4)
            self.assertEqual(len([n for n in trees[0] if n.startswith("blob")]), len(set(files.values())))
        finally:
            shutil.rmtree(tmp)

    def test_threads_bounded_by_the_cores_given(self):
        """However many large files are read at once, the helper computes on at most --jobs
        threads, plus one thread reading and one writing for each file it reads."""
        rng = random.Random(12)
        tmp = tempfile.mkdtemp(prefix="kvpubthreads-")
        try:
            paths = []
            for number in range(8):
                paths.append(os.path.join(tmp, "f%d.pak" % number))
                with open(paths[-1], "wb") as f:
                    f.write(rng.randbytes(17 * MiB + number))
            temp_dir = os.path.join(tmp, "temp")
            os.mkdir(temp_dir)
            peak_file = os.path.join(tmp, "peak")
            shim = os.path.join(chunks.TOP, "build", "native", "bin", "libkvthreadpeak.so")
            read = []
            jobs = 3
            with mock.patch.dict(os.environ, {"LD_PRELOAD": shim, "KV_THREAD_PEAK_FILE": peak_file}):
                chunks.read_files([(path, True) for path in paths], temp_dir, lambda *_: None,
                                  lambda number, result: read.append(result), jobs)
            self.assertEqual(len(read), len(paths))
            with open(peak_file) as f:
                peak = int(f.read())
            self.assertLessEqual(peak, 1 + jobs + 2 * jobs)
        finally:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    unittest.main()
