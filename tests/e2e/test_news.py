"""Web news over real HTTPS under wine (kvnews.exe drives the real fetch, its thread and the
window's handling of the answer) against a local news server whose certificate is signed by
a test CA trusted for this run only, in the wine prefix's own root store: the cache and its ETag, 304, failures that keep the
list, the English list, certificates of another CA, limits and time-outs."""
import atexit
import os
import re
import sys
import unittest

import kvharness
from kvharness import GameFolder, run_windows, wait_for, windows_path

sys.path.insert(0, os.path.join(kvharness.SOURCE_DIR, "tools"))
from news_server import NewsServer, TestCA, TrustedTestCA  # noqa: E402

KVNEWS = os.path.join(kvharness.BIN_DIR, "kvnews.exe")
CACHE_ZH = "launcher-webnews.cache"
CACHE_EN = "launcher-webnews.en.cache"

trusted = TrustedTestCA(kvharness.WINE_RUN, kvharness.wine_env())


def setUpModule():
    trusted.start()


def tearDownModule():
    trusted.stop()


def items(*titles, url="https://news.example/%d"):
    return [{"tag": "T%d" % i, "title": t, "url": url % i if "%d" in url else url, "date": "2026-12-%02d" % (i + 1)}
            for i, t in enumerate(titles)]


class NewsCase(unittest.TestCase):
    ca = None

    def setUp(self):
        self.server = NewsServer(self.ca or trusted.ca).start()
        self.addCleanup(self.server.stop)
        self.game = GameFolder()
        self.addCleanup(self.game.__exit__)
        self.settings()

    def settings(self, locale="zh-CN", url=None, extra=""):
        self.game.write_settings("[Server]\nHost=127.0.0.1\n[Language]\nLocale=%s\n[Launcher]\nWebNewsUrl=%s\n"
                                 "WebNewsLimit=4\n%s" % (locale, url or self.server.url(), extra))

    def kvnews(self, verb, *args, timeout=90, unset=()):
        done = run_windows(KVNEWS, verb, windows_path(self.game.path), *args, timeout=timeout, unset=unset)
        lines = done.stdout.decode("utf-8", "replace").splitlines()
        if done.returncode != 0:
            lines.append("exit code %d: %s" % (done.returncode, done.stderr.decode("utf-8", "replace")[-2000:]))
        return done.returncode, lines

    def window(self, *args):
        rc, lines = self.kvnews("window", *args)
        self.assertEqual(rc, 0, lines)
        return lines

    def cache(self, name=CACHE_ZH):
        try:
            return self.game.read(name)
        except FileNotFoundError:
            return None

    def news_log(self):
        return [m for m in self.game.log_messages() if m.startswith("webnews: ")]


class WebNewsTest(NewsCase):
    def test_first_fetch_fills_the_cache_and_the_next_start_asks_with_its_etag(self):
        long_link = "https://news.example/" + "x" * 2100
        answer = items(*["news %d" % i for i in range(25)])
        answer[1]["url"] = long_link
        answer[2]["url"] = "mailto:someone@news.example"
        body = self.server.answer(answer, '"v1"', more_url="https://news.example/more")
        lines = self.window()
        self.assertIn("cache 0 etag ", lines)
        self.assertIn("answer replaced", lines)
        self.assertIn('list 20 etag "v1"', lines)  # asked for 4, kept up to 20
        self.assertIn("item T0|news 0|https://news.example/0|2026-12-01", lines)
        # An over-long link is refused, not cut into a shorter one.
        self.assertIn("item T1|news 1||2026-12-02", lines)
        self.assertIn("item T2|news 2||2026-12-03", lines)
        self.assertIn("more https://news.example/more", lines)
        self.assertIn("entry \u3010T0\u3011news 0|https://news.example/0", lines)
        self.assertIn("entry \u3010T1\u3011news 1|", lines)
        self.assertEqual(self.cache(), b'KVWEBNEWS 1\netag "v1"\n\n' + body)
        self.assertIsNone(self.cache(CACHE_EN))
        self.assertIn("webnews: 20 items (HTTP 200, %d bytes)" % len(body), self.news_log())
        (request,) = self.server.taken_requests()
        self.assertEqual(request["path"], "/api/v1/launcher")
        self.assertEqual(request["query"], "limit=4")
        self.assertEqual(request["headers"].get("accept"), "application/json")
        self.assertEqual(request["headers"].get("cache-control"), "no-cache")
        self.assertEqual(request["headers"].get("user-agent"), "KVLauncher/1.0")
        self.assertNotIn("if-none-match", request["headers"])

        # Next start: the cached list at once, then a conditional request that gets 304.
        lines = self.window()
        self.assertIn('cache 20 etag "v1"', lines)
        self.assertLess(lines.index('cache 20 etag "v1"'), lines.index("answer kept"))
        self.assertIn('list 20 etag "v1"', lines)
        (request,) = self.server.taken_requests()
        self.assertEqual(request["headers"].get("if-none-match"), '"v1"')
        log = self.news_log()
        self.assertIn("webnews: 20 items from %s" % windows_path(self.game.file(CACHE_ZH)), log)
        self.assertEqual(log[-1], "webnews: not modified (304)")
        self.assertEqual(self.cache(), b'KVWEBNEWS 1\netag "v1"\n\n' + body)

        # A server failure keeps the last list and says so.
        self.server.mode = "500"
        lines = self.window()
        self.assertIn('list 20 etag "v1"', lines)
        self.assertEqual(self.news_log()[-1], "webnews: keeping the last list (HTTP 500: )")
        self.assertEqual(self.cache(), b'KVWEBNEWS 1\netag "v1"\n\n' + body)

        # A changed list replaces the old one and the cache.
        body2 = self.server.answer(items("fresh"), '"v2"')
        lines = self.window()
        self.assertIn('list 1 etag "v2"', lines)
        self.assertEqual(self.cache(), b'KVWEBNEWS 1\netag "v2"\n\n' + body2)
        self.assertEqual(self.server.taken_requests()[-1]["headers"].get("if-none-match"), '"v1"')

    def test_hostile_links_are_emptied_and_direction_controls_dropped(self):
        answer = items("photo\u202egnp.exe", "b", "c", "d")
        answer[0]["url"] = 'https://localhost/"--x'
        answer[1]["url"] = "https://\\\\server\\share"
        answer[2]["url"] = "https://news.example/a b"
        answer[3]["url"] = "https://news.example/\u202ex"
        self.server.answer(answer, '"h"', more_url="https://news.example/more'x",
                           website_url="https://news.example/\u0001x")
        lines = self.window()
        self.assertEqual([l for l in lines[lines.index('list 4 etag "h"'):] if l.startswith(("item ", "more", "website"))],
                         ["item T0|photognp.exe||2026-12-01", "item T1|b||2026-12-02", "item T2|c||2026-12-03",
                          "item T3|d||2026-12-04"])
        self.assertIn("entry \u3010T0\u3011photognp.exe|", lines)

    def test_english_asks_with_lang_and_keeps_its_own_cache(self):
        zh_body = self.server.answer(items("zh news"), '"zh"')
        self.window()
        self.assertEqual(self.cache(), b'KVWEBNEWS 1\netag "zh"\n\n' + zh_body)
        self.server.taken_requests()

        self.settings(locale="en")
        en_body = self.server.answer(items("en news"), '"en"')
        lines = self.window()
        self.assertIn("cache 0 etag ", lines)  # the Chinese cache is not the English one
        self.assertIn("entry [T0] en news|https://news.example/0", lines)
        (request,) = self.server.taken_requests()
        self.assertEqual(request["query"], "limit=4&lang=en")
        self.assertNotIn("if-none-match", request["headers"])
        self.assertEqual(self.cache(CACHE_EN), b'KVWEBNEWS 1\netag "en"\n\n' + en_body)
        self.assertEqual(self.cache(), b'KVWEBNEWS 1\netag "zh"\n\n' + zh_body)

        # Switching back to Chinese loads the Chinese cache and asks again without lang.
        lines = self.window("--switch-to", "zh-TW")
        self.assertIn('switched 1 etag "zh"', lines)
        requests = self.server.taken_requests()
        self.assertEqual([r["query"] for r in requests], ["limit=4&lang=en", "limit=4"])
        self.assertEqual(requests[1]["headers"].get("if-none-match"), '"zh"')

    def test_an_answer_for_the_other_language_is_dropped_and_asked_again(self):
        self.server.answer(items("news"), '"v1"')
        lines = self.window("--switch-early", "en")
        self.assertIn("webnews: answer for the other language dropped", self.news_log())
        self.assertEqual([r["query"] for r in self.server.taken_requests()], ["limit=4", "limit=4&lang=en"])
        self.assertIsNotNone(self.cache(CACHE_EN))
        self.assertIsNone(self.cache())
        self.assertIn('list 1 etag "v1"', lines)

    def test_query_in_the_address_and_plain_http(self):
        self.server.answer(items("a"), '"q"')
        rc, lines = self.kvnews("fetch", self.server.url("/api?site=1"), "--limit", "11", "--lang", "en")
        self.assertIn("status 200 parsed 1 bytes %d" % len(self.server.body), lines)
        self.assertEqual(self.server.taken_requests()[0]["query"], "site=1&limit=10&lang=en")
        rc, lines = self.kvnews("fetch", "http://localhost:%d/api" % self.server.port)
        self.assertIn("error bad url (HTTPS only)", lines)
        self.assertEqual(self.server.taken_requests(), [])

    def test_answer_size_limit(self):
        base = self.server.answer(items("big"), '"big"')
        for size, ok in ((524288, True), (524289, False)):
            with self.server.lock:
                self.server.body = base + b" " * (size - len(base))
            rc, lines = self.kvnews("fetch", self.server.url())
            if ok:
                self.assertIn("status 200 parsed 1 bytes 524288", lines)
                self.assertIn("error ", lines)
            else:
                self.assertIn("error response too large", lines)
                self.assertTrue(lines[0].startswith("status 200 parsed 0"), lines)

    def test_failures_keep_the_list(self):
        body = self.server.answer(items("kept"), '"k"')
        self.window()
        # A redirect from HTTPS to plain HTTP is not followed: the 302 itself reaches the
        # caller, or (under wine) the request fails with 12156 (redirect failed).
        cases = [("ok", b'{"ok":false}', r"keeping the last list \(HTTP 200: parse: ok != true\)"),
                 ("ok", b"<html>", r"keeping the last list \(HTTP 200: parse: not JSON\)"),
                 ("redirect", b"", r"keeping the last list \(HTTP (302: |0: request: 12156.*)\)")]
        for mode, answer, line in cases:
            with self.server.lock:
                self.server.mode, self.server.body, self.server.etag = mode, answer, '"new"'
            lines = self.window()
            self.assertIn('list 1 etag "k"', lines)
            self.assertRegex(self.news_log()[-1], "^webnews: " + line + "$")
            self.assertEqual(self.cache(), b'KVWEBNEWS 1\netag "k"\n\n' + body)
        self.assertNotIn("/plain", [r["path"] for r in self.server.taken_requests()])

    def test_a_cache_that_cannot_be_written_is_logged(self):
        os.makedirs(self.game.file(CACHE_ZH))  # a folder in the cache's place
        self.server.answer(items("shown anyway"), '"w"')
        lines = self.window()
        self.assertIn('list 1 etag "w"', lines)
        self.assertIn("entry \u3010T0\u3011shown anyway|https://news.example/0", lines)
        self.assertRegex(self.news_log()[-1], r"^webnews: cannot write %s: \d+" % re.escape(windows_path(self.game.file(CACHE_ZH))))

    def test_trickled_headers_meet_the_deadline_or_the_cancel(self):
        # A byte every half second restarts every time-out; only the whole-fetch bound ends it.
        self.server.trickle_gap = 0.5
        self.server.mode = "trickle"
        for args, error in ((("--deadline", "3000"), "error deadline passed (3 s)"),
                            (("--cancel-after", "2000"), "error cancelled")):
            rc, lines = self.kvnews("fetch", self.server.url(), *args, timeout=120)
            self.assertEqual(rc, 0, lines)
            self.assertEqual(lines[:2], ["status 0 parsed 0 bytes 0", error])
        # The client hung up on both: nothing of them is left running at the server.
        wait_for(lambda: self.server.trickle_cut >= 2, timeout=30, what="both trickles cut off")

    def test_trickled_headers_end_with_the_log_line_and_the_list_stays(self):
        body = self.server.answer(items("kept"), '"k"')
        self.window()
        self.server.trickle_gap = 1.0
        self.server.mode = "trickle"
        lines = self.window()
        self.assertIn('list 1 etag "k"', lines)
        self.assertEqual(self.news_log()[-1], "webnews: keeping the last list (HTTP 0: deadline passed (30 s))")
        self.assertEqual(self.cache(), b'KVWEBNEWS 1\netag "k"\n\n' + body)

    def test_a_stalled_answer_times_out(self):
        self.server.mode = "stall"
        rc, lines = self.kvnews("fetch", self.server.url(), timeout=120)
        self.assertIn("status 0 parsed 0 bytes 0", lines)
        # Windows reports a time-out as 12002; wine's socket layer gives 10060.
        self.assertTrue(any(re.match(r"^error request: (12002|10060)", l) for l in lines), lines)


def bitmap_pixel(data, x, y):
    """RGB of window point (x, y) in kvnews paint's bitmap, which shows (560, 290) onwards."""
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    at = offset + ((y - 290) * width + (x - 560)) * 4
    b, g, r = data[at], data[at + 1], data[at + 2]
    return (r, g, b)


class NewsPanelPaintTest(NewsCase):
    """The panel as the window paints it, from the built-in notices and from a cache."""

    def paint(self, *args):
        # Off screen: wine's GDI paints a memory bitmap without any display.
        rc, lines = self.kvnews("paint", windows_path(self.game.file("panel.bmp")), *args, unset=("DISPLAY",))
        self.assertEqual(rc, 0, lines)
        return lines, self.game.read("panel.bmp")

    def test_rows_separators_highlight_and_scroll_bar(self):
        backdrop = (0x20, 0x20, 0x26)
        lines, image = self.paint("--hot", "1")
        self.assertIn("painted 4 entries", lines)  # the built-in notices
        self.assertEqual(bitmap_pixel(image, 700, 420), (74, 68, 65))     # below row 0
        self.assertEqual(bitmap_pixel(image, 640, 440), (240, 157, 174))  # row 1's accent bar
        self.assertEqual(bitmap_pixel(image, 700, 552), backdrop)         # no separator under row 3
        self.assertEqual(bitmap_pixel(image, 1085, 460), backdrop)        # four entries: no scroll bar

        self.server.answer(items(*["n%d" % i for i in range(5)]), '"p"')
        self.window()
        lines, image = self.paint("--scroll", "1")
        self.assertIn("painted 5 entries", lines)
        self.assertEqual(bitmap_pixel(image, 1085, 376), (49, 40, 40))    # track above the thumb
        self.assertEqual(bitmap_pixel(image, 1085, 500), (185, 143, 103))  # the thumb at the bottom


    def test_entries_from_the_announcements_file_unless_web_news_came(self):
        self.game.write("launcher-news.txt", "\ufeff# ours\nLocal one | https://local.example/1 | a\\nb\n"
                        "Local two || b\nbad link | javascript:x | c\n")
        self.game.write("launcher-news.en.txt", "English one\n")
        lines, _ = self.paint()
        self.assertEqual([l for l in lines if l.startswith("entry ")],
                         ["entry Local one|https://local.example/1", "entry Local two|", "entry bad link|"])
        self.settings(locale="en")
        lines, _ = self.paint()
        self.assertEqual([l for l in lines if l.startswith("entry ")], ["entry English one|"])
        self.server.answer(items("web"), '"w"')
        self.window()
        lines, _ = self.paint()
        self.assertEqual([l for l in lines if l.startswith("entry ")], ["entry [T0] web|https://news.example/0"])


class WrongCertificateTest(NewsCase):
    """A certificate for localhost signed by a CA nobody trusts."""

    @classmethod
    def setUpClass(cls):
        cls.ca = TestCA("KVLauncher untrusted CA")

    @classmethod
    def tearDownClass(cls):
        cls.ca.remove()

    def test_refused(self):
        self.server.answer(items("never"), '"x"')
        rc, lines = self.kvnews("fetch", self.server.url())
        self.assertIn("status 0 parsed 0 bytes 0", lines)
        # Windows reports 12175 for a certificate it does not trust; wine gives 12157.
        self.assertTrue(any(re.match(r"^error request: (12175|12157)", l) for l in lines), lines)
        lines = self.window()
        self.assertIn("list 0 etag ", lines)
        self.assertTrue(self.news_log()[-1].startswith("webnews: keeping the last list (HTTP 0: request: "))
        self.assertIsNone(self.cache())


if __name__ == "__main__":
    unittest.main()
