"""The game shield end to end: the shield driver (kvshield.exe, the launcher's own shield
code with the library and key as resources) under wine, the stand-in shield library relaying
to servers on 127.0.0.1. The shield starts once per process, so each case is its own run."""
import hashlib
import http.server
import os
import re
import shutil
import socketserver
import subprocess
import tempfile
import threading
import unittest

from kvharness import BIN_DIR, BUILD_DIR, run_windows, start_windows, windows_path

KVSHIELD = os.path.join(BIN_DIR, "kvshield.exe")
LIBRARY = os.path.join(BUILD_DIR, "shield", "radirERO32.dll")
HTTP_PORT_ASKED = 14700  # the server ports the launcher asks about
ECHO_PORT_ASKED = 14701


def shield_key():
    path = ""
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("KV_SHIELD_KEY_FILE:"):
                path = line.split("=", 1)[1].strip()
    if not path:
        path = os.path.join(BUILD_DIR, "generated", "shield-test.key")
    with open(path, "rb") as f:
        return f.read()


def pattern(length):
    """The bytes kvshield sends for "echo": xorshift32 from a fixed seed."""
    out = bytearray(length)
    x = 2463534242
    for i in range(length):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x & 0xFF
    return bytes(out)


BLOB = pattern(1 << 20)[::-1]
SMALL = b"small body\r\n"


class Upstream:
    """An HTTP server and an echo server (replies with everything it got once the client
    half-closes) on 127.0.0.1, free ports, stopped on close."""

    def __init__(self):
        files = {"/blob": BLOB, "/small": SMALL}

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def do_GET(self):
                body = files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Echo(socketserver.BaseRequestHandler):
            def handle(self):
                data = bytearray()
                while True:
                    chunk = self.request.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                self.request.sendall(bytes(data))

        class HttpServer(http.server.ThreadingHTTPServer):
            daemon_threads = True
            request_queue_size = 64  # every parallel connection is accepted at once

        class EchoServer(socketserver.ThreadingTCPServer):
            daemon_threads = True
            request_queue_size = 64

        self.http = HttpServer(("127.0.0.1", 0), Handler)
        self.echo = EchoServer(("127.0.0.1", 0), Echo)
        self.threads = [threading.Thread(target=s.serve_forever, daemon=True)
                        for s in (self.http, self.echo)]
        for t in self.threads:
            t.start()

    def upstream_setting(self):
        return "127.0.0.1,%d=127.0.0.1:%d,%d=%d" % (
            HTTP_PORT_ASKED, self.http.server_address[1], ECHO_PORT_ASKED, self.echo.server_address[1])

    def close(self):
        for s in (self.http, self.echo):
            s.shutdown()
            s.server_close()
        for t in self.threads:
            t.join(timeout=10)


class Game:
    """A game folder for one kvshield run; removed at the end."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kvshield-")
        self.path = os.path.join(self.root, "game")
        os.makedirs(self.path)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    @property
    def library(self):
        return os.path.join(self.path, "shield", "radirERO32.dll")

    def configure(self, test="", folder=None, trace=True):
        """radirERO32.ini beside where the library will be written."""
        folder = folder or os.path.join(self.path, "shield")
        os.makedirs(folder, exist_ok=True)
        lines = ["[Test]"]
        if trace:
            lines.append("Trace=trace.txt")
        lines += [l.strip() for l in test.strip().splitlines() if l.strip()]
        with open(os.path.join(folder, "radirERO32.ini"), "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")
        return folder

    def trace(self, folder=None):
        try:
            with open(os.path.join(folder or os.path.join(self.path, "shield"), "trace.txt"),
                      encoding="ascii") as f:
                return [l.rstrip("\r\n") for l in f]
        except OSError:  # no trace, or a file where the folder would be
            return []

    def log_bytes(self):
        try:
            with open(os.path.join(self.path, "Log", "KVLauncher.log"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def shield_lines(self):
        out = []
        for raw in self.log_bytes().decode("utf-8", "replace").split("\r\n"):
            m = re.match(r"^\S+ \S+ \[\d+\] (shield \(p791\): .*)$", raw.lstrip("\ufeff"))
            if m:
                out.append(m.group(1))
        return out


class ShieldTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.key = shield_key()
        with open(LIBRARY, "rb") as f:
            cls.library_bytes = f.read()
        cls.upstream = Upstream()

    @classmethod
    def tearDownClass(cls):
        cls.upstream.close()

    def setUp(self):
        self.game = Game()
        self.addCleanup(self.game.close)

    def drive(self, *steps, env=None, exe=KVSHIELD):
        """Runs kvshield on the game folder; returns its output lines. The key must never
        show in the log, the output or the stand-in's trace."""
        run_env = {"KV_SHIELD_UPSTREAM": self.upstream.upstream_setting()}
        run_env.update(env or {})
        done = run_windows(exe, windows_path(self.game.path), *steps, env=run_env,
                           timeout=120, cwd=self.game.root)
        out = done.stdout.decode("utf-8", "replace")
        self.assertEqual(0, done.returncode, out + done.stderr.decode("utf-8", "replace"))
        key = self.key.strip()
        for where, data in (("log", self.game.log_bytes()), ("output", done.stdout)):
            self.assertNotIn(key, data, where)
            self.assertNotIn(key[:32], data, where)
            self.assertNotIn(key[-32:], data, where)
        for line in self.game.trace():
            self.assertNotIn(key[:32].decode(), line)
        return out.splitlines()

    def port_answers(self, lines, port=HTTP_PORT_ASKED):
        return [int(l.split(" -> ")[1]) for l in lines if l.startswith("port %d -> " % port)]

    def assert_relay_port(self, answer):
        self.assertTrue(1 <= answer <= 65535 and answer != HTTP_PORT_ASKED, answer)

    def test_relays_many_parallel_connections_with_exact_bytes_and_half_close(self):
        self.game.configure()
        lines = self.drive("start", "get", "30", str(HTTP_PORT_ASKED), "/blob",
                           "get", "4", str(HTTP_PORT_ASKED), "/small",
                           "echo", str(ECHO_PORT_ASKED), "300000", "stop")
        blob = "HTTP/1.0 200 OK | %d %s" % (len(BLOB), hashlib.sha256(BLOB).hexdigest())
        small = "HTTP/1.0 200 OK | %d %s" % (len(SMALL), hashlib.sha256(SMALL).hexdigest())
        gets = sorted(l for l in lines if l.startswith("get "))
        self.assertEqual(34, len(gets), lines)
        self.assertEqual(30, sum(1 for l in gets if l.endswith(blob)), gets)
        self.assertEqual(4, sum(1 for l in gets if l.endswith(small)), gets)
        echoed = pattern(300000)
        self.assertIn("echo %d %s" % (len(echoed), hashlib.sha256(echoed).hexdigest()), lines)

        self.assertEqual(["shield (p791): clinkStart returned 150, run state 150",
                          "shield (p791): clinkStop returned 0 before the game starts"],
                         [re.sub(r", \d+ ms$", "", l) for l in self.game.shield_lines()])
        self.assertRegex(self.game.shield_lines()[0], r", \d+ ms$")
        trace = self.game.trace()
        calls = [l for l in trace if not l.startswith("dunGetCurrentTCPPort")]
        self.assertEqual(["dunSetAutoChangePort 1", "setPortConflictAlert 0",
                          "clinkStart key %d bytes, base64 text" % len(self.key.strip()),
                          "clinkStart -> 150", "dunGetRunState -> 150", "clinkStop -> 0"], calls)
        asked = [l for l in trace if l.startswith("dunGetCurrentTCPPort")]
        self.assertEqual(35, len(asked))
        self.assertTrue(all(l.startswith("dunGetCurrentTCPPort 127.0.0.2 1470") for l in asked), asked)
        with open(self.game.library, "rb") as f:
            self.assertEqual(self.library_bytes, f.read())

    def test_callers_arriving_during_the_start_wait_for_it(self):
        self.game.configure("StartDelayMs=1500")
        lines = self.drive("ports", "24", str(HTTP_PORT_ASKED), "20000")
        answers = self.port_answers(lines)
        self.assertEqual(24, len(answers), lines)
        self.assertEqual(1, len(set(answers)), answers)
        self.assert_relay_port(answers[0])
        self.assertEqual(1, sum(1 for l in self.game.trace() if l == "clinkStart -> 150"))

    def test_a_port_question_gives_up_after_its_wait_while_the_start_goes_on(self):
        self.game.configure("StartDelayMs=3000")
        lines = self.drive("port", str(HTTP_PORT_ASKED), "200", "port", str(HTTP_PORT_ASKED), "20000")
        answers = self.port_answers(lines)
        self.assertEqual(0, answers[0])
        self.assert_relay_port(answers[1])

    def test_the_library_is_written_once_reused_when_identical_and_replaced_when_not(self):
        self.game.configure()
        ask = ("port", str(HTTP_PORT_ASKED), "20000")
        self.assert_relay_port(self.port_answers(self.drive(*ask))[0])
        first = os.stat(self.game.library)
        self.assert_relay_port(self.port_answers(self.drive(*ask))[0])
        again = os.stat(self.game.library)
        self.assertEqual((first.st_ino, first.st_mtime_ns), (again.st_ino, again.st_mtime_ns),
                         "identical bytes are loaded without rewriting")
        for name, wrong in (("other size", b"MZ not the library"),
                            ("same size", bytes(len(self.library_bytes)))):
            with open(self.game.library, "wb") as f:
                f.write(wrong)
            before = os.stat(self.game.library).st_ino
            self.assert_relay_port(self.port_answers(self.drive(*ask))[0])
            with open(self.game.library, "rb") as f:
                self.assertEqual(self.library_bytes, f.read(), name)
            self.assertNotEqual(before, os.stat(self.game.library).st_ino,
                                name + ": moved into place from the temporary file")
            self.assertFalse(os.path.exists(self.game.library + ".kvtmp"), name)

    def test_a_second_process_loads_the_file_the_first_one_has_loaded(self):
        self.game.configure()
        first = start_windows(KVSHIELD, windows_path(self.game.path), "port", str(HTTP_PORT_ASKED),
                              "20000", "wait-stdin", stdin=subprocess.PIPE,
                              env={"KV_SHIELD_UPSTREAM": self.upstream.upstream_setting()})
        try:
            self.assert_relay_port(int(first.stdout.readline().split(b" -> ")[1]))
            loaded = os.stat(self.game.library)
            lines = self.drive("get", "2", str(HTTP_PORT_ASKED), "/small")
            self.assertEqual(2, sum(1 for l in lines if "200 OK" in l), lines)
            again = os.stat(self.game.library)
            self.assertEqual((loaded.st_ino, loaded.st_mtime_ns), (again.st_ino, again.st_mtime_ns))
        finally:
            first.stdin.close()
            first.wait(timeout=30)
            first.stdout.close()

    def test_the_checked_file_cannot_be_swapped_while_it_is_loaded(self):
        self.game.configure("ProbeLoad=1")
        self.assert_relay_port(self.port_answers(self.drive("port", str(HTTP_PORT_ASKED), "20000"))[0])
        # 32: sharing violation, for writing and for deleting (or renaming) alike.
        self.assertEqual("load write-open 32 delete-open 32", self.game.trace()[0])

    def fallback_root(self):
        root = os.path.join(self.game.root, "local")
        os.makedirs(root, exist_ok=True)
        return root

    def test_falls_back_to_the_local_application_data_folder(self):
        local = self.fallback_root()
        fallback = os.path.join(local, "OrvaneFerrow", "shield")
        env_step = ("env", "LOCALAPPDATA", windows_path(local))
        ask = ("port", str(HTTP_PORT_ASKED), "20000")

        with self.subTest("a file where the shield folder should be"):
            with open(os.path.join(self.game.path, "shield"), "wb") as f:
                f.write(b"in the way")
            self.game.configure(folder=fallback)
            self.assert_relay_port(self.port_answers(self.drive(*env_step, *ask))[0])
            with open(os.path.join(fallback, "radirERO32.dll"), "rb") as f:
                self.assertEqual(self.library_bytes, f.read())
            self.assertIn("clinkStart -> 150", self.game.trace(fallback))
            os.remove(os.path.join(self.game.path, "shield"))
            shutil.rmtree(fallback)

        with self.subTest("a different library held open by another process"):
            self.game.configure(folder=fallback)
            os.makedirs(os.path.dirname(self.game.library), exist_ok=True)
            with open(self.game.library, "wb") as f:
                f.write(b"old library")
            holder = start_windows(KVSHIELD, "hold", windows_path(self.game.library),
                                   stdin=subprocess.PIPE)
            try:
                self.assertEqual(b"held", holder.stdout.readline().strip())
                self.assert_relay_port(self.port_answers(self.drive(*env_step, *ask))[0])
            finally:
                holder.stdin.close()
                holder.wait(timeout=30)
                holder.stdout.close()
            with open(self.game.library, "rb") as f:
                self.assertEqual(b"old library", f.read())
            self.assertFalse(os.path.exists(self.game.library + ".kvtmp"))
            with open(os.path.join(fallback, "radirERO32.dll"), "rb") as f:
                self.assertEqual(self.library_bytes, f.read())

    def test_when_no_folder_can_be_written_every_request_is_refused(self):
        local = self.fallback_root()
        with open(os.path.join(local, "OrvaneFerrow"), "wb") as f:
            f.write(b"a file where the folder should be")
        cases = (("fallback not writable", windows_path(local)),
                 ("variable too long", "C:\\" + "x" * 300),
                 ("variable missing", "-"))
        for name, value in cases:
            with self.subTest(name):
                game = Game()
                self.game, saved = game, self.game
                try:
                    with open(os.path.join(game.path, "shield"), "wb") as f:
                        f.write(b"in the way")
                    lines = self.drive("env", "LOCALAPPDATA", value, "get", "3",
                                       str(HTTP_PORT_ASKED), "/small",
                                       "port", str(HTTP_PORT_ASKED), "100", "stop")
                    shield = game.shield_lines()
                    self.assertEqual(1, len(shield), shield)
                    self.assertRegex(shield[0], r"^shield \(p791\): cannot write the SDK file: \d+")
                    self.assertEqual(3, sum(1 for l in lines if l.endswith("refused (port 0)")), lines)
                    self.assertEqual([0], self.port_answers(lines))
                finally:
                    self.game = saved
                    game.close()

    def test_running_when_either_the_start_or_the_run_state_says_so(self):
        cases = (("StartResult=7", "clinkStart returned 7, run state 150", True),
                 ("RunState=9", "clinkStart returned 150, run state 9", True),
                 ("StartResult=7\nRunState=9", "clinkStart returned 7, run state 9", False),
                 ("Refuse=1", "clinkStart returned -1, run state -1", False))
        for switches, line, running in cases:
            with self.subTest(switches):
                self.setUp()
                self.game.configure(switches)
                lines = self.drive("get", "2", str(HTTP_PORT_ASKED), "/small",
                                   "port", str(HTTP_PORT_ASKED), "20000")
                self.assertEqual("shield (p791): " + line,
                                 re.sub(r", \d+ ms$", "", self.game.shield_lines()[0]))
                answer = self.port_answers(lines)[0]
                gets = [l for l in lines if l.startswith("get ")]
                if running:
                    self.assert_relay_port(answer)
                    self.assertTrue(all("200 OK" in l for l in gets), gets)
                else:
                    self.assertEqual(0, answer)
                    self.assertTrue(all(l.endswith("refused (port 0)") for l in gets), gets)
                self.assertNotIn("shield (p791): running now", self.game.shield_lines())

    def test_a_late_start_is_taken_as_running_at_the_next_question(self):
        self.game.configure("LateMs=1500")
        lines = self.drive("port", str(HTTP_PORT_ASKED), "20000", "poll", str(HTTP_PORT_ASKED), "15000",
                           "get", "3", str(HTTP_PORT_ASKED), "/small")
        self.assertEqual([0], self.port_answers(lines))
        polled = [l for l in lines if l.startswith("poll ")]
        self.assert_relay_port(int(polled[0].split(" -> ")[1].split()[0]))
        self.assertEqual(3, sum(1 for l in lines if "200 OK" in l), lines)
        shield = [re.sub(r", \d+ ms$", "", l) for l in self.game.shield_lines()]
        self.assertEqual(["shield (p791): clinkStart returned 100, run state 100",
                          "shield (p791): running now"], shield)

    def test_a_port_answer_outside_1_to_65535_leaves_the_port_unchanged(self):
        for answer, expected in ((0, HTTP_PORT_ASKED), (65536, HTTP_PORT_ASKED),
                                 (70000, HTTP_PORT_ASKED), (-5, HTTP_PORT_ASKED),
                                 (1, 1), (65535, 65535)):
            with self.subTest(answer):
                self.setUp()
                self.game.configure("PortAnswer=%d" % answer)
                self.assertEqual([expected], self.port_answers(
                    self.drive("port", str(HTTP_PORT_ASKED), "20000")))

    def test_a_fault_inside_a_call_is_survived_and_read_as_minus_2(self):
        ok = "clinkStart returned 150, run state 150"
        cases = (
            ("clinkStart", ["clinkStart returned -2, run state 150",
                            "clinkStop returned 0 before the game starts"], True),
            ("dunGetRunState", ["clinkStart returned 150, run state -2",
                                "clinkStop returned 0 before the game starts"], True),
            ("clinkStart,dunGetRunState", ["clinkStart returned -2, run state -2",
                                           "clinkStop returned 0 before the game starts"], False),
            ("dunSetAutoChangePort,setPortConflictAlert",
             [ok, "clinkStop returned 0 before the game starts"], True),
            ("clinkStop", [ok, "clinkStop returned -2 before the game starts"], True),
            ("dunGetCurrentTCPPort", [ok, "clinkStop returned 0 before the game starts"], None),
        )
        for faults, log, running in cases:
            with self.subTest(faults):
                self.setUp()
                self.game.configure("Fault=" + faults)
                lines = self.drive("port", str(HTTP_PORT_ASKED), "20000", "stop")
                self.assertEqual("stopped", lines[-1], "the process goes on after the fault")
                self.assertEqual(["shield (p791): " + l for l in log],
                                 [re.sub(r", \d+ ms$", "", l) for l in self.game.shield_lines()])
                for name in faults.split(","):
                    self.assertIn(name + " faults", self.game.trace())
                answer = self.port_answers(lines)[0]
                if running is None:
                    self.assertEqual(HTTP_PORT_ASKED, answer, "-2 is no port")
                elif running:
                    self.assert_relay_port(answer)
                else:
                    self.assertEqual(0, answer)

    def test_stop_waits_for_a_start_in_progress_and_leaves_the_state(self):
        self.game.configure("StartDelayMs=1500")
        lines = self.drive("start", "stop", "port", str(HTTP_PORT_ASKED), "20000")
        shield = [re.sub(r", \d+ ms$", "", l) for l in self.game.shield_lines()]
        self.assertEqual(["shield (p791): clinkStart returned 150, run state 150",
                          "shield (p791): clinkStop returned 0 before the game starts"], shield)
        # Still running as far as the launcher knows: it asks the stopped relay, which
        # has no port any more.
        self.assertEqual([HTTP_PORT_ASKED], self.port_answers(lines))
        self.assertEqual("dunGetCurrentTCPPort 127.0.0.2 %d -> 0" % HTTP_PORT_ASKED,
                         self.game.trace()[-1])

    def test_a_worker_that_cannot_start_the_library_logs_one_line_and_refuses(self):
        cases = (("bare", r"the SDK or its key is missing from this exe$"),
                 ("notdll", r"cannot load Z:\\.*\\game\\shield\\radirERO32\.dll: \d+ \(.+\)$"),
                 ("noexports", r"the SDK file has no clinkStart$"))
        for variant, line in cases:
            with self.subTest(variant):
                self.setUp()
                self.game.configure()
                lines = self.drive("get", "3", str(HTTP_PORT_ASKED), "/small",
                                   "port", str(HTTP_PORT_ASKED), "20000", "stop",
                                   exe=os.path.join(BIN_DIR, "kvshield-%s.exe" % variant))
                shield = self.game.shield_lines()
                self.assertEqual(1, len(shield), shield)
                self.assertRegex(shield[0], r"^shield \(p791\): " + line)
                self.assertEqual(3, sum(1 for l in lines if l.endswith("refused (port 0)")), lines)
                self.assertEqual([0], self.port_answers(lines))
                self.assertEqual("stopped", lines[-1])

    def test_a_shield_never_started_logs_nothing_at_the_stop(self):
        self.game.configure()
        self.assertEqual(["stopped"], self.drive("stop"))
        self.assertEqual([], self.game.shield_lines())
        self.assertFalse(os.path.exists(self.game.library))


if __name__ == "__main__":
    unittest.main()
