/*
 * Checks how preview text turns into launcher state: a word into a control state, and two
 * comma-separated values into installed packs, ticks and dialog flags. Words match in any letter
 * case but only as a whole, so "press" gives no state. The byte totals must agree exactly with the
 * packs marked as installed.
 */
#include "ui/preview.h"

#include <gtest/gtest.h>

#include "update/report/update_sink.h"

TEST(Preview, ArtStateNames) {
  using S = ControlState;
  const struct { const wchar_t* value; std::optional<ControlState> state; } cases[] = {
      {L"normal", S::Normal},     {L"HOVER", S::Hot},         {L"focus", S::Hot}, {L"Pressed", S::Pressed},
      {L"disabled", S::Disabled}, {L"", std::nullopt}, {L"press", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(previewArtState(c.value), c.state) << c.value;
}

TEST(Preview, ResourcesAndVoiceValues) {
  const uint64_t gib = 1ull << 30;
  const struct {
    // Three digits give the installed packs, then comes the dialog flag, then three ticks:
    // "101,1,011" installs 0 and 2 but ticks 1 and 2. Ticks left out repeat the installed digits.
    const wchar_t* res;
    // Fills ticks 3 and 4 and the tab flag; a third part replaces those ticks, as "10,1,01" does.
    const wchar_t* voice;
    bool used;
    int installed[3];
    int ticks[5];
    bool dialog, voiceTab, voiceValid;
  } cases[] = {
      {L"", L"", false, {0, 0, 0}, {0, 0, 0, 0, 0}, false, false, false},
      {L"11", L"11", false, {0, 0, 0}, {0, 0, 0, 0, 0}, false, false, false},  // too short: nothing
      {L"101", L"", true, {1, 0, 1}, {1, 0, 1, 0, 0}, false, false, false},
      {L"101,1,011", L"1", true, {1, 0, 1}, {0, 1, 1, 0, 0}, true, false, false},
      {L"101,1", L"10", true, {1, 0, 1}, {1, 0, 1, 1, 0}, true, false, true},  // ends after the flag
      {L"000,1,", L"01,", true, {0, 0, 0}, {0, 0, 0, 0, 1}, true, false, true},  // nothing after a comma
      {L"010,0,111", L"10,1,01", true, {0, 1, 0}, {0, 1, 0, 0, 1}, false, true, true},
      {L"111", L"11,x,00", true, {1, 1, 1}, {1, 1, 1, 0, 0}, false, false, true},
  };
  for (const auto& c : cases) {
    ResourcesInfo info;
    int ticks[5] = {0, 0, 0, 0, 0};
    bool dialog = false, voiceTab = false;
    EXPECT_EQ(previewResources(c.res, c.voice, info, ticks, &dialog, &voiceTab), c.used) << c.res;
    if (!c.used) continue;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info.hdInstalled[i], c.installed[i]) << c.res << " " << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ticks[i], c.ticks[i]) << c.res << " tick " << i;
    EXPECT_EQ(dialog, c.dialog) << c.res;
    EXPECT_EQ(voiceTab, c.voiceTab) << c.res;
    EXPECT_EQ(info.voiceValid, c.voiceValid) << c.res;
    EXPECT_EQ(info.hdSize[0], static_cast<uint64_t>(4.558 * gib));
    EXPECT_EQ(info.allHdTotal, 18468359372ull);
    uint64_t current = 10565619548ull;
    const double sizes[3] = {4.558, 3.433, 0.945}, replaced[3] = {0.781, 0.533, 0.230};
    // Both sizes are cut to whole bytes before subtracting; cutting the difference instead could
    // miss the total by one byte.
    for (int i = 0; i < 3; ++i)
      if (c.installed[i]) current += static_cast<uint64_t>(sizes[i] * gib) - static_cast<uint64_t>(replaced[i] * gib);
    EXPECT_EQ(info.currentTotal, current) << c.res;
  }
}
