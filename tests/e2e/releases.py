"""Client folders and releases for the update tests: a client made from a table of files,
published with the real publisher and signed with the build's throwaway release key, and
the checks that a game folder matches it."""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile

from kvharness import CLIENTS, SIGN_KEY, SOURCE_DIR

PUBLISHER = os.path.join(SOURCE_DIR, "tools", "publish_release.py")
STANDIN_CLIENT = CLIENTS[32]
MiB = 1 << 20


def key_id(private_key):
    """The id of a release key as signature files name it: the first 16 hex digits of the
    SHA-256 of its DER public key."""
    der = subprocess.run(["openssl", "pkey", "-in", private_key, "-pubout", "-outform", "DER"],
                         stdout=subprocess.PIPE, check=True, timeout=60).stdout
    return hashlib.sha256(der).hexdigest()[:16]


def write_tree(root, files):
    for rel, data in files.items():
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def demo_files(seed=1, large=0, client_bits=32):
    """A small client: the stand-in game client (of that many bits), nested folders, an empty
    file, a shared content, a player-editable INI and, with large, one file of that many bytes."""
    rng = random.Random(seed)
    with open(CLIENTS[client_bits], "rb") as f:
        client = f.read()
    files = {
        "RADideda-Vizadev.exe": client,
        "Data/Maps/map01.dat": rng.randbytes(300000),
        "Data/Maps/map02.dat": rng.randbytes(70000),
        "Data/Sound/a b.ogg": rng.randbytes(12345),
        "Data/empty.bin": b"",
        "Data/copy1.txt": b"same bytes in two places\r\n",
        "Data/Other/copy2.txt": b"same bytes in two places\r\n",
        "Ini/KVGraphics.ini": b"[Graphics]\r\nWindowWidth=1024\r\n",
        "readme.txt": b"the demo client\r\n",
    }
    for i in range(40):
        files["Data/Small/file%03d.txt" % i] = rng.randbytes(rng.randint(1, 4000))
    if large:
        files["Data/big.pak"] = rng.randbytes(large)
    return files


def small_file_path(n, folders=400):
    """The path of file n of a client of many small files."""
    return "Data/d%03d/f%06d.bin" % (n % folders, n)


def small_file(n, version=1):
    """The bytes (1,000 to 4,000) of file n of a client of many small files, in a release of
    that version: every tenth file changes with each version, the others stay."""
    changes = version - 1 if n % 10 == 0 else 0
    rng = random.Random(n * 7919 + changes)
    return rng.randbytes(rng.randint(1000, 4000))


RULES = "k Ini/KVGraphics.ini\n"


def publish_folder(client, out, version, rules_path, label="demo", sign_key=SIGN_KEY, timeout=300, upcoming=False):
    """Publishes the client folder as version of the release in out, as an operator does."""
    done = subprocess.run([sys.executable, PUBLISHER, "--version", str(version), "--label", label,
                           "--rules", rules_path, "--sign-key", sign_key, client, out]
                          + (["--upcoming"] if upcoming else []),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError("publish failed: " + done.stderr.decode())


class Release:
    """A client folder and its published release in a temporary folder."""

    # False: each publish leaves only version 1 chunk indexes, as a release published before
    # version 2 existed has.
    GROUPED = True

    def __init__(self, files, version=1, rules=RULES, label="demo", sign_key=SIGN_KEY):
        self.root = tempfile.mkdtemp(prefix="kvrel-")
        self.sign_key = sign_key
        self.client = os.path.join(self.root, "client")
        self.out = os.path.join(self.root, "release")
        self.rules = os.path.join(self.root, "rules.txt")
        self.label = label
        self.files = {}
        self.publish(files, version, rules)

    def publish(self, files, version, rules=RULES, sign_key=None, upcoming=False):
        """Publishes files as the release's next version, signed with sign_key (the
        release's own key by default); upcoming publishes it ahead (OUT/upcoming)."""
        shutil.rmtree(self.client, ignore_errors=True)
        os.makedirs(self.client)
        write_tree(self.client, files)
        self.files = dict(files)
        with open(self.rules, "w") as f:
            f.write(rules)
        publish_folder(self.client, self.out, version, self.rules, self.label, sign_key or self.sign_key,
                       upcoming=upcoming)
        if not self.GROUPED:
            shutil.rmtree(os.path.join(self.out, "chunks2"), ignore_errors=True)

    def manifest_text(self):
        with open(os.path.join(self.out, "manifest"), "rb") as f:
            return f.read().decode()

    def manifest_bytes(self):
        with open(os.path.join(self.out, "manifest"), "rb") as f:
            return f.read()

    def signature_path(self, manifest=None):
        """The signature file of the manifest bytes given (the published ones by default)."""
        data = self.manifest_bytes() if manifest is None else manifest
        return os.path.join(self.out, "sig", hashlib.sha256(data).hexdigest())

    def digest(self, rel):
        return hashlib.sha256(self.files[rel]).hexdigest()

    def digests(self):
        """{path: digest} of every file of the release."""
        return {rel: hashlib.sha256(data).hexdigest() for rel, data in self.files.items()}

    def size(self, rel):
        return len(self.files[rel])

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def folder_snapshot(root):
    """{relative path: (size, mtime_ns)} of every file below root."""
    out = {}
    for base, _dirs, names in os.walk(root):
        for name in names:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            st = os.stat(path)
            out[rel] = (st.st_size, st.st_mtime_ns)
    return out


def mismatches(game_path, files):
    """The paths whose bytes in the game folder differ from the release (or are missing)."""
    bad = []
    for rel, data in files.items():
        path = os.path.join(game_path, *rel.split("/"))
        try:
            with open(path, "rb") as f:
                if f.read() != data:
                    bad.append(rel)
        except OSError:
            bad.append(rel)
    return bad


def leftovers(game_path):
    """Temporary files of the engine left in the game folder."""
    found = []
    for base, _dirs, names in os.walk(game_path):
        for name in names:
            if name.endswith((".kvdl", ".kvpart", ".kvctl", ".tmp", ".kvmerge", ".kvtmp", ".new")):
                found.append(os.path.relpath(os.path.join(base, name), game_path))
    return found
