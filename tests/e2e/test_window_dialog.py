"""The game resources dialog in the real window under Xvfb: its states from the preview
variables, opened by a click and driven by the real pointer and keyboard, and Apply against
the HD and voice release: [Res] written, a new run that fetches or drops the packs, and the
DX11 box saved into the graphics INI. Screenshots are kept under build/windows/window-shots/
for a person to look at."""
import os
import random
import subprocess
import sys
import unittest

from kvharness import SOURCE_DIR, GameFolder, console_update, patch_settings, wait_for
from kvwindow import Window, rgb
from releases import MiB, Release, demo_files, write_tree
from servers import NginxServer
from test_hd_voice import CLIENT, Content, ContentChecks
from test_packs import read_index
from test_window import SHOTS

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402

OPENED = "p906: game resources window opened"
GAME_RESOURCES = (470, 586)    # the game resources button
APPLY = (874, 544)
APPLY_FILL = (830, 532)       # beside its text
CANCEL = (740, 544)
CROSS = (926, 178)
DX11_BOX = (700, 606)
NEWS_SPOT = (700, 450)         # inert under the dialog; the first click only activates the window
VOICE_TAB = (295, 318)         # tab 1
VOICE_TAB_EN = (295, 350)      # tab 1 with the English art (32 lower)
# A card's own spot (its fill, nothing drawn on it) in cells 1-3; the bin of cells 1-3.
CARD_SPOT = {0: (829, 298), 1: (560, 414), 2: (829, 414)}
BIN = {0: (909, 315), 1: (640, 431), 2: (909, 431)}
CARD_FILL_TICKED = "342C30"                     # (52, 44, 48)
CARD_FILL_CLEAR = "262226"                      # (38, 34, 38)
APPLY_ENABLED = "B0243A"                        # (176, 36, 58)
APPLY_DISABLED = "463C40"                       # (70, 60, 64)
BADGE = "AA283C"                                # the "必下资源" badge (170, 40, 60)
BASE_CARD = (410, 236, 663, 336)                # cell 0; its title starts at left + 32


def xdo(*args):
    subprocess.run(["xdotool", *args], env=dict(os.environ), check=True, timeout=30)


class Pointer:
    """The real pointer and keyboard on one window, in its client coordinates."""

    def __init__(self, window):
        self.window = window

    def click(self, x, y):
        xdo("mousemove", str(self.window.at[0] + x), str(self.window.at[1] + y))
        xdo("click", "1")

    def keys(self, *names):
        xdo("key", "--delay", "60", *names)


def keep_shot(window, name):
    os.makedirs(SHOTS, exist_ok=True)
    return window.shot(os.path.join(SHOTS, name + ".png"))


def opened_lines(window):
    return [m for m in window.game.log_messages() if m.startswith(OPENED)]


class PreviewStates(unittest.TestCase):
    def test_the_preview_variables_open_the_dialog_in_each_state(self):
        hd = {"KVLAUNCHER_PREVIEW_RES": "101,1,011", "KVLAUNCHER_PREVIEW_VOICE": "01"}
        voice = {"KVLAUNCHER_PREVIEW_RES": "000,1", "KVLAUNCHER_PREVIEW_VOICE": "10,1,01"}
        # (name, locale, variables, the fill of each card: the ticks the variables give)
        ticked, clear = CARD_FILL_TICKED, CARD_FILL_CLEAR
        cases = [("hd-installed", locale, hd, {0: clear, 1: ticked, 2: ticked}) for locale in ("zh-CN", "en")] + \
                [("voice-tab", locale, voice, {0: clear, 1: ticked}) for locale in ("zh-CN", "en")]
        for name, locale, variables, fills in cases:
            with self.subTest(name=name, locale=locale), GameFolder() as game:
                with Window(game, "/preview", "--locale=" + locale, env=variables) as window:
                    window.wait_log(lambda m: m.startswith("p955: DX11 box"), what="the DX11 box read")
                    wait_for(lambda: window.pixel(*APPLY_FILL) != "000000", timeout=30, what="the dialog drawn")
                    window.wait_pixel(*CARD_SPOT[1], ticked)
                    rows = keep_shot(window, "dialog-%s-%s" % (name, locale))
                    self.assertEqual({cell: rgb(rows, *CARD_SPOT[cell]) for cell in fills}, fills)
                    # The ticks differ from what is installed: there is something to apply.
                    self.assertEqual(rgb(rows, *APPLY_FILL), APPLY_ENABLED)
                    if name == "hd-installed":  # the resources tab: the badge after the base card's title
                        self.assertIn(badge_gap(rows), range(40, 45))


def badge_gap(rows):
    """Pixels between the base card's title ink and the badge's left edge: the badge starts
    42 pixels after the title's end (the ink may stop a pixel or two short of it)."""
    left, top, right, _ = BASE_CARD
    badge = next(x for x in range(left + 32, right) if rgb(rows, x, top + 22) == BADGE)
    ink = max(x for y in range(top + 9, top + 33) for x in range(left + 32, badge) if rows[y][3 * x] > 0x60)
    return badge - ink - 1


def pack_bytes(game):
    return sum(os.path.getsize(os.path.join(game.path, n)) for n in os.listdir(game.path)
               if n.lower().startswith("kvres") and n.lower().endswith(".pak"))


def run_ends(window, seen):
    """Waits for the update run after log line `seen` to end; returns its lines."""
    done = ("update complete", "all files up to date")
    window.wait_log(lambda m: m in done, timeout=300, what="the update run to end") if seen == 0 else \
        wait_for(lambda: any(m in done for m in window.game.log_messages()[seen:]), timeout=300,
                 what="the new update run to end")
    return window.game.log_messages()[seen:]


class ApplyAgainstARelease(ContentChecks, unittest.TestCase):
    """The characters' standard form is large (more than the 64 MiB a rewrite waits for), so
    a switch to HD leaves that much old data in the packs, which the new run gives back."""

    def content(self):
        content = Content(seed=11)
        content.standard["char/f0.dds"] = random.Random(12).randbytes(70 * MiB)
        content.files["KVStd.idx"] = content.index_text()
        return content

    def test_hd_and_english_added_by_clicks_then_removed(self):
        content = self.content()
        with Release(content.files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            content.publish_standard(release)
            game.write_settings(patch_settings(nginx.port, "[Language]\nLocale=en\n[Res]\nHD1=0\nHD2=0\nHD3=0\n"
                                                           "VoiceYue=0\nVoiceEn=0\n"))
            write_tree(game.path, {CLIENT: content.files[CLIENT]})
            with Window(game) as window:
                pointer = Pointer(window)
                run_ends(window, 0)
                standard_packs = pack_bytes(game)
                self.assertGreater(standard_packs, 70 * MiB)
                pointer.click(*NEWS_SPOT)
                pointer.click(*GAME_RESOURCES)
                window.wait_log(lambda m: m == OPENED + " (HD1=0 HD2=0 HD3=0, info ready)", what="the dialog")
                window.wait_pixel(*APPLY_FILL, APPLY_DISABLED)
                pointer.click(*CARD_SPOT[0])                       # HD1 ticked
                pointer.click(*VOICE_TAB_EN)
                window.wait_pixel(*CARD_SPOT[0], CARD_FILL_CLEAR)  # the Cantonese card
                pointer.click(*CARD_SPOT[1])                       # English ticked
                window.wait_pixel(*CARD_SPOT[1], CARD_FILL_TICKED)
                window.wait_pixel(*APPLY_FILL, APPLY_ENABLED)
                keep_shot(window, "dialog-apply-adds-en")
                seen = len(game.log_messages())
                pointer.click(*APPLY)
                log = run_ends(window, seen)
                self.assertIn("p1084: the player adds voice pack 1", log)
                self.assertIn("p906: the player picked HD1=1 HD2=0 HD3=0 (was 0 0 0)", log)
                self.assertIn("p906: an HD pack was removed: rewriting every pack with more than 64 MiB of old data",
                              log)
                ini = game.read("KVLauncher.ini").decode()
                for line in ("HD1=1", "HD2=0", "HD3=0", "VoiceEn=1"):
                    self.assertIn(line, ini)
                self.assertReadsBack(game, content.expected((1, 0, 0), voices=(0, 1)), absent=["char/f0.std"])
                self.assertLess(pack_bytes(game), standard_packs - 60 * MiB, "the old standard form is given back")

                # Opened again: what was added shows installed; both taken off with the bin and a tick.
                pointer.click(*GAME_RESOURCES)
                window.wait_log(lambda m: m == OPENED + " (HD1=1 HD2=0 HD3=0, info ready)", what="the second opening")
                window.wait_pixel(*CARD_SPOT[0], CARD_FILL_TICKED)
                keep_shot(window, "dialog-installed-en")
                pointer.click(*BIN[0])                               # HD1 to be removed
                window.wait_pixel(*CARD_SPOT[0], CARD_FILL_CLEAR)
                pointer.click(*VOICE_TAB_EN)
                window.wait_pixel(*CARD_SPOT[1], CARD_FILL_TICKED)
                pointer.click(*CARD_SPOT[1])                       # English unticked
                window.wait_pixel(*CARD_SPOT[1], CARD_FILL_CLEAR)
                keep_shot(window, "dialog-apply-removes-en")
                seen = len(game.log_messages())
                pointer.click(*APPLY)
                log = run_ends(window, seen)
                self.assertIn("p1084: the player removes voice pack 1", log)
                self.assertIn("p906: the player picked HD1=0 HD2=0 HD3=0 (was 1 0 0), free the space", log)
                self.assertIn("p1084: 3 voice files removed from the packs", log)
                _packs, entries = read_index(game)
                self.assertFalse([k for k in entries if k.startswith("sound/")], entries)
                self.assertReadsBack(game, content.expected((0, 0, 0)), absent=["sound/npc/en_v0.ogg"])
                ini = game.read("KVLauncher.ini").decode()
                for line in ("HD1=0", "VoiceEn=0"):
                    self.assertIn(line, ini)


class Dx11BoxAndLateReport(ContentChecks, unittest.TestCase):
    def test_the_dx11_box_alone_is_saved_and_the_dialog_stays_open(self):
        with GameFolder() as game:
            # Windows 10 leaves the box free, with no version to pretend; a test folder, so no
            # update runs here.
            game.write_settings("[Launcher]\nLocalTest=1\n[Server]\nHost=127.0.0.1\n")
            game.write("Ini/KVGraphics.ini", b"[Graphics]\r\nGfxApi=0\r\n")
            with Window(game) as window:
                pointer = Pointer(window)
                window.wait_log(lambda m: m.startswith("LocalTest: "), what="the test folder seen")
                pointer.click(*NEWS_SPOT)
                pointer.click(*GAME_RESOURCES)
                window.wait_log(lambda m: m == OPENED + " (HD1=0 HD2=0 HD3=0, info not yet)", what="the dialog")
                window.wait_log(lambda m: m.startswith("p955: DX11 box not ticked (GfxApi=0 "), what="the box read")
                window.wait_pixel(*APPLY_FILL, APPLY_DISABLED)
                pointer.click(*DX11_BOX)
                window.wait_pixel(*APPLY_FILL, APPLY_ENABLED)
                pointer.click(*APPLY)
                window.wait_log(lambda m: m == "p955: the player ticked DX11 mode: [Graphics] GfxApi=11, "
                                              "GfxApiRetry12 removed - saved", what="the save read back")
                window.wait_pixel(*APPLY_FILL, APPLY_DISABLED)  # still open, nothing left to apply
                keep_shot(window, "dialog-dx11-saved-zh-CN")
                self.assertIn(b"GfxApi=11", game.read("Ini/KVGraphics.ini"))
                log = game.log_messages()
                self.assertFalse([m for m in log if m.startswith("p906: the player picked")], log)
                self.assertEqual(len(opened_lines(window)), 1)
                # Escape closes it and leaves the focus on the button that opened it, so Enter
                # opens it again; then the keyboard alone unticks the box and applies.
                pointer.keys("Escape")
                wait_for(lambda: window.pixel(*APPLY_FILL) != APPLY_DISABLED, timeout=30, what="the dialog closed")
                pointer.keys("Return")
                wait_for(lambda: len(opened_lines(window)) == 2, timeout=30, what="the dialog opened by Enter")
                window.wait_pixel(*APPLY_FILL, APPLY_DISABLED)
                pointer.keys("Tab", "Tab", "Tab", "Tab", "space")  # tabs, Cancel, then the box
                window.wait_pixel(*APPLY_FILL, APPLY_ENABLED)
                pointer.keys("shift+Tab", "Return")                 # back to Apply, now in the order
                window.wait_log(lambda m: m == "p955: the player took off DX11 mode: [Graphics] GfxApi=0 - saved",
                                what="the box taken off by keys")
                self.assertIn(b"GfxApi=0", game.read("Ini/KVGraphics.ini"))

    def test_ticks_opened_before_the_report_follow_it(self):
        content = Content(seed=13)
        with Release(content.files) as release, FaultServer(release.out) as server, GameFolder() as game:
            content.publish_standard(release)
            game.write_settings(patch_settings(server.port, "[Res]\nHD1=1\nHD2=0\nHD3=0\nVoiceEn=1\n"))
            write_tree(game.path, {CLIENT: content.files[CLIENT]})
            self.run_ok(game)
            # The choice is forgotten and the next manifest is slow: the dialog opens knowing nothing.
            game.write_settings(patch_settings(server.port))
            server.configure(stall_headers=True, stall_seconds=12.0, stall_count=1)
            with Window(game) as window:
                pointer = Pointer(window)
                pointer.click(*NEWS_SPOT)
                pointer.click(*GAME_RESOURCES)
                window.wait_log(lambda m: m == OPENED + " (HD1=0 HD2=0 HD3=0, info not yet)", what="an early dialog")
                window.wait_pixel(*CARD_SPOT[0], CARD_FILL_CLEAR)
                keep_shot(window, "dialog-before-the-report-zh-CN")
                # The report: HD1 is installed, so its untouched tick follows; nothing to apply.
                window.wait_pixel(*CARD_SPOT[0], CARD_FILL_TICKED, timeout=120)
                window.wait_pixel(*APPLY_FILL, APPLY_DISABLED)
                pointer.click(*VOICE_TAB)
                window.wait_pixel(*CARD_SPOT[1], CARD_FILL_TICKED)  # English, installed
                keep_shot(window, "dialog-after-the-report-zh-CN")
                self.assertFalse([m for m in game.log_messages() if m.startswith("p906: the player picked")])


def banded_tga(colour, clear_rows, width=1152, height=768):
    """A 32-bit top-left TGA: its first rows fully transparent, the rest opaque."""
    header = bytes([0, 0, 2]) + bytes(9) + width.to_bytes(2, "little") + height.to_bytes(2, "little") + bytes([32, 0x28])
    bgr = bytes([colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF])
    return header + (bgr + b"\x00") * (width * clear_rows) + (bgr + b"\xff") * (width * (height - clear_rows))


class SkinReloadUnderTheDialog(unittest.TestCase):
    # The new background is clear above y = 300, where the dialog (from y = 150) still
    # has to show while it is open, and only there.
    DIALOG_TOP = (300, 170)   # the dialog's art, above the new background
    LOWER_LEFT = (100, 700)   # the new background, beside the dialog (dimmed while it is open)

    def test_the_open_dialog_keeps_its_part_of_the_new_window_shape(self):
        files = demo_files(seed=21)
        files["Image/Autopatch/Orvane/bg-clean.tga"] = banded_tga(0x336699, 300)
        with Release(files) as release, FaultServer(release.out) as server, GameFolder() as game:
            game.write_settings(patch_settings(server.port))
            server.configure(stall_headers=True, stall_seconds=8.0, stall_count=1)  # time to open the dialog
            with Window(game) as window:
                pointer = Pointer(window)
                pointer.click(*NEWS_SPOT)
                pointer.click(*GAME_RESOURCES)
                window.wait_log(lambda m: m.startswith(OPENED), what="the dialog open")
                window.wait_log(lambda m: m.startswith("skin: bg.tga=Orvane override "), timeout=120,
                                what="the skin reloaded at the end of the run")
                window.wait_pixel(*self.LOWER_LEFT, "14293E")  # 33 66 99 dimmed by 105/256
                rows = keep_shot(window, "dialog-over-a-reloaded-skin")
                self.assertNotEqual(rgb(rows, *self.DIALOG_TOP), "000000")
                self.assertEqual(rgb(rows, 20, 20), "000000")  # still shaped: the clear band is outside
                pointer.keys("Escape")
                window.wait_pixel(*self.LOWER_LEFT, "336699")
                window.wait_pixel(*self.DIALOG_TOP, "000000")  # closed: the dialog's part is gone


if __name__ == "__main__":
    unittest.main()
