"""The HTTP layer and the resumable download under wine (kvfetch.exe) against the fault
server: resume with a range, servers that lie or stall, kept connections the server closed,
the manifest size limit and the shield's address while the shield is not running."""
import os
import re
import http.client
import json
import shutil
import subprocess
import sys
import tempfile
import unittest

import kvharness
from kvharness import GameFolder, run_windows, windows_path
from servers import free_port

sys.path.insert(0, os.path.join(kvharness.SOURCE_DIR, "tools"))
from fault_server import FaultServer, build_release, header, sha256_hex  # noqa: E402

KVFETCH = os.path.join(kvharness.BIN_DIR, "kvfetch.exe")
BIG = 1000000
# Windows reports a time-out as 12002; wine's socket layer gives 10060.
TIMEOUT_TEXT = re.compile(r"^(12002 \(timeout\)|10060( \(.*\))?)$")


def content(size, seed):
    block = sha256_hex(seed.encode()).encode()
    return (block * (size // len(block) + 1))[:size]


class ServerCase(unittest.TestCase):
    """A release folder served by a fault server, and a game folder for kvfetch."""

    files = {"Data/big.bin": content(BIG, "big"), "a.txt": b"hello", "Sub/b.txt": b"world!",
             "empty.txt": b""}

    def setUp(self):
        self.release = tempfile.mkdtemp(prefix="kvrel-")
        self.addCleanup(shutil.rmtree, self.release, True)
        self.entries = {path: (digest, size) for digest, size, path in build_release(self.release, self.files)}
        self.server = FaultServer(self.release).start()
        self.addCleanup(self.server.stop)
        self.game = GameFolder()
        self.addCleanup(self.game.__exit__)

    def kvfetch(self, verb, *args, host="127.0.0.1", port=None, timeout=120):
        port = self.server.port if port is None else port
        done = run_windows(KVFETCH, verb, windows_path(self.game.path), host, str(port), *args,
                           timeout=timeout)
        return done.returncode, done.stdout.decode("utf-8", "replace").splitlines()

    def download(self, *paths, options=(), **kwargs):
        args = list(options)
        for path in paths:
            digest, size = self.entries[path]
            args += [digest, str(size), path]
        return self.kvfetch("download", *args, **kwargs)

    def result(self, lines, path):
        """"ok" or the error text of one entry."""
        for line in lines:
            if line == "ok " + path:
                return "ok"
            if line.startswith("failed %s: " % path):
                return line[len("failed %s: " % path):]
        self.fail("no result for %s in %r" % (path, lines))

    def temp(self, path):
        return self.game.file(path) + ".kvdl"

    def temp_size(self, path):
        try:
            return os.path.getsize(self.temp(path))
        except FileNotFoundError:
            return None

    def clean(self, path):
        """No final file and no temporary file, whatever an earlier case left."""
        for name in (self.game.file(path), self.temp(path)):
            if os.path.exists(name):
                os.remove(name)

    def assert_placed(self, path):
        self.assertEqual(self.game.read(path), self.files[path])
        self.assertFalse(os.path.exists(self.temp(path)))

    def blob_requests(self):
        return [r for r in self.server.requests() if r["path"].startswith("/blob/")]

    def log_has(self, text):
        return any(text in m for m in self.game.log_messages())


class Resume(ServerCase):
    def test_interrupted_transfer_resumes_with_a_range(self):
        path = "Data/big.bin"
        self.server.configure(drop_at=400000)
        rc, out = self.download(path)
        self.assertEqual(rc, 1)
        self.assertEqual(self.result(out, path), "connection closed early (400000 of 1000000 bytes)")
        self.assertEqual(self.temp_size(path), 400000)
        self.assertFalse(os.path.exists(self.game.file(path)))
        with open(self.temp(path), "rb") as f:
            self.assertEqual(f.read(), self.files[path][:400000])

        rc, out = self.download(path)
        self.assertEqual((rc, self.result(out, path)), (0, "ok"))
        self.assert_placed(path)
        self.assertIn("resume Data/big.bin at 400000 of 1000000 bytes", self.game.log_messages())
        first, second = self.blob_requests()
        self.assertIsNone(header(first, "Range"))
        self.assertEqual(header(second, "Range"), "bytes=400000-")
        self.assertEqual(second["status"], 206)
        # Without a kept connection every request asks the server to close.
        for r in (first, second):
            self.assertEqual(header(r, "Connection"), "close")

    def test_a_dropped_connection_keeps_what_arrived(self):
        # A reset may lose bytes still in flight; whatever arrived is a good prefix.
        path = "Data/big.bin"
        self.server.configure(drop_at=600000, reset=True)
        rc, out = self.download(path)
        self.assertEqual(rc, 1)
        kept = self.temp_size(path)
        self.assertLessEqual(kept, 600000)
        with open(self.temp(path), "rb") as f:
            self.assertEqual(f.read(), self.files[path][:kept])
        rc, out = self.download(path)
        self.assertEqual(rc, 0, out)
        self.assert_placed(path)

    def test_cancel_keeps_the_received_bytes(self):
        path = "Data/big.bin"
        rc, out = self.download(path, options=["--cancel-at", "200000"])
        self.assertEqual((rc, self.result(out, path)), (1, "cancelled"))
        kept = self.temp_size(path)
        self.assertGreaterEqual(kept, 200000)
        self.assertLess(kept, BIG)
        rc, out = self.download(path)
        self.assertEqual(rc, 0, out)
        self.assert_placed(path)
        self.assertIn("resume Data/big.bin at %d of 1000000 bytes" % kept, self.game.log_messages())

    def test_temporary_file_states_before_any_request(self):
        big = self.files["Data/big.bin"]
        # (path, temp content, requests expected, Range expected, log text expected)
        cases = [
            ("Data/big.bin", big, 0, None, None),
            ("empty.txt", b"", 0, None, None),
            ("a.txt", b"0123456789", 1, None, None),
            ("Data/big.bin", big[:-1] + b"!", 1, None,
             "Data/big.bin: temp file complete but hash differs, restarting"),
            ("Data/big.bin", big[:1234], 1, "bytes=1234-", "resume Data/big.bin at 1234 of 1000000 bytes"),
        ]
        for path, temp, requests, range_header, log_text in cases:
            with self.subTest(path=path, temp=len(temp)):
                self.clean(path)
                self.server.clear_requests()
                self.game.write(path + ".kvdl", temp)
                rc, out = self.download(path)
                self.assertEqual((rc, self.result(out, path)), (0, "ok"))
                self.assert_placed(path)
                blobs = self.blob_requests()
                self.assertEqual(len(blobs), requests)
                if blobs:
                    self.assertEqual(header(blobs[0], "Range"), range_header)
                if log_text:
                    self.assertTrue(self.log_has(log_text), self.game.log_messages())


    def test_packed_content_stays_in_its_temporary_file(self):
        path = "Data/big.bin"
        digest, _ = self.entries[path]
        rc, out = self.download(path, options=["--packed"])
        self.assertEqual((rc, self.result(out, path)), (0, "ok"))
        self.assertEqual(self.game.read("KVRes_%s.kvdl" % digest[:16]), self.files[path])
        self.assertFalse(os.path.exists(self.game.file(path)))


class LyingServer(ServerCase):
    def test_server_that_ignores_the_range_restarts_in_the_same_call(self):
        path = "Data/big.bin"
        self.game.write(path + ".kvdl", self.files[path][:300000])
        self.server.configure(ignore_range=True)
        rc, out = self.download(path)
        self.assertEqual((rc, self.result(out, path)), (0, "ok"))
        self.assert_placed(path)
        self.assertIn("Data/big.bin: server ignored Range, restarting from 0", self.game.log_messages())
        self.assertIn("progress Data/big.bin last 1000000 drops 1", out)
        self.assertEqual(len(self.blob_requests()), 1)

    def test_answers_that_fail_and_what_they_leave(self):
        path = "Data/big.bin"
        prefix = 400000
        # (faults, temp bytes before, error, temp bytes after (None: no file))
        cases = [
            ({"range_shift": 1}, prefix, "unexpected Content-Range 'bytes 400001-999999/1000000'", 0),
            ({"content_range": "octets 400000-999999/1000000"}, prefix,
             "unexpected Content-Range 'octets 400000-999999/1000000'", 0),
            ({"length_delta": -1}, 0, "Content-Length 999999 does not match (have 0, size 1000000)", 0),
            ({"length_delta": 5}, prefix, "Content-Length 600005 does not match (have 400000, size 1000000)",
             prefix),
            ({"no_length": True, "extra_bytes": 1}, 0, "server sent more data than the manifest size", 0),
            ({"no_length": True, "extra_bytes": 1}, prefix, "server sent more data than the manifest size", 0),
            ({"busy_count": 1}, prefix, "HTTP 503", prefix),
            ({"busy_seconds": 60}, 0, "HTTP 503", 0),
            ({"missing": [self.entries[path][0]]}, prefix, "HTTP 404", prefix),
            ({"answers": {"/blob/" + self.entries[path][0]: [302, {"Location": "/x"}, ""]}}, 0, "HTTP 302", 0),
        ]
        for faults, before, error, after in cases:
            with self.subTest(faults=faults, before=before):
                self.clean(path)
                self.server.reset()
                self.server.configure(**faults)
                self.game.write(path + ".kvdl", self.files[path][:before])
                rc, out = self.download(path)
                self.assertEqual((rc, self.result(out, path)), (1, error))
                self.assertEqual(self.temp_size(path), after)
                self.assertFalse(os.path.exists(self.game.file(path)))
                # Once the server behaves, the next attempt completes the file.
                self.server.reset()
                rc, out = self.download(path)
                self.assertEqual(rc, 0, out)
                self.assert_placed(path)

    def test_unsatisfiable_range_empties_the_temporary_file(self):
        # The server's copy is shorter than the manifest says, so the resume point lies
        # beyond its end.
        path = "Data/big.bin"
        digest, _ = self.entries[path]
        with open(os.path.join(self.release, "blob", digest), "wb") as f:
            f.write(self.files[path][:300000])
        self.game.write(path + ".kvdl", self.files[path][:400000])
        rc, out = self.download(path)
        self.assertEqual((rc, self.result(out, path)), (1, "HTTP 416"))
        self.assertEqual(self.temp_size(path), 0)
        self.assertEqual(self.blob_requests()[0]["status"], 416)

    def test_wrong_content_never_reaches_the_final_path(self):
        path = "Data/big.bin"
        digest, size = self.entries[path]
        wrong = bytearray(self.files[path])
        wrong[500000] ^= 1
        with open(os.path.join(self.release, "blob", digest), "wb") as f:
            f.write(bytes(wrong))
        for before in (0, 250000):
            with self.subTest(before=before):
                self.clean(path)
                self.game.write(path + ".kvdl", self.files[path][:before])
                rc, out = self.download(path)
                self.assertEqual((rc, self.result(out, path)), (1, "sha256 mismatch"))
                self.assertFalse(os.path.exists(self.temp(path)))
                self.assertFalse(os.path.exists(self.game.file(path)))

    def test_stall_hits_the_receive_timeout(self):
        path = "Data/big.bin"
        self.server.configure(stall_at=500000, stall_seconds=90)
        rc, out = self.download(path, timeout=80)
        self.assertEqual(rc, 1)
        error = self.result(out, path)
        self.assertTrue(error.startswith("read: "), error)
        self.assertRegex(error[len("read: "):], TIMEOUT_TEXT)
        kept = self.temp_size(path)
        self.assertLessEqual(kept, 500000)
        with open(self.temp(path), "rb") as f:
            self.assertEqual(f.read(), self.files[path][:kept])


class KeptConnections(ServerCase):
    def test_one_connection_for_several_files_without_connection_close(self):
        rc, out = self.download("a.txt", "Sub/b.txt", "Data/big.bin", options=["--keepalive"])
        self.assertEqual(rc, 0, out)
        for path in ("a.txt", "Sub/b.txt", "Data/big.bin"):
            self.assert_placed(path)
        blobs = self.blob_requests()
        self.assertEqual(len({r["connection"] for r in blobs}), 1, blobs)
        self.assertTrue(all(header(r, "Connection") != "close" for r in blobs), blobs)
        self.assertIn("connections 1", out)

    def test_request_dropped_on_a_reused_connection_is_sent_again(self):
        self.server.configure(drop_reused=1)
        rc, out = self.download("a.txt", "Sub/b.txt", options=["--keepalive"])
        self.assertEqual(rc, 0, out)
        self.assert_placed("a.txt")
        self.assert_placed("Sub/b.txt")
        resend = [m for m in self.game.log_messages()
                  if m.startswith("Sub/b.txt: the kept connection was closed (")]
        self.assertEqual(len(resend), 1, self.game.log_messages())
        self.assertTrue(resend[0].endswith("), sending the request again"), resend)
        blobs = self.blob_requests()
        self.assertEqual([r["status"] for r in blobs], [200, "dropped", 200])
        self.assertEqual(blobs[0]["connection"], blobs[1]["connection"])
        self.assertNotEqual(blobs[1]["connection"], blobs[2]["connection"])
        self.assertIn("connections 2", out)

    def test_no_resend_when_the_connection_was_new(self):
        self.server.configure(drop_any=1)
        rc, out = self.download("a.txt", options=["--keepalive"])
        self.assertEqual(rc, 1)
        self.assertTrue(self.result(out, "a.txt").startswith("request: "), out)
        self.assertFalse(self.log_has("the kept connection was closed"), self.game.log_messages())
        self.assertEqual(len(self.blob_requests()), 1)

    def test_connection_closed_while_idle(self):
        # The client may notice the close before sending, or find out by the failed send
        # and send again: either way the file arrives over a new connection.
        self.server.configure(idle_close=0.3)
        rc, out = self.download("a.txt", "Sub/b.txt", options=["--keepalive", "--pause-ms", "1000"])
        self.assertEqual(rc, 0, out)
        self.assert_placed("Sub/b.txt")
        blobs = [r for r in self.blob_requests() if r["status"] == 200]
        self.assertNotEqual(blobs[0]["connection"], blobs[-1]["connection"])
        self.assertIn("connections 2", out)


class Servers(ServerCase):
    def test_manifest_fetch(self):
        limit = 67108864
        # (manifest bytes or None to keep the release's, faults, exit code, expected line)
        cases = [
            (b"x" * limit, {}, 0, "status 200 size %d" % limit),
            (b"x" * (limit + 1), {}, 1, "status 200 error: response too large"),
            (b"y" * 5000, {"no_length": True}, 0, "status 200 size 5000"),
            (b"y" * 5000, {"length_delta": 7}, 1, "status 200 error: connection closed early (5000 of 5007 bytes)"),
            (None, {"answers": {"/manifest": [404, {}, "gone"]}}, 0, "status 404 size 4"),
            (None, {"answers": {"/manifest": [503, {}, ""]}}, 0, "status 503 size 0"),
            (None, {"answers": {"/manifest": [200, {"Content-Length": "12abc"}, "hello"]}}, 0,
             "status 200 size 5"),
        ]
        with open(os.path.join(self.release, "manifest"), "rb") as f:
            original = f.read()
        for data, faults, code, line in cases:
            with self.subTest(size=None if data is None else len(data), faults=faults):
                with open(os.path.join(self.release, "manifest"), "wb") as f:
                    f.write(original if data is None else data)
                self.server.reset()
                self.server.configure(**faults)
                rc, out = self.kvfetch("manifest")
                self.assertEqual(rc, code, out)
                self.assertTrue(out and out[0].startswith(line), (line, out))
                if data is not None and code == 0:
                    self.assertIn("sha256 " + sha256_hex(data), out[0])
        last = self.server.requests("/manifest")[-1]
        self.assertEqual(header(last, "Connection"), "close")
        self.assertEqual(header(last, "User-Agent"), "KVLauncher/1.0")

    def test_redirect_reaches_the_caller(self):
        self.server.configure(answers={"/manifest": [302, {"Location": "/elsewhere"}, ""]})
        rc, out = self.kvfetch("get", "/manifest")
        self.assertEqual(rc, 0, out)
        self.assertIn("status 302", out)
        self.assertIn("location /elsewhere", out)
        self.assertEqual([r["path"] for r in self.server.requests()], ["/manifest"])

    def test_transport_failures(self):
        port = free_port()  # a port that was free a moment ago refuses
        # (host, port, verb, expected line)
        cases = [
            ("127.0.0.1", port, "manifest", "status 0 error: 12029 (cannot connect)"),
            (kvharness_shield_address(), self.server.port, "manifest", "status 0 error: 1225"),
            ("127.0.0.1", port, "probe", "silent"),
            ("127.0.0.1", self.server.port, "probe", "answers"),
            (kvharness_shield_address(), self.server.port, "probe", "silent"),
        ]
        for host, p, verb, line in cases:
            with self.subTest(host=host, verb=verb):
                rc, out = self.kvfetch(verb, host=host, port=p)
                self.assertTrue(out and out[0].startswith(line), (line, out))
        self.assertEqual([r["method"] for r in self.server.requests()], ["HEAD"])

    def test_shield_address_fails_while_the_shield_is_not_running(self):
        rc, out = self.download("a.txt", host=kvharness_shield_address())
        self.assertEqual(rc, 1)
        self.assertTrue(self.result(out, "a.txt").startswith("request: 1225"), out)
        self.assertEqual(self.server.requests(), [])

    def test_receive_timeout_covers_the_wait_for_headers(self):
        self.server.configure(stall_headers=True, stall_seconds=30)
        rc, out = self.kvfetch("get", "/manifest", "--receive-ms", "1500")
        self.assertEqual(rc, 1)
        self.assertTrue(out[0].startswith("error: "), out)
        self.assertRegex(out[0][len("error: "):], TIMEOUT_TEXT)

    def test_download_server_second_name(self):
        # Nothing listens on 127.0.0.3 at the server's port; the second name answers.
        rc, out = self.download("a.txt", host="127.0.0.3", options=["--dl2", "127.0.0.1"])
        self.assertEqual(rc, 0, out)
        self.assert_placed("a.txt")
        self.assertIn("download server: 127.0.0.3:%d does not answer, its second name 127.0.0.1 is used (p794b)"
                      % self.server.port, self.game.log_messages())
        self.assertEqual([r["method"] for r in self.server.requests()], ["HEAD", "GET"])


class FaultServerProcess(unittest.TestCase):
    """The fault server as a process of its own, as other tests may run it."""

    def start(self, *args):
        release = tempfile.mkdtemp(prefix="kvrel-")
        self.addCleanup(shutil.rmtree, release, True)
        build_release(release, {"a.txt": b"hello"})
        proc = subprocess.Popen([sys.executable, os.path.join(kvharness.SOURCE_DIR, "tools", "fault_server.py"),
                                 release, *args], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop, proc)
        line = proc.stdout.readline().decode().split()
        self.assertEqual(line[0], "port", line)
        return proc, int(line[1])

    def stop(self, proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()

    def call(self, port, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            conn.request(method, path, body=body)
            answer = conn.getresponse()
            return answer.status, answer.read()
        finally:
            conn.close()

    def test_configured_and_stopped_over_its_control_endpoint(self):
        proc, port = self.start("--config", json.dumps({"busy_count": 1}))
        self.assertEqual(self.call(port, "GET", "/blob/" + sha256_hex(b"hello"))[0], 503)
        self.assertEqual(self.call(port, "GET", "/blob/" + sha256_hex(b"hello")), (200, b"hello"))
        self.assertEqual(self.call(port, "POST", "/_control/config", json.dumps({"missing": [sha256_hex(b"hello")]}))[0],
                         200)
        self.assertEqual(self.call(port, "GET", "/blob/" + sha256_hex(b"hello"))[0], 404)
        self.assertEqual(self.call(port, "POST", "/_control/config", json.dumps({"no_such_fault": 1}))[0], 400)
        status, data = self.call(port, "GET", "/_control/requests")
        self.assertEqual([r["status"] for r in json.loads(data)], [503, 200, 404])
        self.call(port, "POST", "/_control/stop")
        self.assertEqual(proc.wait(timeout=10), 0)

    def test_stops_when_idle(self):
        proc, port = self.start("--idle-exit", "1")
        self.assertEqual(proc.wait(timeout=15), 0)


def kvharness_shield_address():
    """The shield's relay address the launcher was built with."""
    path = os.path.join(kvharness.BUILD_DIR, "generated", "kv_config.h")
    with open(path, encoding="utf-8") as f:
        m = re.search(r'#define KV_SHIELD_LOCAL_ADDRESS "([^"]*)"', f.read())
    return m.group(1)


if __name__ == "__main__":
    unittest.main()
