#include <gtest/gtest.h>

#include "formats/segment_book.h"

namespace {
using Kind = SegmentBook::Next::Kind;

std::vector<ByteRange> threeParts() { return rangeLayout(30, 3); }  // 0-9, 10-19, 20-29
}  // namespace

TEST(SegmentBook, PartsOfAFileInPartsComeBeforeTheNextJob) {
  SegmentBook book(3, 100, 4);
  SegmentBook::Next first = book.takeNext();
  ASSERT_EQ(first.kind, Kind::Job);
  EXPECT_EQ(first.job, 0u);
  // Job 0 goes in parts: its worker has part 0, the others take 1 and 2, then job 1.
  auto split = book.addSplit(7, 1, L"t.kvpart", threeParts());
  EXPECT_EQ(split->entry, 7u);
  const struct {
    Kind kind;
    uint32_t part;
    size_t job;
  } expected[] = {{Kind::Part, 1, 0}, {Kind::Part, 2, 0}, {Kind::Job, 0, 1}, {Kind::Job, 0, 2}, {Kind::Nothing, 0, 0}};
  for (const auto& e : expected) {
    SegmentBook::Next next = book.takeNext();
    EXPECT_EQ(next.kind, e.kind);
    if (e.kind == Kind::Part) {
      EXPECT_EQ(next.split, split);
      EXPECT_EQ(next.part, e.part);
    }
    if (e.kind == Kind::Job) {
      EXPECT_EQ(next.job, e.job);
    }
  }
  EXPECT_EQ(split->activeParts, 3u);
  EXPECT_EQ(book.filesInParts(), 1u);
}

// Workers at the small end take jobs from the back of the list, ahead of any part; the
// others from the front; the two ends meet and nothing is taken twice.
TEST(SegmentBook, TheTwoEndsOfTheList) {
  SegmentBook book(5, 100, 4);
  const struct {
    bool smallEnd;
    Kind kind;
    size_t job;
    uint32_t part;
  } steps[] = {{false, Kind::Job, 0, 0},  {true, Kind::Job, 4, 0},  {true, Kind::Job, 3, 0},
               {false, Kind::Part, 0, 1}, {true, Kind::Job, 2, 0},  {false, Kind::Part, 0, 2},
               {false, Kind::Job, 1, 0},  {true, Kind::Nothing, 0, 0}, {false, Kind::Nothing, 0, 0}};
  std::shared_ptr<SplitJob> split;
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    SCOPED_TRACE(i);
    SegmentBook::Next next = book.takeNext(steps[i].smallEnd);
    EXPECT_EQ(next.kind, steps[i].kind);
    if (next.kind == Kind::Job) {
      EXPECT_EQ(next.job, steps[i].job);
    }
    if (next.kind == Kind::Part) {
      EXPECT_EQ(next.part, steps[i].part);
    }
    if (i == 0) split = book.addSplit(0, 1, L"t", threeParts());  // job 0 goes in parts
  }
  // With no job left, the small end helps with parts.
  SegmentBook late(1, 30, 2);
  late.takeNext();
  late.addSplit(0, 1, L"t", threeParts());
  SegmentBook::Next next = late.takeNext(true);
  EXPECT_EQ(next.kind, Kind::Part);
  EXPECT_EQ(next.part, 1u);
}

TEST(SegmentBook, WhoFinishesAFileAndTheBytesCounted) {
  // Each case: the order in which the three parts end (part, ok); which end is the finisher.
  struct End {
    uint32_t part;
    bool ok;
  };
  struct Case {
    const char* name;
    std::vector<End> ends;
    size_t finisher;  // index into ends; ends.size() for none
    bool failed;
    uint64_t bytesDone;
    std::string error;
  };
  const Case cases[] = {
      {"all done in order", {{0, true}, {1, true}, {2, true}}, 2, false, 30, ""},
      {"all done, last part first", {{2, true}, {0, true}, {1, true}}, 2, false, 30, ""},
      {"one fails, the last to end finishes", {{1, false}, {0, true}, {2, true}}, 2, true, 20, "part 2: boom"},
      {"two fail, the first error stays", {{2, false}, {0, false}, {1, true}}, 2, true, 10, "part 3: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentBook book(1, 30, 2);
    book.takeNext();
    auto split = book.addSplit(0, 1, L"t", threeParts());
    book.takeNext();
    book.takeNext();
    size_t finisher = c.ends.size();
    for (size_t i = 0; i < c.ends.size(); ++i) {
      book.setWorkerBytes(0, 5);  // in flight until the part ends
      if (book.partEnded(*split, c.ends[i].part, c.ends[i].ok, "boom", 0)) {
        EXPECT_EQ(finisher, c.ends.size()) << "two finishers";
        finisher = i;
      }
    }
    EXPECT_EQ(finisher, c.finisher);
    EXPECT_EQ(split->failed, c.failed);
    EXPECT_EQ(split->bytesDone, c.bytesDone);
    EXPECT_EQ(split->error, c.error);
    EXPECT_EQ(book.doneBytes(), c.bytesDone);  // the worker's bytes went with its part
    // The finisher puts the file in place (counting the rest) or drops the parts.
    if (c.failed) {
      book.partsDropped(*split);
      EXPECT_EQ(book.doneBytes(), 0u);
      EXPECT_EQ(book.partFallbacks(), 1u);
    }
    book.fileDone(30, c.failed ? 0 : split->bytesDone, 0);
    EXPECT_EQ(book.doneBytes(), 30u);
  }
}

TEST(SegmentBook, ProgressNeverPassesTheTotal) {
  SegmentBook book(2, 5000000000ULL, 3);  // past 4 GiB
  book.setWorkerBytes(0, 3000000000ULL);
  book.setWorkerBytes(2, 1000000000ULL);
  EXPECT_EQ(book.doneBytes(), 4000000000ULL);
  book.fileDone(4500000000ULL, 0, 0);
  EXPECT_EQ(book.doneBytes(), 5000000000ULL);  // 5.5 GB counted, the total shown
  book.setWorkerBytes(7, 1);                   // no such worker: ignored
  EXPECT_EQ(book.doneBytes(), 5000000000ULL);
  // A failed file's parts were never counted more than once.
  SplitJob none;
  book.partsDropped(none);
  EXPECT_EQ(book.doneBytes(), 5000000000ULL);
}

// Bytes copied from older content leave the total and never count as progress; parts that
// cannot be used give them back, since the file then comes whole.
TEST(SegmentBook, SparedBytesLeaveTheTotal) {
  for (bool dropped : {false, true}) {
    SegmentBook book(2, 130, 2);  // a file of 30 in parts, another of 100
    book.takeNext();
    auto split = book.addSplit(0, 1, L"t", threeParts());
    book.spare(*split, 20);  // parts 0 and 2 were copied
    EXPECT_EQ(book.totalBytes(), 110u);
    book.partEnded(*split, 0, true, "", 0);
    book.takeNext();
    book.takeNext();
    book.partEnded(*split, 2, true, "", 1);
    EXPECT_EQ(book.doneBytes(), 0u);
    book.setWorkerBytes(0, 4);
    EXPECT_EQ(book.doneBytes(), 4u);
    ASSERT_TRUE(book.partEnded(*split, 1, !dropped, "boom", 0));
    if (dropped) {
      book.partsDropped(*split);
      EXPECT_EQ(book.totalBytes(), 130u);
      book.fileDone(30, 0, 0);
    } else {
      EXPECT_EQ(book.doneBytes(), 10u);
      book.fileDone(30, split->bytesDone, 0);
    }
    book.fileDone(100, 0, 1);
    EXPECT_EQ(book.doneBytes(), book.totalBytes()) << dropped;
  }
}
