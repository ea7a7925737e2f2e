"""The highest resident memory of a Windows program under wine, read from /proc while it
runs: its wine process is found by a piece of its command line (the exe's own folder)."""
import os
import threading
import time


class PeakMemory:
    """The highest VmHWM (the kernel's high-water mark of the resident memory) of any
    process whose command line holds token (compared in lower case, "\\" as "/"), read every
    0.2 s (every 0.05 s in the first second, so that a short run is seen too) while the
    block runs."""

    def __init__(self, token):
        self.token = token.lower().replace("\\", "/")
        self.peak_kb = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def _sample(self):
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmdline = f.read().decode(errors="replace").lower().replace("\\", "/")
                if self.token not in cmdline:
                    continue
                with open("/proc/%s/status" % pid) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            self.peak_kb = max(self.peak_kb, int(line.split()[1]))
            except OSError:
                continue  # the process ended meanwhile

    def _watch(self):
        start = time.monotonic()
        while not self._stop.wait(0.05 if time.monotonic() - start < 1 else 0.2):
            self._sample()

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    @property
    def megabytes(self):
        """In MB of 1,000,000 bytes."""
        return self.peak_kb * 1024 / 1e6
