"""The two versions of the delta benchmark's synthetic client, made from a seed."""
import random

MiB = 1 << 20
KiB = 1 << 10


def random_bytes(rng, size):
    pieces = []
    while size > 0:
        pieces.append(rng.randbytes(min(size, 64 * MiB)))  # at most 2**31 - 1 bits a call
        size -= len(pieces[-1])
    return b"".join(pieces)


def patched_archive(rng, old):
    """old with 40 regions of 64 KiB rewritten, 1 MiB inserted and 512 KiB deleted."""
    new = bytearray(old)
    for _ in range(40):
        at = rng.randrange(0, len(new) - 64 * KiB)
        new[at:at + 64 * KiB] = rng.randbytes(64 * KiB)
    at = rng.randrange(0, len(new))
    new[at:at] = rng.randbytes(MiB)
    at = rng.randrange(0, len(new) - 512 * KiB)
    del new[at:at + 512 * KiB]
    return bytes(new)


def versions(small_files=3000, seed=24, scale=1):
    """(v1, v2, changed): {path: bytes} of each and the bytes that really changed.
    scale divides the large files' sizes (for quick trials)."""
    rng = random.Random(seed)
    archive = random_bytes(rng, 200 * MiB // scale)
    grown = random_bytes(rng, 50 * MiB // scale)
    rewritten = random_bytes(rng, 30 * MiB // scale)
    v1 = {"Data/archive.pak": archive, "Data/grown.pak": grown, "Data/rewritten.pak": rewritten}
    for i in range(small_files):
        v1["Data/Small/%02d/f%05d.bin" % (i // 300, i)] = rng.randbytes(rng.randint(200, 40000))
    v2 = dict(v1)
    v2["Data/archive.pak"] = patched_archive(rng, archive)
    v2["Data/grown.pak"] = grown + rng.randbytes(5 * MiB // scale)
    v2["Data/rewritten.pak"] = random_bytes(rng, 30 * MiB // scale)
    changed = {"Data/archive.pak": 40 * 64 * KiB + MiB, "Data/grown.pak": 5 * MiB // scale,
               "Data/rewritten.pak": 30 * MiB // scale}
    return v1, v2, changed
