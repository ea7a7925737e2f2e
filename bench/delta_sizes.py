#!/usr/bin/env python3
"""How many bytes the benchmark's patched 200 MiB archive costs with each candidate chunk
size (minimum, average, maximum): the chunks old content lacks plus the index (28 bytes a
chunk). The launcher's sizes were chosen from this table; each is cut by the launcher's
chunker (the publisher's helper, with other sizes)."""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.path.insert(0, HERE)
import delta_data  # noqa: E402
import release_chunks as rc  # noqa: E402

CANDIDATES = [(1024, 4096, 16384), (1024, 8192, 32768), (2048, 8192, 32768), (4096, 16384, 65536),
              (8192, 32768, 131072)]


def chunks(path, sizes):
    return [(digest, length) for _, length, digest in rc.index_entries(rc.file_index(path, sizes))]


def cost(old, new, sizes):
    have = set(chunks(old, sizes))
    listed = chunks(new, sizes)
    fetch = sum(length for key in listed if key not in have for length in [key[1]])
    return fetch, len(listed) * rc.ENTRY.size + 100


def main():
    v1, v2, changed = delta_data.versions(small_files=0)
    print("changed bytes of the archive: %d" % changed["Data/archive.pak"])
    print("%-22s %12s %10s %12s" % ("min/avg/max", "chunks", "index", "in all"))
    with tempfile.TemporaryDirectory(prefix="kvbench-sizes-") as work:
        paths = []
        for name, files in (("old", v1), ("new", v2)):
            paths.append(os.path.join(work, name))
            with open(paths[-1], "wb") as f:
                f.write(files["Data/archive.pak"])
        for sizes in CANDIDATES:
            fetch, index = cost(paths[0], paths[1], sizes)
            mark = "  <- the launcher's" if sizes == (rc.CHUNK_MIN, rc.CHUNK_AVG, rc.CHUNK_MAX) else ""
            print("%-22s %12d %10d %12d%s" % ("/".join(map(str, sizes)), fetch, index, fetch + index, mark),
                  flush=True)


if __name__ == "__main__":
    main()
