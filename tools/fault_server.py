#!/usr/bin/env python3
"""A patch server for tests that misbehaves on purpose.

Serves a release folder ("manifest", "blob/<digest>", "sig/<digest>", "chunks/<digest>")
over threaded HTTP/1.1 with keep-alive on 127.0.0.1, and can be told to: answer 503 for a
while (for every blob or chosen digests, or to chunk indexes), ignore Range, send a wrong
Content-Range or Content-Length, send too much, drop the connection at a given byte, stall
(any answer or blobs only), trickle one byte every few seconds, cap the bytes per second
of all its answers together as one link would or of each answer on its own, send wrong
bytes in every 206 answer, answer 404 for chosen digests, close idle
kept connections, or drop a request that arrives on a connection already used. Every
request is recorded with its headers and the connection it came on.

In a test (standard library only):

    with FaultServer(release_folder) as server:
        server.configure(drop_at=4096)
        ... server.port ... server.requests() ...

As a process: fault_server.py ROOT [--port N] [--config JSON] [--idle-exit SECONDS]
prints "port N" and serves until POST /_control/stop, its idle time-out, or the death of
its parent. Control while running: GET /_control/requests, POST /_control/config (a JSON
object of faults), POST /_control/busy?seconds=N, POST /_control/reset.
"""
import argparse
import hashlib
import http.server
import json
import os
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

DEFAULT_FAULTS = {
    "busy_until": 0.0,         # time.monotonic() before which every file answer is 503
    "busy_count": 0,           # that many further file answers are 503
    "busy_digests": [],        # when set, only these blobs are answered busy
    "ignore_range": False,     # answer range requests with 200 and the whole file
    "range_shift": 0,          # added to the first byte written in Content-Range
    "content_range": None,     # literal Content-Range text of a 206
    # The faults of the body apply to the manifest and the blobs alike.
    "length_delta": 0,         # added to the Content-Length written
    "no_length": False,        # no Content-Length; the connection closes after the body
    "extra_bytes": 0,          # bytes sent after the content
    "drop_at": None,           # offset in the file at which the connection is dropped
    "drop_count": 1,           # how many answers drop_at applies to
    "reset": False,            # drop with a TCP reset rather than a close
    "stall_at": None,          # offset in the file before which the answer stalls
    "stall_after": None,       # or: bytes of the answer's body after which it stalls
    "stall_headers": False,    # stall before the status line
    "stall_seconds": 120.0,
    "stall_count": 1,          # how many answers stall
    "trickle_at": None,        # offset in the file from which one byte goes every trickle_seconds
    "trickle_seconds": 5.0,
    "trickle_count": 1,        # how many answers trickle
    "trickle_paths": [],       # when set, instead: one answer for each of these paths trickles
    "stall_blobs": False,      # the stall faults apply to blob answers only
    "chunks_busy_count": 0,    # that many chunk index answers are 503
    "missing": [],             # digests answered with 404
    "sig_busy_count": 0,       # that many signature answers are 503
    "answers": {},             # path -> [status, {headers}, body text]
    "idle_close": None,        # seconds a kept connection may stay idle
    "drop_reused": 0,          # that many requests on a used connection get no answer
    "drop_any": 0,             # that many requests get no answer, wherever they come
    "no_keepalive": False,     # close the connection after every answer
    "server_rate": 0,          # bytes per second of all bodies together (a capped link), 0 for no cap
    "connection_rate": 0,      # bytes per second of each answer's body on its own, 0 for no cap
    "range_garble": False,     # 206 answers carry wrong bytes (whole-file answers stay right)
}


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def build_release(root, files, version=1, label="test", flags=None):
    """Writes root/manifest and root/blob/<digest> for {relative path: bytes}; returns
    [(digest, size, path)] in the manifest's order."""
    flags = flags or {}
    os.makedirs(os.path.join(root, "blob"), exist_ok=True)
    entries = []
    lines = ["KVPATCH 1", "version %d" % version, "label %s" % label]
    for path, data in files.items():
        digest = sha256_hex(data)
        with open(os.path.join(root, "blob", digest), "wb") as f:
            f.write(data)
        lines.append("file %s %d %s %s" % (digest, len(data), flags.get(path, "-"), path))
        entries.append((digest, len(data), path))
    lines.append("end")
    with open(os.path.join(root, "manifest"), "wb") as f:
        f.write(("\n".join(lines) + "\n").encode("ascii"))
    return entries


class _Dropped(Exception):
    pass


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "faultserver"
    sys_version = ""

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.conn_id = self.server.owner._new_connection(self.connection)
        self.seq = 0

    def finish(self):
        try:
            super().finish()
        finally:
            self.server.owner._end_connection(self.connection)

    def handle_one_request(self):
        self.connection.settimeout(self.server.owner.fault("idle_close") or 600)
        try:
            super().handle_one_request()
        except _Dropped:
            self.close_connection = True
        except (ConnectionError, socket.timeout, OSError):
            self.close_connection = True

    def do_GET(self):
        self._answer(body=True)

    def do_HEAD(self):
        self._answer(body=False)

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path)
        if not path.path.startswith("/_control/"):
            self._send_simple(405, b"")
            return
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        self.server.owner._control(self, path, data)

    # -- answers ------------------------------------------------------------------------

    def _answer(self, body):
        owner = self.server.owner
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/_control/"):
            owner._control(self, url, b"")
            return
        self.seq += 1
        record = owner._record(self)
        if (self.seq > 1 and owner._take("drop_reused")) or owner._take("drop_any"):
            record["status"] = "dropped"
            self._drop(False)
        if owner._take_stall_headers():
            owner._stop.wait(owner.fault("stall_seconds"))
        answers = owner.fault("answers")
        if url.path in answers:
            status, headers, text = answers[url.path]
            self._send_simple(status, text.encode("utf-8") if isinstance(text, str) else text,
                              headers, record, body)
            return
        if url.path == "/":
            self._send_simple(200, b"", {}, record, body)
            return
        if url.path in ("/manifest", "/upcoming"):
            self._send_file(os.path.join(owner.root, url.path[1:]), record, body, is_blob=False)
            return
        if url.path.startswith("/sig/"):
            digest = url.path[len("/sig/"):]
            if owner._take("sig_busy_count"):
                self._send_simple(503, b"busy\n", {}, record, body)
                return
            if len(digest) != 64 or any(c not in "0123456789abcdef" for c in digest):
                self._send_simple(404, b"not found\n", {}, record, body)
                return
            self._send_file(os.path.join(owner.root, "sig", digest), record, body, is_blob=False)
            return
        if url.path.startswith("/chunks/"):
            digest = url.path[len("/chunks/"):]
            if owner._take("chunks_busy_count"):
                self._send_simple(503, b"busy\n", {}, record, body)
                return
            if len(digest) != 64 or any(c not in "0123456789abcdef" for c in digest):
                self._send_simple(404, b"not found\n", {}, record, body)
                return
            self._send_file(os.path.join(owner.root, "chunks", digest), record, body, is_blob=False)
            return
        if url.path.startswith("/blob/"):
            digest = url.path[len("/blob/"):]
            if owner._busy(digest):
                self._send_simple(503, b"busy\n", {}, record, body)
                return
            if digest in owner.fault("missing") or "/" in digest or digest.startswith("."):
                self._send_simple(404, b"not found\n", {}, record, body)
                return
            self._send_file(os.path.join(owner.root, "blob", digest), record, body, is_blob=True)
            return
        self._send_simple(404, b"not found\n", {}, record, body)

    def _send_simple(self, status, data, headers=None, record=None, body=True):
        if record is not None:
            record["status"] = status
        self.send_response(status)
        headers = dict(headers or {})
        headers.setdefault("Content-Length", str(len(data)))
        for name, value in headers.items():
            self.send_header(name, value)
        self._connection_header()
        self.end_headers()
        if body:
            self.wfile.write(data)
        self.wfile.flush()

    def _connection_header(self, force_close=False):
        if force_close or self.server.owner.fault("no_keepalive"):
            self.send_header("Connection", "close")
            self.close_connection = True

    def _send_file(self, path, record, body, is_blob):
        owner = self.server.owner
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            self._send_simple(404, b"not found\n", {}, record, body)
            return
        size = len(data)
        start, end = 0, size - 1
        status = 200
        wanted = self.headers.get("Range")
        if is_blob and wanted and not owner.fault("ignore_range"):
            parsed = _parse_range(wanted)
            if parsed:
                first, last = parsed
                if first >= size:
                    self._send_simple(416, b"", {"Content-Range": "bytes */%d" % size}, record, body)
                    return
                start, end = first, size - 1 if last is None or last >= size else last
                status = 206
        record["status"] = status
        self.send_response(status)
        if status == 206:
            text = owner.fault("content_range")
            if text is None:
                text = "bytes %d-%d/%d" % (start + owner.fault("range_shift"), end, size)
            self.send_header("Content-Range", text)
        no_length = owner.fault("no_length")
        delta = owner.fault("length_delta")
        extra = owner.fault("extra_bytes")
        if not no_length:
            self.send_header("Content-Length", str(max(0, end - start + 1 + delta)))
        # A body that does not match its length can only end with the connection.
        self._connection_header(force_close=no_length or delta != 0 or extra != 0)
        self.end_headers()
        self.wfile.flush()
        if not body:
            return
        if status == 206 and owner.fault("range_garble"):
            data = data[:start] + data[start:end + 1].translate(_GARBLED) + data[end + 1:]
        self._stream(data, start, end + 1, extra, record)

    def _stream(self, data, start, stop, extra, record):
        owner = self.server.owner
        per_answer = _AnswerPace(owner.fault("connection_rate"), owner._stop)
        drop_at = owner._take_offset("drop_at", "drop_count", start, stop)
        stalls = not owner.fault("stall_blobs") or self.path.startswith("/blob/")
        stall_at = owner._take_offset("stall_at", "stall_count", start, stop) if stalls else None
        after = owner.fault("stall_after") if stalls else None
        if stall_at is None and after is not None:
            stall_at = owner._take_offset("stall_at", "stall_count", start + after, stop, mark=start + after)
        trickle_at = owner._take_trickle(urllib.parse.urlsplit(self.path).path, start, stop)
        at = start
        sent = 0
        while at < stop:
            piece_end = min(stop, at + 65536)
            for mark in (drop_at, stall_at, trickle_at):
                if mark is not None and at < mark < piece_end:
                    piece_end = mark
            if trickle_at is not None and at >= trickle_at:
                piece_end = at + 1
                if owner._stop.wait(owner.fault("trickle_seconds")):
                    self._drop(False)
            if stall_at is not None and at == stall_at:
                stall_at = None
                owner._stall_reached()
                owner._stop.wait(owner.fault("stall_seconds"))
            if drop_at is not None and at == drop_at:
                record["sent"] = sent
                record["dropped_at"] = at
                self._drop(owner.fault("reset"))
            piece_end = per_answer.limit(at, piece_end)
            owner._pace(piece_end - at)
            per_answer.wait(piece_end - at)
            self.wfile.write(data[at:piece_end])
            sent += piece_end - at
            at = piece_end
        if extra:
            self.wfile.write(b"X" * extra)
            sent += extra
        self.wfile.flush()
        record["sent"] = sent

    def _drop(self, reset):
        try:
            self.wfile.flush()
            if reset:
                # Closed with a zero linger time: the peer sees a reset, not an end of data.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                self.server.reset_sockets.add(id(self.connection))
            else:
                self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        raise _Dropped()


_GARBLED = bytes(b ^ 0x5A for b in range(256))


class _AnswerPace:
    """One answer's own cap: pieces of a tenth of a second's bytes, each sent in its turn."""

    def __init__(self, rate, stop):
        self.rate = float(rate)
        self.stop = stop
        self.next = time.monotonic()

    def limit(self, at, piece_end):
        if not self.rate:
            return piece_end
        return min(piece_end, at + max(1, int(self.rate / 10)))

    def wait(self, size):
        if not self.rate:
            return
        now = time.monotonic()
        start = max(now, self.next)
        self.next = start + size / self.rate
        if start > now:
            self.stop.wait(start - now)


def _parse_range(text):
    """(first, last or None) of "bytes=first-[last]"; None for any other form."""
    if not text.startswith("bytes="):
        return None
    ranges = text[len("bytes="):].strip()
    if "," in ranges or "-" not in ranges:
        return None
    first, _, last = ranges.partition("-")
    if not first.isdigit() or (last and not last.isdigit()):
        return None
    first = int(first)
    last = int(last) if last else None
    if last is not None and last < first:
        return None
    return first, last


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 64

    def __init__(self, *args, **kwargs):
        self.reset_sockets = set()
        super().__init__(*args, **kwargs)

    def shutdown_request(self, request):
        if id(request) in self.reset_sockets:
            self.reset_sockets.discard(id(request))
            self.close_request(request)  # no orderly shutdown first
            return
        super().shutdown_request(request)


class FaultServer:
    """The server on 127.0.0.1 in a thread of this process."""

    def __init__(self, root, port=0, host="127.0.0.1", faults=None, idle_exit=600.0):
        if not host.startswith("127."):
            raise ValueError("the fault server listens on the loopback only")
        self.root = root
        self._lock = threading.Lock()
        self._faults = dict(DEFAULT_FAULTS)
        self._requests = []
        self._connections = {}
        self._next_connection = 0
        self._stop = threading.Event()
        self._rate_next = 0.0  # when the capped link is free again (time.monotonic())
        self._stalls_reached = 0  # answers now held at their stall point
        self._last_activity = time.monotonic()
        self.idle_exit = idle_exit
        if faults:
            self.configure(**faults)
        self._httpd = _Server((host, port), _Handler)
        self._httpd.owner = self
        self.host = host
        self.port = self._httpd.server_address[1]
        self._thread = None
        self._watch = None

    # -- lifecycle ----------------------------------------------------------------------

    def start(self):
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.1},
                                        daemon=True)
        self._thread.start()
        self._watch = threading.Thread(target=self._watchdog, daemon=True)
        self._watch.start()
        return self

    def stop(self):
        if self._stop.is_set():
            return
        self._stop.set()
        if self._thread:
            self._httpd.shutdown()
        with self._lock:
            sockets = list(self._connections.values())
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._httpd.server_close()

    def wait(self):
        self._stop.wait()
        if self._thread:
            self._thread.join(5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _watchdog(self):
        parent = os.getppid()
        while not self._stop.wait(0.5):
            with self._lock:
                idle = time.monotonic() - self._last_activity
                busy = bool(self._connections)
            if os.getppid() != parent or (self.idle_exit and idle > self.idle_exit and not busy):
                threading.Thread(target=self.stop, daemon=True).start()
                return

    # -- faults -------------------------------------------------------------------------

    def configure(self, **faults):
        unknown = set(faults) - set(DEFAULT_FAULTS) - {"busy_seconds"}
        if unknown:
            raise KeyError("unknown faults: %s" % ", ".join(sorted(unknown)))
        with self._lock:
            if "busy_seconds" in faults:
                self._faults["busy_until"] = time.monotonic() + float(faults.pop("busy_seconds"))
            self._faults.update(faults)

    def reset(self):
        with self._lock:
            self._faults = dict(DEFAULT_FAULTS)

    def fault(self, name):
        with self._lock:
            return self._faults[name]

    def _pace(self, size):
        """Waits for this piece's turn on the server's capped link: every answer shares it."""
        with self._lock:
            rate = self._faults["server_rate"]
            if not rate:
                return
            now = time.monotonic()
            start = max(now, self._rate_next)
            self._rate_next = start + size / float(rate)
        if start > now:
            self._stop.wait(start - now)

    def _take(self, counter):
        with self._lock:
            if self._faults[counter] > 0:
                self._faults[counter] -= 1
                return True
            return False

    def _stall_reached(self):
        with self._lock:
            self._stalls_reached += 1

    def stalls_reached(self):
        """How many answers have reached their stall point (and are held there or were)."""
        with self._lock:
            return self._stalls_reached

    def _take_stall_headers(self):
        with self._lock:
            if self._faults["stall_headers"] and self._faults["stall_count"] > 0:
                self._faults["stall_count"] -= 1
                return True
            return False

    def _take_offset(self, name, counter, start, stop, mark=None):
        with self._lock:
            mark = self._faults[name] if mark is None else mark
            if mark is None or self._faults[counter] <= 0 or not start <= mark < stop:
                return None
            self._faults[counter] -= 1
            return mark

    def _take_trickle(self, path, start, stop):
        with self._lock:
            paths = self._faults["trickle_paths"]
            mark = self._faults["trickle_at"]
            if paths:
                if path not in paths or mark is None or not start <= mark < stop:
                    return None
                self._faults["trickle_paths"] = [p for p in paths if p != path]
                return mark
        return self._take_offset("trickle_at", "trickle_count", start, stop)

    def _busy(self, digest):
        with self._lock:
            if self._faults["busy_digests"] and digest not in self._faults["busy_digests"]:
                return False
            if time.monotonic() < self._faults["busy_until"]:
                return True
            if self._faults["busy_count"] > 0:
                self._faults["busy_count"] -= 1
                return True
            return False

    # -- records ------------------------------------------------------------------------

    def _new_connection(self, sock):
        with self._lock:
            self._next_connection += 1
            self._connections[self._next_connection] = sock
            self._last_activity = time.monotonic()
            return self._next_connection

    def _end_connection(self, sock):
        with self._lock:
            for key, value in list(self._connections.items()):
                if value is sock:
                    del self._connections[key]
            self._last_activity = time.monotonic()

    def _record(self, handler):
        record = {
            "connection": handler.conn_id,
            "seq": handler.seq,
            "method": handler.command,
            "path": handler.path,
            "headers": [[k, v] for k, v in handler.headers.items()],
            "status": None,
            "time": time.time(),
        }
        with self._lock:
            self._requests.append(record)
            self._last_activity = time.monotonic()
        return record

    def open_connections(self):
        """How many client connections are open now."""
        with self._lock:
            return len(self._connections)

    def requests(self, path=None):
        """Copies of the recorded requests, oldest first; header names keep their spelling."""
        with self._lock:
            out = [dict(r) for r in self._requests]
        return [r for r in out if path is None or r["path"] == path]

    def clear_requests(self):
        with self._lock:
            self._requests = []

    # -- control endpoint ---------------------------------------------------------------

    def _control(self, handler, url, data):
        name = url.path[len("/_control/"):]
        status, reply = 200, b"ok\n"
        stop_after = False
        try:
            if name == "requests":
                reply = json.dumps(self.requests()).encode("utf-8")
            elif name == "config":
                self.configure(**json.loads(data.decode("utf-8") or "{}"))
            elif name == "busy":
                query = urllib.parse.parse_qs(url.query)
                self.configure(busy_seconds=float(query.get("seconds", ["0"])[0]))
            elif name == "reset":
                self.reset()
                self.clear_requests()
            elif name == "stop":
                stop_after = True
            else:
                status, reply = 404, b"unknown control\n"
        except (KeyError, ValueError, TypeError) as e:
            status, reply = 400, (str(e) + "\n").encode("utf-8")
        handler._send_simple(status, reply, {"Connection": "close"} if stop_after else None)
        if stop_after:  # only once the answer is out
            threading.Thread(target=self.stop, daemon=True).start()


def header(record, name):
    """The value of one recorded header (case-insensitive name), or None."""
    for key, value in record["headers"]:
        if key.lower() == name.lower():
            return value
    return None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", help="release folder holding manifest and blob/")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--config", default="{}", help="faults as a JSON object")
    parser.add_argument("--idle-exit", type=float, default=600.0,
                        help="stop after this many seconds without requests")
    args = parser.parse_args(argv)
    server = FaultServer(args.root, port=args.port, host=args.host, faults=json.loads(args.config),
                         idle_exit=args.idle_exit)
    server.start()
    print("port %d" % server.port, flush=True)
    try:
        server.wait()
    except KeyboardInterrupt:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
