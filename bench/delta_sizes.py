#!/usr/bin/env python3
"""How many bytes the benchmark's patched 200 MiB archive costs with each candidate chunk
size (minimum, average, maximum): the chunks old content lacks plus the index (28 bytes a
chunk). The launcher's sizes were chosen from this table."""
import hashlib
import multiprocessing
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.path.insert(0, HERE)
import delta_data  # noqa: E402
import release_chunks as rc  # noqa: E402

CANDIDATES = [(1024, 4096, 16384), (1024, 8192, 32768), (2048, 8192, 32768), (4096, 16384, 65536),
              (8192, 32768, 131072)]
_old = _new = None


def chunks(data, sizes):
    at = 0
    for length in rc.chunk_lengths(data, sizes):
        yield hashlib.sha256(data[at:at + length]).digest()[:16], length
        at += length


def cost(sizes):
    have = set(chunks(_old, sizes))
    new = list(chunks(_new, sizes))
    fetch = sum(length for key in new if key not in have for length in [key[1]])
    return sizes, fetch, len(new) * rc.ENTRY.size + 100


def main():
    global _old, _new
    v1, v2, changed = delta_data.versions(small_files=0)
    _old, _new = v1["Data/archive.pak"], v2["Data/archive.pak"]
    print("changed bytes of the archive: %d" % changed["Data/archive.pak"])
    print("%-22s %12s %10s %12s" % ("min/avg/max", "chunks", "index", "in all"))
    with multiprocessing.Pool(len(CANDIDATES)) as pool:
        for sizes, fetch, index in pool.map(cost, CANDIDATES):
            mark = "  <- the launcher's" if sizes == (rc.CHUNK_MIN, rc.CHUNK_AVG, rc.CHUNK_MAX) else ""
            print("%-22s %12d %10d %12d%s" % ("/".join(map(str, sizes)), fetch, index, fetch + index, mark))


if __name__ == "__main__":
    main()
