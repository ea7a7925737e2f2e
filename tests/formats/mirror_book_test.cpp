/*
 * Walks a MirrorBook through made-up transfers, with no network involved, and checks where the
 * next one goes and which mirrors fall out of use. choose() takes the mirrors to leave out,
 * returns one and counts a transfer in flight on it; ended() takes that transfer off again and
 * books its outcome, bytes and milliseconds. The calls are therefore paired, and the counts would
 * drift if an ended() went missing. tally() shows the resulting counters and the drop reason for
 * one mirror.
 */
#include "formats/mirror_book.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
constexpr int P = MirrorBook::kPatchServer;
constexpr uint64_t MiB = 1048576;
}  // namespace

// Transfers spread by load; a transfer never goes back to a mirror that failed it; with no
// mirror left for it the patch server takes it.
TEST(MirrorBook, SpreadsByLoadAndMovesFailedTransfersOn) {
  MirrorBook book(3);
  EXPECT_EQ(book.choose({}), 0);
  EXPECT_EQ(book.choose({}), 1);
  EXPECT_EQ(book.choose({}), 2);
  EXPECT_EQ(book.choose({}), 0);
  // Four picks left two transfers on mirror 0 and one each on 1 and 2; this brings mirror 1 to
  // zero.
  book.ended(1, AttemptEnd::Worked, 1000, 5);
  EXPECT_EQ(book.choose({}), 1);  // the least loaded again
  EXPECT_EQ(book.choose({1}), 2);
  EXPECT_EQ(book.choose({0, 1, 2}), P);
  EXPECT_EQ(book.choose({0, 2}), 1);
  // Mirror 1 was picked three times and ended once, which leaves two.
  EXPECT_EQ(book.tally(1).inFlight, 2u);
}

TEST(MirrorBook, DropsAfterFailuresInARowAndFallsBackToThePatchServer) {
  struct Case {
    const char* name;
    std::vector<AttemptEnd> ends;  // on mirror 0
    MirrorDrop dropped;
    uint32_t failures;
  } cases[] = {
      {"three in a row", {AttemptEnd::ServerFailed, AttemptEnd::ServerFailed, AttemptEnd::ServerFailed},
       MirrorDrop::Failures, 3},
      {"a success between", {AttemptEnd::ServerFailed, AttemptEnd::ServerFailed, AttemptEnd::Worked,
                             AttemptEnd::ServerFailed, AttemptEnd::ServerFailed},
       MirrorDrop::None, 4},
      {"local errors say nothing", {AttemptEnd::ServerFailed, AttemptEnd::NotCounted, AttemptEnd::ServerFailed,
                                    AttemptEnd::NotCounted},
       MirrorDrop::None, 2},
  };
  for (const Case& c : cases) {
    MirrorBook book(1);
    std::vector<size_t> dropped;
    for (AttemptEnd end : c.ends) {
      // With a single mirror, a drop that came too early would return P here and stop the case
      // before its last outcome.
      ASSERT_EQ(book.choose({}), 0) << c.name;
      // ended() returns the mirrors that this very call dropped, so a drop is reported at the
      // moment it happens.
      for (size_t m : book.ended(0, end, 10, 1)) dropped.push_back(m);
    }
    EXPECT_EQ(book.tally(0).dropped, c.dropped) << c.name;
    EXPECT_EQ(book.tally(0).failures, c.failures) << c.name;
    // Bytes count whatever the outcome: five ends of 10 bytes give 50, failed ones included.
    EXPECT_EQ(book.tally(0).bytes, 10u * c.ends.size()) << c.name;
    EXPECT_EQ(dropped, c.dropped == MirrorDrop::None ? std::vector<size_t>{} : std::vector<size_t>{0}) << c.name;
    EXPECT_EQ(book.choose({}), c.dropped == MirrorDrop::None ? 0 : P) << c.name;
  }
  // Failures of transfers already in flight on a dropped mirror drop it only once.
  MirrorBook book(2);
  // Leaving out mirror 1 puts all five transfers on mirror 0 before the first of them fails.
  for (int i = 0; i < 5; ++i) book.choose({1});
  size_t drops = 0;
  // The third failure drops the mirror; the fourth and fifth still raise its failure count but
  // return an empty list.
  for (int i = 0; i < 5; ++i) drops += book.ended(0, AttemptEnd::ServerFailed, 0, 1).size();
  EXPECT_EQ(drops, 1u);
  EXPECT_EQ(book.tally(0).failures, 5u);
  EXPECT_EQ(book.inUse(), 1u);
  book.ended(P, AttemptEnd::Worked, 777, 1);
  EXPECT_EQ(book.patchServerBytes(), 777u);
}

TEST(MirrorBook, DropsAMirrorFarSlowerThanTheFastestButNeverTheLast) {
  struct Sample {
    int mirror;
    uint64_t bytes, ms;
  };
  struct Case {
    const char* name;
    size_t mirrors;
    std::vector<Sample> samples;
    // One entry per mirror, in index order.
    std::vector<MirrorDrop> expected;
  } cases[] = {
      // 100 MB/s against 10 MB/s: dropped once both have enough timed bytes.
      {"far slower", 2, {{0, 8 * MiB, 80}, {1, 2 * MiB, 200}, {1, 2 * MiB, 200}},
       {MirrorDrop::None, MirrorDrop::Slow}},
      {"not yet judged", 2, {{0, 8 * MiB, 80}, {1, 2 * MiB, 200}}, {MirrorDrop::None, MirrorDrop::None}},
      {"only a little slower", 2, {{0, 8 * MiB, 80}, {1, 4 * MiB, 300}}, {MirrorDrop::None, MirrorDrop::None}},
      // Small files measure round trips: they never count for the speed.
      {"small files", 2, {{0, 8 * MiB, 80}, {1, 100000, 1000}, {1, 100000, 1000}, {1, 4 * MiB, 40}},
       {MirrorDrop::None, MirrorDrop::None}},
      {"the slowest of three", 3, {{0, 8 * MiB, 80}, {1, 8 * MiB, 100}, {2, 8 * MiB, 5000}},
       {MirrorDrop::None, MirrorDrop::None, MirrorDrop::Slow}},
  };
  for (const Case& c : cases) {
    MirrorBook book(c.mirrors);
    for (const Sample& s : c.samples) {
      // With the other mirrors left out, choose() can return only the sample's mirror or P, so the
      // assertion also proves that the mirror was still in use.
      std::vector<int> others;
      for (size_t m = 0; m < c.mirrors; ++m)
        if (static_cast<int>(m) != s.mirror) others.push_back(static_cast<int>(m));
      ASSERT_EQ(book.choose(others), s.mirror) << c.name;
      book.ended(s.mirror, AttemptEnd::Worked, s.bytes, s.ms);
    }
    for (size_t m = 0; m < c.mirrors; ++m) EXPECT_EQ(book.tally(m).dropped, c.expected[m]) << c.name << " " << m;
  }
  // The last mirror in use stays however slow it is.
  MirrorBook book(2);
  // Takes mirror 1 out without a transfer, so mirror 0 is the last one when its 8 MiB need 100
  // seconds.
  book.unanswered(1);
  book.choose({});
  book.ended(0, AttemptEnd::Worked, 8 * MiB, 100000);
  EXPECT_EQ(book.tally(0).dropped, MirrorDrop::None);
  EXPECT_EQ(book.tally(1).dropped, MirrorDrop::NoAnswer);
  EXPECT_EQ(book.choose({}), 0);
}
