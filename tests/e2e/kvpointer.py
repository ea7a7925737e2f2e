"""The real pointer and keyboard (xdotool on the X display) on a launcher window, in the
window's client coordinates."""
import os
import subprocess

NEWS_SPOT = (630, 560)  # inside the news panel, off its rows: a press there neither acts nor drags
START = (930, 650)      # the Start button


def xdo(*args):
    subprocess.run(["xdotool", *args], env=dict(os.environ), check=True, timeout=30)


def park():
    """The pointer to the screen's corner, outside every window the tests open: a pointer
    left over a button would light it in the next test's window."""
    xdo("mousemove", "0", "0")


class Pointer:
    def __init__(self, window):
        self.window = window

    def move(self, x, y):
        xdo("mousemove", str(self.window.at[0] + x), str(self.window.at[1] + y))

    def click(self, x, y):
        self.move(x, y)
        xdo("click", "1")

    def down(self, x, y):
        self.move(x, y)
        xdo("mousedown", "1")

    def up(self):
        xdo("mouseup", "1")

    def keys(self, *names):
        xdo("key", "--delay", "60", *names)

    def activate(self):
        """The first click may only activate the window: one inside the news panel, where
        it does nothing else."""
        self.click(*NEWS_SPOT)
