#include "formats/speed_choices.h"

#include <gtest/gtest.h>

// Each offered limit reads as its round rate on the progress line, and lies no lower than it.
TEST(SpeedChoices, OfferedLimitsReadAsRoundRates) {
  const struct {
    uint32_t mebibytes, kbps;
  } cases[] = {{1, 1049}, {2, 2098}, {5, 5243}, {10, 10486}, {20, 20972}};
  for (const auto& c : cases) {
    EXPECT_EQ(kbpsForMebibytes(c.mebibytes), c.kbps) << c.mebibytes;
    EXPECT_GE(uint64_t{c.kbps} * 1000, uint64_t{c.mebibytes} * 1048576) << c.mebibytes;
    EXPECT_LT(uint64_t{c.kbps - 1} * 1000, uint64_t{c.mebibytes} * 1048576) << c.mebibytes;
  }
  const std::vector<SpeedChoice> none = speedChoices(0);
  ASSERT_EQ(none.size(), 6u);
  EXPECT_TRUE(none[0].current);
  EXPECT_EQ(none[0].kbps, 0u);
  EXPECT_EQ(none[0].rate, L"");
  const wchar_t* rates[] = {L"1.0 MiB/s", L"2.0 MiB/s", L"5.0 MiB/s", L"10.0 MiB/s", L"20.0 MiB/s"};
  for (size_t i = 1; i < none.size(); ++i) {
    EXPECT_EQ(none[i].rate, rates[i - 1]) << i;
    EXPECT_FALSE(none[i].current || none[i].custom) << i;
  }
}

// The file's own value is marked: one of the offered ones in place, another first as custom.
TEST(SpeedChoices, TheCurrentValueIsMarked) {
  const std::vector<SpeedChoice> offered = speedChoices(5243);
  ASSERT_EQ(offered.size(), 6u);
  for (const SpeedChoice& c : offered) EXPECT_EQ(c.current, c.kbps == 5243) << c.kbps;
  const std::vector<SpeedChoice> own = speedChoices(3000);
  ASSERT_EQ(own.size(), 7u);
  EXPECT_TRUE(own[0].current && own[0].custom);
  EXPECT_EQ(own[0].kbps, 3000u);
  EXPECT_EQ(own[0].rate, L"2.9 MiB/s");
  for (size_t i = 1; i < own.size(); ++i) EXPECT_FALSE(own[i].current || own[i].custom) << i;
}
