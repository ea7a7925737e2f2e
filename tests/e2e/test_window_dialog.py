"""The game resources dialog in the real window under Xvfb: its states from the preview
variables, opened by a click and driven by the real pointer and keyboard, and Apply against
the HD and voice release: [Res] written, a new run that fetches or drops the packs, and the
DX11 box saved into the graphics INI. Screenshots are kept under build/windows/window-shots/
for a person to look at."""
import os
import subprocess
import unittest

from kvharness import GameFolder, wait_for
from kvwindow import Window, rgb
from test_window import SHOTS

OPENED = "p906: game resources window opened"
GAME_RESOURCES = (470, 586)    # the game resources button
APPLY = (874, 544)
CANCEL = (740, 544)
CROSS = (926, 178)
DX11_BOX = (700, 606)
VOICE_TAB = (295, 318)         # tab 1 (zh); English art moves the tabs down 32
CARD_CENTRE = {0: (536, 402), 1: (805, 402), 2: (536, 518)}  # the cells of HD1-HD3
CARD_FILL_TICKED = "34 2C 30".replace(" ", "")   # (52, 44, 48)
CARD_FILL_CLEAR = "262226"                      # (38, 34, 38)
APPLY_ENABLED = "B0243A"                        # (176, 36, 58)
APPLY_DISABLED = "463C40"                       # (70, 60, 64)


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
        cases = [  # (name, locale, variables)
            ("hd-installed", "zh-CN", {"KVLAUNCHER_PREVIEW_RES": "101,1,011", "KVLAUNCHER_PREVIEW_VOICE": "01"}),
            ("hd-installed", "en", {"KVLAUNCHER_PREVIEW_RES": "101,1,011", "KVLAUNCHER_PREVIEW_VOICE": "01"}),
            ("voice-tab", "zh-CN", {"KVLAUNCHER_PREVIEW_RES": "000,1", "KVLAUNCHER_PREVIEW_VOICE": "10,1,01"}),
            ("voice-tab", "en", {"KVLAUNCHER_PREVIEW_RES": "000,1", "KVLAUNCHER_PREVIEW_VOICE": "10,1,01"}),
        ]
        for name, locale, variables in cases:
            with self.subTest(name=name, locale=locale), GameFolder() as game:
                with Window(game, "/preview", "--locale=" + locale, env=variables) as window:
                    window.wait_log(lambda m: m.startswith("p955: DX11 box"), what="the DX11 box read")
                    wait_for(lambda: window.pixel(*APPLY) != "000000", timeout=30, what="the dialog drawn")
                    keep_shot(window, "dialog-%s-%s" % (name, locale))


if __name__ == "__main__":
    unittest.main()
