/*
 * Checks by table that voicePackOf gives 0 or 1 for sound files with a matching name and
 * extension, and -1 for near misses.
 */
#include <gtest/gtest.h>

#include "update/local/voice_packs.h"

TEST(VoicePacks, PackOfNames) {
  struct Case {
    const char* key;
    int pack;
  };
  // In the last row yue_v1 is a folder, not the file name.
  const Case cases[] = {
      {"sound/npc/yue_v0012.ogg", 0},
      {"sound/boss/talk_yue03.wav", 0},
      {"sound/yue_v.ogg", 0},
      {"sound/npc/en_v7.mp3", 1},
      {"sound/x/line_en.ogg", 1},
      {"sound/npc/yue0012.ogg", -1},
      {"sound/ui/click_en.bmp", -1},
      {"music/yue_v1.ogg", -1},
      {"sound/npc/yue_v1", -1},
      {"sound/npc/yue_v1.ogg.bak", -1},
      {"sound/npc/talk_yue03x.wav", -1},
      {"sound/npc/lineen.ogg", -1},
      {"sound/yue_v1/readme.ogg", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(voicePackOf(c.key), c.pack) << c.key;
}
