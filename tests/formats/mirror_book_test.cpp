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
  book.ended(1, AttemptEnd::Worked, 1000);
  EXPECT_EQ(book.choose({}), 1);  // the least loaded again
  EXPECT_EQ(book.choose({1}), 2);
  EXPECT_EQ(book.choose({0, 1, 2}), P);
  EXPECT_EQ(book.choose({0, 2}), 1);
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
      ASSERT_EQ(book.choose({}), 0) << c.name;
      for (size_t m : book.ended(0, end, 10)) dropped.push_back(m);
    }
    EXPECT_EQ(book.tally(0).dropped, c.dropped) << c.name;
    EXPECT_EQ(book.tally(0).failures, c.failures) << c.name;
    EXPECT_EQ(book.tally(0).bytes, 10u * c.ends.size()) << c.name;
    EXPECT_EQ(dropped, c.dropped == MirrorDrop::None ? std::vector<size_t>{} : std::vector<size_t>{0}) << c.name;
    EXPECT_EQ(book.choose({}), c.dropped == MirrorDrop::None ? 0 : P) << c.name;
  }
  // Failures of transfers already in flight on a dropped mirror drop it only once.
  MirrorBook book(2);
  for (int i = 0; i < 5; ++i) book.choose({1});
  size_t drops = 0;
  for (int i = 0; i < 5; ++i) drops += book.ended(0, AttemptEnd::ServerFailed, 0).size();
  EXPECT_EQ(drops, 1u);
  EXPECT_EQ(book.tally(0).failures, 5u);
  EXPECT_EQ(book.inUse(), 1u);
  book.ended(P, AttemptEnd::Worked, 777);
  EXPECT_EQ(book.patchServerBytes(), 777u);
}

// Speeds per connection from the bodies' pace, in flight or ended: a mirror is judged once
// its connections ran a few seconds together, against one that delivered enough to measure.
TEST(MirrorBook, DropsAMirrorFarSlowerThanTheFastestButNeverTheLast) {
  struct Sample {
    int mirror;
    uint64_t bytes, ms;
  };
  struct Case {
    const char* name;
    size_t mirrors;
    std::vector<Sample> samples;
    std::vector<MirrorDrop> expected;
  } cases[] = {
      // 100 MB/s against 300 kB/s per connection: judged after 3 s of its connections.
      {"far slower", 2, {{0, 8 * MiB, 80}, {1, 300000, 1000}, {1, 300000, 1000}, {1, 300000, 1000}},
       {MirrorDrop::None, MirrorDrop::Slow}},
      {"not yet judged", 2, {{0, 8 * MiB, 80}, {1, 300000, 1000}, {1, 300000, 1000}},
       {MirrorDrop::None, MirrorDrop::None}},
      {"only a little slower", 2, {{0, 8 * MiB, 80}, {1, 40 * MiB, 3000}},
       {MirrorDrop::None, MirrorDrop::None}},
      // A trickle of 40 bytes a second on ten connections for half a second each.
      {"trickling", 2, {{0, 300000, 10}, {1, 200, 5000}}, {MirrorDrop::None, MirrorDrop::Slow}},
      // 300 kB that were waiting in the socket are no measure of 300 MB/s: 20 MB/s stays.
      {"a quick first body", 2, {{0, 300000, 1}, {1, 60000000, 3000}}, {MirrorDrop::None, MirrorDrop::None}},
      // Nothing to compare with: the other has not delivered enough to be a measure.
      {"no measure yet", 2, {{0, 100000, 1}, {1, 200, 5000}}, {MirrorDrop::None, MirrorDrop::None}},
      {"the slowest of three", 3, {{0, 8 * MiB, 80}, {1, 8 * MiB, 100}, {2, 8 * MiB, 5000}},
       {MirrorDrop::None, MirrorDrop::None, MirrorDrop::Slow}},
  };
  for (const Case& c : cases) {
    MirrorBook book(c.mirrors);
    for (const Sample& s : c.samples) book.moved(s.mirror, s.bytes, s.ms);
    for (size_t m = 0; m < c.mirrors; ++m) EXPECT_EQ(book.tally(m).dropped, c.expected[m]) << c.name << " " << m;
  }
  // The last mirror in use stays however slow it is.
  MirrorBook book(2);
  book.unanswered(1);
  book.moved(0, 1000, 100000);
  EXPECT_EQ(book.tally(0).dropped, MirrorDrop::None);
  EXPECT_EQ(book.tally(1).dropped, MirrorDrop::NoAnswer);
  EXPECT_EQ(book.choose({}), 0);
}

// A transfer on a slow mirror goes to a faster one while it is in flight; never from the
// patch server, always from a mirror dropped for being slow.
TEST(MirrorBook, TakesBackTransfersFarSlowerThanElsewhere) {
  MirrorBook book(3);
  book.moved(0, 8 * MiB, 80);   // about 100 MB/s a connection
  book.moved(1, 300000, 1000);  // 300 kB/s
  struct Case {
    const char* name;
    int server;
    Pace soFar;
    uint64_t remaining;
    bool back;
  } cases[] = {
      {"slow with much left", 1, {300000, 1000}, 4 * MiB, true},
      {"slow but nearly done", 1, {300000, 1000}, 30000, false},
      {"the fast one itself", 0, {100 * MiB, 1000}, 100 * MiB, false},
      {"not judged yet", 1, {30000, 100}, 4 * MiB, false},
      {"the patch server", P, {300, 5000}, 4 * MiB, false},
      {"nothing left", 1, {300, 5000}, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(book.takeBack(c.server, c.soFar, c.remaining), c.back) << c.name;
  // Dropped as slow: whatever it has left goes elsewhere.
  book.moved(1, 600000, 2000);
  ASSERT_EQ(book.tally(1).dropped, MirrorDrop::Slow);
  EXPECT_TRUE(book.takeBack(1, {300000, 1000}, 30000));
  // Mirror 2 has no pace of its own, and nothing faster than 0 is known against mirror 0.
  MirrorBook alone(2);
  alone.moved(1, 100, 10000);
  EXPECT_FALSE(alone.takeBack(1, {100, 10000}, 4 * MiB));
}

// Blame for a joined file that failed: every sender is counted a failure; the sender of a
// part proven wrong is dropped after a few such parts, wherever they fall.
TEST(MirrorBook, BlamesTheSendersOfWrongParts) {
  struct Case {
    const char* name;
    std::vector<int> steps;  // 0: an unproven blame, 1: a proven one, 2: an attempt that worked
    MirrorDrop dropped;
    uint32_t failures;
  } cases[] = {
      {"three wrong parts between good answers", {1, 2, 1, 2, 1}, MirrorDrop::WrongBytes, 3},
      {"two wrong parts", {1, 2, 1, 2}, MirrorDrop::None, 2},
      {"joined files that failed only count", {0, 0, 0, 0}, MirrorDrop::None, 4},
      {"an innocent sender answers well between", {0, 2, 0, 2, 0}, MirrorDrop::None, 3},
  };
  for (const Case& c : cases) {
    MirrorBook book(2);
    std::vector<size_t> dropped;
    for (int step : c.steps) {
      if (step == 2) {
        book.choose({1});
        book.ended(0, AttemptEnd::Worked, 100);
        continue;
      }
      for (size_t m : book.blamed(0, step == 1)) dropped.push_back(m);
    }
    EXPECT_EQ(book.tally(0).dropped, c.dropped) << c.name;
    EXPECT_EQ(book.tally(0).failures, c.failures) << c.name;
    EXPECT_EQ(dropped.size(), c.dropped == MirrorDrop::None ? 0u : 1u) << c.name;
  }
}

// Taken back is neither a success nor a failure of the mirror.
TEST(MirrorBook, ATakenBackTransferIsNoFailure) {
  MirrorBook book(2);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(book.choose({1}), 0);
    EXPECT_TRUE(book.ended(0, AttemptEnd::TakenBack, 50).empty());
  }
  EXPECT_EQ(book.tally(0).failures, 0u);
  EXPECT_EQ(book.tally(0).fetches, 0u);
  EXPECT_EQ(book.tally(0).inFlight, 0u);
  EXPECT_EQ(book.tally(0).bytes, 200u);
}
