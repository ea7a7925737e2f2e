"""Servers the end-to-end tests and the demo run on the loopback.

NginxServer(release_dir) serves a release written by tools/publish_release.py with Debian's
nginx and the configuration tools/nginx/kvpatch.conf.in: in the foreground, as the current
user, on 127.0.0.1 and a free port, with its pid file, logs and temporary folders in a
private folder that is removed when the server stops.

    with NginxServer(release) as server:
        urllib.request.urlopen(server.base_url + "/manifest")
        server.access_log_lines()
"""
import grp
import http.client
import os
import pwd
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time

SOURCE_DIR = os.environ.get("KV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
NGINX_TEMPLATE = os.path.join(SOURCE_DIR, "tools", "nginx", "kvpatch.conf.in")
NGINX = "/usr/sbin/nginx"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_answers(port, timeout=0.2, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=timeout):
            return True
    except OSError:
        return False


def nginx_quote(value):
    return value.replace("\\", "\\\\").replace('"', '\\"')


class NginxServer:
    """nginx serving release_dir; a context manager that always stops it."""

    def __init__(self, release_dir, start_timeout=15.0, base_path="/", tls=None, host="127.0.0.1"):
        """base_path: the folder the blobs are served under (a mirror's base path); tls:
        (certificate file, key file) to serve HTTPS instead of HTTP; host: the loopback
        address to listen on."""
        self.host = host
        self.release_dir = os.path.abspath(release_dir)
        self.base_path = base_path
        self.tls = tls
        self.start_timeout = start_timeout
        self.proc = None
        self.port = None
        self.base_url = None
        self.prefix = None
        self.access_log = None
        self.error_log = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        if not os.path.isdir(self.release_dir):
            raise RuntimeError("no release folder at " + self.release_dir)
        self.prefix = tempfile.mkdtemp(prefix="kvnginx-")
        try:
            # The free port can be taken by someone else before nginx binds it: try again.
            for _ in range(5):
                if self._start_once(free_port()):
                    return
            raise RuntimeError("nginx found no free port:\n" + self.error_text())
        except BaseException:
            self.stop()
            raise

    def _start_once(self, port):
        self.access_log = os.path.join(self.prefix, "access.log")
        self.error_log = os.path.join(self.prefix, "error.log")
        pid_file = os.path.join(self.prefix, "nginx.pid")
        for leftover in (self.error_log, pid_file):
            if os.path.exists(leftover):
                os.unlink(leftover)
        values = {
            "USER": pwd.getpwuid(os.getuid()).pw_name,
            "GROUP": grp.getgrgid(os.getgid()).gr_name,
            "PREFIX": self.prefix,
            "PID_FILE": pid_file,
            "ERROR_LOG": self.error_log,
            "ACCESS_LOG": self.access_log,
            "LISTEN": "%s:%d" % (self.host, port),
            "RELEASE_DIR": self.release_dir,
            "BASE": self.base_path,
        }
        with open(NGINX_TEMPLATE, encoding="utf-8") as f:
            text = f.read()
        if self.tls:
            text = text.replace("listen @LISTEN@;", 'listen @LISTEN@ ssl;\n        ssl_certificate "%s";\n'
                                '        ssl_certificate_key "%s";' % tuple(nginx_quote(f) for f in self.tls))
        for name, value in values.items():
            text = text.replace("@%s@" % name, nginx_quote(value))
        if "@" in "".join(line.split("#")[0] for line in text.splitlines()):
            raise RuntimeError("unfilled value in " + NGINX_TEMPLATE)
        conf = os.path.join(self.prefix, "nginx.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(text)

        # Its own session, so a hard stop can take the workers with the master.
        self.proc = subprocess.Popen(
            [NGINX, "-p", self.prefix + "/", "-e", self.error_log, "-c", conf, "-g", "daemon off;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        deadline = time.monotonic() + self.start_timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                self.proc = None
                if "Address already in use" in self.error_text():
                    return False
                raise RuntimeError("nginx did not start:\n" + self.error_text())
            # The pid file is written once the listening socket is bound, so an answer on
            # the port then comes from this nginx and not from whoever had the port before.
            if self._pid_file_is_ours(pid_file) and port_answers(port, host=self.host):
                self.port = port
                self.base_url = ("https://localhost:%d" % port) if self.tls else "http://%s:%d" % (self.host, port)
                return True
            time.sleep(0.02)
        raise RuntimeError("nginx did not answer on port %d within %.0f s:\n%s"
                           % (port, self.start_timeout, self.error_text()))

    def _pid_file_is_ours(self, pid_file):
        try:
            with open(pid_file) as f:
                return int(f.read().strip() or 0) == self.proc.pid
        except (OSError, ValueError):
            return False

    def stop(self):
        proc, self.proc = self.proc, None
        if proc is not None:
            if proc.poll() is None:
                proc.terminate()  # fast shutdown: the master stops its workers, then itself
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    # The master still lives, so its process group is still this nginx's.
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        if self.prefix:
            shutil.rmtree(self.prefix, ignore_errors=True)
            self.prefix = None

    def error_text(self):
        try:
            with open(self.error_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except (OSError, TypeError):
            return ""

    def access_log_lines(self, timeout=10.0):
        """The access log of every request answered so far, one string per request.

        nginx writes a request's line only after it has sent the response, so a client can
        hold the whole answer before its line is there. A marker request on a fresh
        connection, served by the one worker after the earlier ones, is waited for."""
        self._marks = getattr(self, "_marks", 0) + 1
        mark = "/kv-log-mark-%d-%d" % (os.getpid(), self._marks)
        if self.tls:  # only the marker: whose certificate it is does not matter here
            conn = http.client.HTTPSConnection(self.host, self.port, timeout=timeout,
                                               context=ssl._create_unverified_context())
        else:
            conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            conn.request("GET", mark, headers={"Connection": "close"})
            conn.getresponse().read()
        finally:
            conn.close()
        deadline = time.monotonic() + timeout
        while True:
            lines = self._read_access_log()
            if any('"GET %s HTTP/1.1"' % mark in line for line in lines):
                return [line for line in lines if "/kv-log-mark-" not in line]
            if time.monotonic() > deadline:
                raise AssertionError("nginx did not log the marker request:\n" + "\n".join(lines))
            time.sleep(0.02)

    def _read_access_log(self):
        try:
            with open(self.access_log, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []
