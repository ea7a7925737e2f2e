"""The pre-download of a packed client fetches the upcoming release in the forms this
player's update takes: the standard form of the groups chosen standard (from the upcoming
release's own KVStd.idx), none of a voice pack not installed; made live, the update then
takes it all from the staging folder and ends byte-exact."""
import os
import subprocess
import sys
import unittest

from kvharness import GameFolder, patch_settings
from releases import Release
from servers import NginxServer
from test_hd_voice import Content, ContentChecks, sha
from test_predownload import FAST, PUBLISHER, STAGE, blob_requests, predownload


def requested_digests(lines):
    return {line.split('"GET /blob/')[1][:64] for line in blob_requests(lines)}


class PredownloadInThePlayersForms(ContentChecks, unittest.TestCase):
    def test_only_the_chosen_forms_and_voice_packs_are_staged(self):
        cases = [
            # ([Res] of the player, HD choice per group, voice packs (Cantonese, English))
            ("HD1=0\nHD2=0\nHD3=0\nVoiceYue=0\nVoiceEn=1\n", (0, 0, 0), (0, 1)),
            ("HD1=1\nHD2=0\nHD3=1\nVoiceYue=1\nVoiceEn=0\n", (1, 0, 1), (1, 0)),
        ]
        for res, choice, voices in cases:
            with self.subTest(res=res):
                self.staged_in_the_players_forms(res, choice, voices)

    def staged_in_the_players_forms(self, res, choice, voices):
        live, upcoming = Content(seed=3), Content(seed=4)
        with Release(live.files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            live.publish_standard(release)
            game.write_settings(patch_settings(nginx.port, FAST + "[Res]\n" + res))
            self.run_ok(game)
            installed = live.expected(choice, voices)
            self.assertReadsBack(game, installed)

            release.publish(upcoming.files, 2, upcoming=True)
            upcoming.publish_standard(release)
            wanted = upcoming.expected(choice, voices)
            new = {sha(data) for rel, data in wanted.items() if installed.get(rel) != data}
            seen = len(nginx.access_log_lines())
            code, lines = predownload(game)
            self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
            staged = sorted(os.listdir(game.file(STAGE)))
            self.assertEqual(staged, sorted(new))
            self.assertEqual(requested_digests(nginx.access_log_lines()[seen:]), new)
            self.assertTrue(any(line.startswith("pre-download of version 2 complete: %d files" % len(new))
                                for line in lines), lines)

            done = subprocess.run([sys.executable, PUBLISHER, "golive", release.out], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            seen = len(nginx.access_log_lines())
            self.run_ok(game)
            self.assertEqual(blob_requests(nginx.access_log_lines()[seen:]), [])
            self.assertIn("taken from the pre-download: KVStd.idx (%d bytes)" % len(upcoming.files["KVStd.idx"]),
                          game.log_messages())
            self.assertReadsBack(game, wanted)
            self.assertEqual(os.listdir(game.file(STAGE)), [])

    def test_a_standard_form_not_on_the_server_yet_comes_at_the_next_run(self):
        live, upcoming = Content(seed=3), Content(seed=4)
        late = upcoming.standard["fx/f0.dds"]
        with Release(live.files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            live.publish_standard(release)
            game.write_settings(patch_settings(nginx.port, FAST + "[Res]\nHD1=1\nHD2=1\nHD3=0\n"))
            self.run_ok(game)
            release.publish(upcoming.files, 2, upcoming=True)
            upcoming.publish_standard(release, skip=("fx/f0.dds",))
            code, lines = predownload(game)
            self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
            self.assertIn("pre-download of version 2: 1 standard files are not on the server: the update fetches "
                          "them in HD", lines)
            self.assertTrue(any(line.startswith("pre-download of version 2 complete: ") for line in lines), lines)
            self.assertNotIn(sha(late), os.listdir(game.file(STAGE)))

            upcoming.publish_standard(release)
            seen = len(nginx.access_log_lines())
            code, lines = predownload(game)
            self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
            self.assertEqual(requested_digests(nginx.access_log_lines()[seen:]), {sha(late)})
            self.assertIn(sha(late), os.listdir(game.file(STAGE)))


if __name__ == "__main__":
    unittest.main()
