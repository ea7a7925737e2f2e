"""Photographs of the launcher window in every language and compares two sets pixel by pixel:
the main window with the Start caption in each state, the game resources dialog on each tab,
and both over the generated background (the exe's bundled backgrounds made unreadable in a
copy of it). Run it under the test display and wine server (scripts/lib/with-wine), before
and after a change that must draw the same:

  window_shots.py capture DIR [EXE [GAMES]]  # one PNG per case into DIR
  window_shots.py compare DIR DIR            # the cases whose pixels differ; exit 1 when any does

The dialog shows the free space of the disk the game folders are on (under GAMES, else the
temporary folder): give both runs the same small file system of their own, e.g. a tmpfs.
"""
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from kvharness import LAUNCHER, GameFolder, wait_for  # noqa: E402
from kvwindow import Window, read_png  # noqa: E402

LOCALES = ("zh-CN", "en", "zh-TW", "zh-HK")
BAR_POINT = (400, 649)
APPLY_FILL = (830, 532)
HD = {"KVLAUNCHER_PREVIEW_RES": "101,1,011", "KVLAUNCHER_PREVIEW_VOICE": "01"}
VOICE = {"KVLAUNCHER_PREVIEW_RES": "000,1", "KVLAUNCHER_PREVIEW_VOICE": "10,1,01"}
CASES = [  # (name, variables, what shows that the window is drawn)
    ("main", {}, "bar"),
    ("main-hover", {"KVLAUNCHER_PREVIEW_ARTSTATE": "hover"}, "bar"),
    ("main-pressed", {"KVLAUNCHER_PREVIEW_ARTSTATE": "pressed"}, "bar"),
    ("main-disabled", {"KVLAUNCHER_PREVIEW_ARTSTATE": "disabled"}, "trough"),
    ("dialog-hd", HD, "dialog"),
    ("dialog-voice", VOICE, "dialog"),
]
FALLBACK_CASES = [c for c in CASES if c[0] in ("main", "dialog-hd", "dialog-voice")]
BUNDLED_BACKGROUNDS = (201, 206)
RT_RCDATA = 10


def resource_sizes(data):
    """The file offsets of the size fields of the RCDATA resources, by id."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    for i in range(sections):
        name, _, rva, _, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".rsrc":
            break
    else:
        raise SystemExit("no .rsrc section")

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, raw + directory + 12)
        for n in range(named + ids):
            ident, target = struct.unpack_from("<II", data, raw + directory + 16 + 8 * n)
            yield ident, target

    found = {}
    for kind, types in entries(0):
        if kind != RT_RCDATA:
            continue
        for ident, names in entries(types & 0x7FFFFFFF):
            for _, leaf in entries(names & 0x7FFFFFFF):
                found[ident] = raw + (leaf & 0x7FFFFFFF) + 4  # OffsetToData, then Size
    return found


def without_backgrounds(path):
    """A copy of the exe whose bundled backgrounds read as empty: it draws the generated one."""
    with open(path or LAUNCHER, "rb") as f:
        data = bytearray(f.read())
    sizes = resource_sizes(data)
    for ident in BUNDLED_BACKGROUNDS:
        struct.pack_into("<I", data, sizes[ident], 0)
    out = tempfile.NamedTemporaryFile(suffix=".exe", delete=False)
    out.write(data)
    out.close()
    return out.name


def drawn(window, sign):
    if sign == "bar":
        return lambda: window.pixel(*BAR_POINT) == "E54C78"
    if sign == "trough":
        return lambda: window.pixel(*BAR_POINT) == "20161E"
    return lambda: window.pixel(*APPLY_FILL) != "000000" and any(
        m.startswith("p955: DX11 box") for m in window.game.log_messages())


def shoot(exe, name, locale, variables, sign, folder, games):
    path = os.path.join(folder, "%s-%s.png" % (name, locale))
    with GameFolder(exe=exe, under=games) as game:
        game.write_settings("[Launcher]\nLocalTest=1\n[Server]\nHost=127.0.0.1\n")
        with Window(game, "/preview", "--locale=" + locale, env=variables) as window:
            wait_for(drawn(window, sign), timeout=60, interval=0.2, what="%s drawn" % name)
            # Two shots alike: the window has settled (nothing on it moves in the preview).
            wait_for(lambda: window.shot(path) == window.shot(path + ".again"), timeout=30, interval=0.2,
                     what="%s settled" % name)
            os.remove(path + ".again")
            window.close()
    print("shot %s" % os.path.basename(path), flush=True)


def capture(folder, exe=None, games=None):
    """exe: the launcher to photograph (empty or none: the build's); games: where the game
    folders go."""
    exe = exe or LAUNCHER
    os.makedirs(folder, exist_ok=True)
    fallback = without_backgrounds(exe)
    try:
        for locale in LOCALES:
            for name, variables, sign in CASES:
                shoot(exe, name, locale, variables, sign, folder, games)
            for name, variables, sign in FALLBACK_CASES:
                shoot(fallback, "fallback-" + name, locale, variables, sign, folder, games)
    finally:
        os.remove(fallback)


def compare(before, after):
    names = sorted(n for n in os.listdir(before) if n.endswith(".png"))
    missing = sorted(set(names) ^ {n for n in os.listdir(after) if n.endswith(".png")})
    differ = []
    for name in names:
        if name in missing:
            continue
        a, b = read_png(os.path.join(before, name)), read_png(os.path.join(after, name))
        if a[:2] != b[:2]:
            differ.append("%s: size %dx%d against %dx%d" % (name, a[0], a[1], b[0], b[1]))
            continue
        rows = [y for y in range(a[1]) if a[2][y] != b[2][y]]
        if rows:
            pixels = sum(1 for y in rows for x in range(a[0]) if a[2][y][3 * x:3 * x + 3] != b[2][y][3 * x:3 * x + 3])
            differ.append("%s: %d pixels differ in rows %d-%d" % (name, pixels, rows[0], rows[-1]))
    for name in missing:
        differ.append("%s: in one set only" % name)
    print("%d of %d screenshots identical" % (len(names) - len(differ), len(names)))
    for line in differ:
        print("  " + line)
    return 1 if differ else 0


if __name__ == "__main__":
    if len(sys.argv) in (3, 4, 5) and sys.argv[1] == "capture":
        capture(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    else:
        sys.exit(__doc__)
