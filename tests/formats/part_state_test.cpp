/*
 * Checks the saved state of a file fetched in parts: its digest, its size and, for each byte
 * range, how much is done. formatPartState and parsePartState must agree with each other, and
 * partStateFits decides whether a parsed state still belongs to the wanted content and layout. The
 * parser insists that the parts cover the size from start to end without gap or overlap.
 */
#include <gtest/gtest.h>

#include "formats/part_state.h"

namespace {

const std::string kDigest(64, 'a');

PartState sample() {
  PartState state;
  state.sha256 = kDigest;
  state.size = 10000000;
  // A third of each range, rounded down, so done stays within the length as the parser requires.
  for (const ByteRange& range : rangeLayout(state.size, 4)) state.parts.push_back({range, range.length / 3});
  return state;
}

}  // namespace

TEST(PartState, RoundTrip) {
  const PartState state = sample();
  PartState back;
  ASSERT_TRUE(parsePartState(formatPartState(state), back));
  EXPECT_EQ(back.sha256, state.sha256);
  EXPECT_EQ(back.size, state.size);
  ASSERT_EQ(back.parts.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(back.parts[i].range.start, state.parts[i].range.start);
    EXPECT_EQ(back.parts[i].range.length, state.parts[i].range.length);
    EXPECT_EQ(back.parts[i].done, state.parts[i].done);
  }
  EXPECT_TRUE(partStateFits(back, kDigest, 10000000, rangeLayout(10000000, 4)));
}

TEST(PartState, RefusedTexts) {
  // Replaces %D in the texts below, so that a refusal comes from the defect in the row and not
  // from a malformed digest.
  const std::string d = kDigest;
  const char* const texts[] = {
      "",
      "KVPARTS 2\n%D 100\n0 100 0\nend\n",
      "KVPARTS 1\n%D 100\n0 100 0\n",                // no end: cut short
      "KVPARTS 1\n%D 100\nend\n",                    // no part
      "KVPARTS 1\n%D 100\n0 50 0\nend\n",            // parts short of the size
      "KVPARTS 1\n%D 100\n0 50 0\n40 60 0\nend\n",   // overlapping
      "KVPARTS 1\n%D 100\n0 50 0\n60 40 0\nend\n",   // a gap
      "KVPARTS 1\n%D 100\n0 100 101\nend\n",         // more done than the part
      "KVPARTS 1\n%D 100\n0 0 0\n0 100 0\nend\n",    // an empty part
      "KVPARTS 1\n%D 100\n0 100 0 0\nend\n",
      "KVPARTS 1\n%D 100\n0 100 -1\nend\n",
      "KVPARTS 1\n%D 100\n0 100  0\nend\n",
      "KVPARTS 1\n%D\n0 100 0\nend\n",
      "KVPARTS 1\nAB 100\n0 100 0\nend\n",
      "KVPARTS 1\n%D 18446744073709551616\n0 100 0\nend\n",
      "KVPARTS 1\n%D 100\n0 18446744073709551615 0\nend\n",
  };
  for (const char* text : texts) {
    std::string t = text;
    const size_t at = t.find("%D");
    // Some rows have no %D, and replace() at npos would throw.
    if (at != std::string::npos) t.replace(at, 2, d);
    PartState state;
    EXPECT_FALSE(parsePartState(t, state)) << t;
  }
}

TEST(PartState, FitsOnlyTheSameContentAndLayout) {
  PartState state;
  ASSERT_TRUE(parsePartState(formatPartState(sample()), state));
  EXPECT_FALSE(partStateFits(state, std::string(64, 'b'), 10000000, rangeLayout(10000000, 4)));
  // The layout is built for the changed size too, so size and ranges agree with each other and
  // only the saved state is out of step.
  EXPECT_FALSE(partStateFits(state, kDigest, 10000001, rangeLayout(10000001, 4)));
  // Same content, but the done counts belong to four ranges and say nothing about five.
  EXPECT_FALSE(partStateFits(state, kDigest, 10000000, rangeLayout(10000000, 5)));
}
