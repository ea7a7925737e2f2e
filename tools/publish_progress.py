"""The publisher's progress line: files and bytes read of those to read, the speed over the
last few seconds and the time left, rewritten in place on a terminal and never written
anywhere else."""
import time

WINDOW_S = 5.0


def decimal_bytes(count):
    for unit, size in (("GB", 10 ** 9), ("MB", 10 ** 6), ("KB", 10 ** 3)):
        if count >= size:
            return "%.2f %s" % (count / size, unit)
    return "%d B" % count


def duration(seconds):
    seconds = int(seconds + 0.5)
    hours, rest = divmod(seconds, 3600)
    return ("%d:%02d:%02d" % (hours, rest // 60, rest % 60)) if hours else "%d:%02d" % divmod(rest, 60)


class Progress:
    def __init__(self, stream, files, total_bytes, unchanged):
        self.stream = stream
        self.live = stream.isatty()
        self.files = files
        self.total = total_bytes
        self.unchanged = unchanged
        self.done_files = 0
        self.shown = 0.0
        self.samples = [(time.monotonic(), 0)]

    def add(self, files, total_bytes):
        """Files to read that were counted as unchanged."""
        self.files += files
        self.total += total_bytes
        self.unchanged -= files

    def line(self, done_bytes, now):
        start = self.samples[0]
        text = "publish: read %d of %d files, %s of %s" % (self.done_files, self.files, decimal_bytes(done_bytes),
                                                           decimal_bytes(self.total))
        if now - start[0] >= 1.0 and done_bytes > start[1]:
            rate = (done_bytes - start[1]) / (now - start[0])
            text += ", %s/s, %s left" % (decimal_bytes(rate), duration((self.total - done_bytes) / rate))
        if self.unchanged:
            text += " (%d unchanged, not read)" % self.unchanged
        return text

    def update(self, done_bytes, force=False):
        if not self.live:
            return
        now = time.monotonic()
        if force or now - self.shown >= 0.2:
            self.shown = now
            self.samples = [s for s in self.samples if now - s[0] <= WINDOW_S] + [(now, done_bytes)]
            self.stream.write("\r\033[K" + self.line(done_bytes, now))
            self.stream.flush()

    def end(self):
        if self.live and self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()
