"""The news panel in the real launcher window under Xvfb: web news fetched over HTTPS from
the test server (a CA trusted in the test prefix for this run), else the local announcements
file, else the built-in notices; screenshots land in build/windows/window-shots."""
import atexit
import os
import sys
import unittest

import kvharness
from kvharness import BUILD_DIR, GameFolder
from kvwindow import Window, rgb

sys.path.insert(0, os.path.join(kvharness.SOURCE_DIR, "tools"))
from news_server import NewsServer, TrustedTestCA  # noqa: E402

SHOTS = os.path.join(BUILD_DIR, "window-shots")
SEPARATOR = "4A4441"  # (74, 68, 65) below the first news row
TITLE = "F7EAD2"      # (247, 234, 210)

trusted = TrustedTestCA(kvharness.WINE_RUN, kvharness.wine_env())


def setUpModule():
    trusted.start()


def tearDownModule():
    trusted.stop()


class NewsPanelInTheWindow(unittest.TestCase):
    def setUp(self):
        self.server = NewsServer(trusted.ca).start()
        self.addCleanup(self.server.stop)
        self.game = GameFolder()
        self.addCleanup(self.game.__exit__)

    def settings(self, extra):
        self.game.write_settings("[Launcher]\nLocalTest=1\n%s\n[Server]\nHost=127.0.0.1\n" % extra)

    def shot(self, window, name):
        os.makedirs(SHOTS, exist_ok=True)
        return window.shot(os.path.join(SHOTS, name + ".png"))

    def test_web_news_in_preview(self):
        self.server.answer([{"tag": "Event", "title": "Winter festival starts on Friday", "url": "https://news.example/1",
                             "date": "2026-12-18"},
                            {"tag": "Update", "title": "Client 1.4.2 released", "url": "", "date": "2026-12-10"}],
                           '"w1"')
        self.settings("WebNewsUrl=%s" % self.server.url())
        with Window(self.game, "/preview", "--locale=en") as window:
            window.wait_log(lambda m: m.startswith("webnews: 2 items (HTTP 200"), what="the web news answer")
            window.wait_pixel(700, 420, SEPARATOR)
            rows = self.shot(window, "news-web-en")
            self.assertEqual(rgb(rows, 700, 464), SEPARATOR)  # below the second row
            self.assertNotEqual(rgb(rows, 700, 508), SEPARATOR)  # no third row
            self.assertEqual(window.close(), 0)
        (request,) = self.server.taken_requests()
        self.assertEqual(request["query"], "limit=4&lang=en")
        self.assertFalse(os.path.exists(self.game.file("launcher-webnews.en.cache")))  # preview writes nothing

    def test_a_fetch_under_way_is_cancelled_at_exit(self):
        self.server.trickle_gap = 0.5
        self.server.mode = "trickle"
        self.settings("WebNewsUrl=%s" % self.server.url())
        with Window(self.game, "/preview", "--locale=en") as window:
            kvharness.wait_for(lambda: self.server.requests, what="the news request")
            self.assertEqual(window.close(), 0)
        messages = self.game.log_messages()
        self.assertIn("webnews: the fetch under way was cancelled at exit", messages)
        self.assertIn("launcher exit", messages)
        self.assertFalse([m for m in messages if m.startswith("webnews: keeping")], messages)
        # The client hung up: nothing of the fetch outlived the window.
        kvharness.wait_for(lambda: self.server.trickle_cut == 1, what="the trickle cut off")

    def test_local_file_and_built_in_notices(self):
        for name, extra, files in (
                ("news-local-zh", "WebNews=0", {"launcher-news.txt": "本地公告一 | https://local.example/1 | 正文\n本地公告二\n"}),
                ("news-builtin-zh", "WebNews=0", {})):
            with self.subTest(name=name):
                self.settings(extra)
                for path, text in files.items():
                    self.game.write(path, text)
                with Window(self.game, "/preview", "--locale=zh-CN") as window:
                    window.wait_pixel(700, 420, SEPARATOR)
                    rows = self.shot(window, name)
                    self.assertEqual(rgb(rows, 700, 464), SEPARATOR)
                    # Separators run below the first three rows drawn: a third row has one.
                    self.assertEqual(rgb(rows, 700, 508) == SEPARATOR, not files)
                    self.assertEqual(window.close(), 0)
                for path in files:
                    os.unlink(self.game.file(path))


if __name__ == "__main__":
    unittest.main()
