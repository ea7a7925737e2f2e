"""A web news API over real HTTPS for the tests and the demo, with its own test CA.

TestCA(folder) makes a CA and a certificate for "localhost" signed by it (openssl).
PrefixTrust(ca, wine_run) adds the CA to the wine prefix's own root store and removes it
again; CAs of test runs that died are swept first. The machine's store is left alone.
NewsServer(ca) serves on localhost and a free port, in a thread:
    server.body, server.etag   the answer to GET (200), 304 when If-None-Match matches
    server.mode                "ok", "500", "stall" (no answer until stopped), "redirect"
                               (302 to plain HTTP), "trickle" (the headers a byte every
                               server.trickle_gap seconds, never finished, until stopped)
    server.requests            one record per request: path, query, headers (lower-case names)
"""
import atexit
import hashlib
import http.server
import json
import os
import shutil
import ssl
import struct
import subprocess
import tempfile
import threading
import urllib.parse


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class TestCA:
    """A CA limited to the name localhost, and a server certificate it signed."""

    def __init__(self, name="KVLauncher news test CA"):
        self.folder = tempfile.mkdtemp(prefix="kvca-")
        f = lambda n: os.path.join(self.folder, n)  # noqa: E731
        self.ca_cert, self.ca_key = f("ca.crt"), f("ca.key")
        self.cert, self.key = f("server.crt"), f("server.key")
        # The name constraint keeps the CA from vouching for any other host while trusted.
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                 "-keyout", self.ca_key, "-out", self.ca_cert,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                 "-addext", "nameConstraints=critical,permitted;DNS:localhost")
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                 "-keyout", self.key, "-out", f("server.csr"))
        with open(f("server.ext"), "w") as ext:
            ext.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n"
                      "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n")
        _openssl("x509", "-req", "-in", f("server.csr"), "-CA", self.ca_cert, "-CAkey", self.ca_key,
                 "-CAcreateserial", "-days", "2", "-extfile", f("server.ext"), "-out", self.cert)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


class PrefixTrust:
    """The CA in the wine prefix's own root store (the registry, which wine's certificate
    checks honour) for as long as this object holds it; the machine's store is never
    touched. Each process adds and removes only its own CA, recorded in a folder of the
    prefix, so CAs of runs that were killed are swept by the next one."""

    ROOT_KEY = r"HKLM\Software\Microsoft\SystemCertificates\Root\Certificates"

    def __init__(self, ca, wine_run, env=None):
        self.ca = ca
        self.wine_run = wine_run
        self.env = env
        environment = env or os.environ
        prefix = environment.get("WINEPREFIX") or environment.get("KV_WINEPREFIX")
        if not prefix:
            raise RuntimeError("no wine prefix (WINEPREFIX or KV_WINEPREFIX) for the test CA")
        self.records = os.path.join(prefix, "kvlauncher-test-cas")
        self.record = os.path.join(self.records, "%d" % os.getpid())
        with open(ca.ca_cert) as f:
            der = ssl.PEM_cert_to_DER_cert(f.read())
        self.thumbprint = hashlib.sha1(der).hexdigest().upper()
        # A serialized certificate: property 32 (the encoded certificate), then its bytes.
        self.blob = struct.pack("<III", 32, 1, len(der)) + der

    def _reg(self, *args, check=True):
        subprocess.run([self.wine_run, "reg", *args], env=self.env, check=check,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def add(self):
        os.makedirs(self.records, exist_ok=True)
        for name in os.listdir(self.records):
            if name.isdigit() and not _pid_alive(int(name)):
                with open(os.path.join(self.records, name)) as f:
                    for thumbprint in f.read().split():
                        self._reg("delete", self.ROOT_KEY + "\\" + thumbprint, "/f", check=False)
                os.unlink(os.path.join(self.records, name))
        with open(self.record, "a") as f:
            f.write(self.thumbprint + "\n")
        self._reg("add", self.ROOT_KEY + "\\" + self.thumbprint, "/v", "Blob", "/t", "REG_BINARY",
                  "/d", self.blob.hex(), "/f")
        return self

    def remove(self):
        self._reg("delete", self.ROOT_KEY + "\\" + self.thumbprint, "/f", check=False)
        try:
            with open(self.record) as f:
                left = [t for t in f.read().split() if t != self.thumbprint]
        except FileNotFoundError:
            return
        if left:
            with open(self.record, "w") as f:
                f.write("".join(t + "\n" for t in left))
        else:
            os.unlink(self.record)


class TrustedTestCA:
    """A test CA made and trusted in the prefix for a test module: start() in setUpModule,
    stop() in tearDownModule; stop() also runs at exit, so a run cut short leaves no trust
    behind. Both are safe to call twice."""

    def __init__(self, wine_run, env=None):
        self.wine_run = wine_run
        self.env = env
        self.ca = None
        self.trust = None

    def start(self):
        self.ca = TestCA()
        self.trust = PrefixTrust(self.ca, self.wine_run, self.env)
        atexit.register(self.stop)
        self.trust.add()
        return self

    def stop(self):
        if self.trust:
            self.trust.remove()
            self.trust = None
        if self.ca:
            self.ca.remove()
            self.ca = None


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server.owner
        parts = urllib.parse.urlsplit(self.path)
        with server.lock:
            server.requests.append({"path": parts.path, "query": parts.query,
                                    "headers": {k.lower(): v for k, v in self.headers.items()}})
            mode, body, etag = server.mode, server.body, server.etag
        if mode == "stall":
            server.stopping.wait(60)
            return
        if mode == "trickle":
            return self._trickle(server)
        if mode == "500":
            return self._send(500, b"server trouble")
        if mode == "redirect":
            return self._send(302, b"", {"Location": "http://localhost:%d/plain" % server.port})
        if etag and self.headers.get("If-None-Match") == etag:
            return self._send(304, None, {"ETag": etag})
        self._send(200, body, {"ETag": etag, "Content-Type": "application/json"} if etag else
                   {"Content-Type": "application/json"})

    def _trickle(self, server):
        # Each byte restarts the client's receive time-out; the headers never end.
        head = b"HTTP/1.1 200 OK\r\nX-Slow: " + b"x" * 4096
        for byte in head:
            if server.stopping.wait(server.trickle_gap):
                return
            try:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
            except OSError:
                with server.lock:
                    server.trickle_cut += 1
                return

    def _send(self, status, body, headers=None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if body is not None:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)


class NewsServer:
    def __init__(self, ca):
        self.ca = ca
        self.lock = threading.Lock()
        self.requests = []
        self.mode = "ok"
        self.body = b""
        self.etag = ""
        self.trickle_gap = 2.0
        self.trickle_cut = 0  # trickled answers the client hung up on
        self.stopping = threading.Event()
        self.httpd = None
        self.thread = None
        self.port = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(self.ca.cert, self.ca.key)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.httpd.daemon_threads = True
        self.httpd.owner = self
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True,
                                                do_handshake_on_connect=False)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.stopping.set()
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.thread.join(10)
            self.httpd = None

    def url(self, path="/api/v1/launcher"):
        return "https://localhost:%d%s" % (self.port, path)

    def answer(self, items, etag, more_url="", website_url=""):
        """A JSON answer with these items (dicts of tag, title, url, date)."""
        data = {"items": items}
        if more_url:
            data["more_url"] = more_url
        if website_url:
            data["website_url"] = website_url
        with self.lock:
            self.body = json.dumps({"ok": True, "data": data}, ensure_ascii=False).encode("utf-8")
            self.etag = etag
            self.mode = "ok"
        return self.body

    def taken_requests(self):
        with self.lock:
            out, self.requests = self.requests, []
        return out


if __name__ == "__main__":
    # A demo server with a trusted test CA until Enter is pressed.
    ca = TestCA()
    trust = PrefixTrust(ca, os.path.join(os.path.dirname(__file__), "..", "cmake", "wine-run")).add()
    try:
        with NewsServer(ca) as s:
            s.answer([{"tag": "News", "title": "Hello from the test server", "url": "https://localhost/a",
                       "date": "2026-12-20"}], '"demo-1"')
            print(s.url(), flush=True)
            input()
    finally:
        trust.remove()
        ca.remove()
