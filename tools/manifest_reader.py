"""Reads a "KVPATCH 1" manifest the way the launcher's parser does, for the tools that look
at a published release (the release check, pruning). Pure: no files, no network."""
import re

SHA256 = re.compile(rb"[0-9a-fA-F]{64}")
DECIMAL = re.compile(rb"[0-9]{1,19}")
MAX_VERSION = (1 << 63) - 1
# A label the launcher shows; any other is taken as none.
LABEL = re.compile(rb"[0-9A-Za-z._-]{1,16}")


class ManifestError(Exception):
    """The manifest would be refused; the message is the launcher's."""


class ManifestFile:
    def __init__(self, sha256, size, flags, path):
        self.sha256 = sha256  # lower case
        self.size = size
        self.flags = flags
        self.path = path  # str, as written


class Manifest:
    def __init__(self):
        self.version = -1
        self.label = ""
        self.client_version = b""
        self.files = []

    def digests(self):
        """Every content digest the manifest names, once."""
        return {entry.sha256 for entry in self.files}


def lines_of(data):
    if len(data) > 2 and data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    lines = [line[:-1] if line.endswith(b"\r") else line for line in data.split(b"\n")]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def parse_file_line(line, number, path_refusal):
    fields = line[5:].split(b" ", 3)
    if len(fields) < 4:
        raise ManifestError("line %u: malformed file line" % number)
    sha, size, flags, path = fields
    if not SHA256.fullmatch(sha) or not DECIMAL.fullmatch(size) or not flags:
        raise ManifestError("line %u: bad sha/size/flags" % number)
    entry = ManifestFile(sha.decode("ascii").lower(), int(size), flags.decode("latin-1"),
                         path.decode("latin-1"))
    refusal = path_refusal(entry.path) if path_refusal else None
    if refusal:
        raise ManifestError("line %u: %s" % (number, refusal))
    return entry


def parse_manifest(data, path_refusal=None):
    """A Manifest from the bytes; ManifestError with the launcher's text otherwise. Paths are
    judged by path_refusal(path), which returns the launcher's complaint or None."""
    lines = lines_of(data)
    if not lines or lines[0] != b"KVPATCH 1":
        raise ManifestError("first line is not 'KVPATCH 1'")
    if lines[-1] != b"end":
        raise ManifestError("last line is not 'end' (incomplete manifest)")
    manifest = Manifest()
    keys = set()
    for number, line in enumerate(lines[1:-1], 2):
        if line.startswith(b"version "):
            if not DECIMAL.fullmatch(line[8:]):
                raise ManifestError("line %u: bad version" % number)
            manifest.version = int(line[8:])
        elif line.startswith(b"client_version "):
            manifest.client_version = line[15:]
        elif line.startswith(b"label "):
            label = line[6:]
            manifest.label = label.decode("ascii") if LABEL.fullmatch(label) else ""
        elif line.startswith(b"file "):
            entry = parse_file_line(line, number, path_refusal)
            key = entry.path.encode("latin-1").lower()
            if key in keys:
                raise ManifestError("line %u: duplicate path '%s'" % (number, entry.path))
            keys.add(key)
            manifest.files.append(entry)
        elif line == b"end":
            raise ManifestError("line %u: data after 'end'" % number)
    if not 0 <= manifest.version <= MAX_VERSION:
        raise ManifestError("missing 'version'")
    return manifest
