#include <gtest/gtest.h>

#include <functional>

#include "formats/chunk_index.h"
#include "formats/content_chunks.h"
#include "formats/delta_plan.h"

namespace {

const std::string kDigest(64, 'c');

// An index of a file of `lengths`, chunk i's digest all bytes i.
ChunkIndex indexOf(const std::vector<uint32_t>& lengths) {
  // The running size doubles as the next chunk's offset, so the chunks tile the file from 0
  // without gaps. It must be read before the length is added: lengths 20000 and 32768 give offsets
  // 0 and 20000 and a size of 52768.
  ChunkIndex index;
  index.sha256 = kDigest;
  for (size_t i = 0; i < lengths.size(); ++i) {
    ChunkEntry entry;
    entry.offset = index.size;
    entry.length = lengths[i];
    entry.digest.fill(static_cast<uint8_t>(i));
    index.chunks.push_back(entry);
    index.size += lengths[i];
  }
  return index;
}

// The sizes cover the edges: kChunkMax itself, the smallest length a chunk before the last may
// have (kChunkMin + 1), and a last chunk of 100 bytes, which may be shorter than the minimum. They
// add up to 62893.
const std::vector<uint32_t> kLengths = {20000, kChunkMax, kChunkMin + 1, 9000, 100};

// The expected digest is fixed to kDigest, so an index naming other content is refused even when
// the rest of it is well formed.
bool parses(const std::string& bytes, uint64_t size, std::string* reason = nullptr) {
  ChunkIndex index;
  std::string why;
  const bool ok = parseChunkIndex(bytes, kDigest, size, index, why);
  if (reason) *reason = why;
  return ok;
}

// Builds a header line whose magic, version and digest are right, so that a case can spoil just
// the size, the count or the chunk sizes after them.
std::string header(const std::string& rest) { return "KVCHUNKS 1 " + kDigest + " " + rest + "\n"; }

}  // namespace

TEST(ChunkIndex, RoundTrip) {
  const ChunkIndex index = indexOf(kLengths);
  const std::string bytes = formatChunkIndex(index);
  // The limit is worked out from the file size alone, so a reader can bound an index before it has
  // seen one. A real index must therefore fit under it.
  EXPECT_LE(bytes.size(), chunkIndexLimit(index.size));
  ChunkIndex back;
  std::string reason;
  ASSERT_TRUE(parseChunkIndex(bytes, kDigest, index.size, back, reason)) << reason;
  ASSERT_EQ(back.chunks.size(), kLengths.size());
  for (size_t i = 0; i < kLengths.size(); ++i) {
    EXPECT_EQ(back.chunks[i].offset, index.chunks[i].offset);
    EXPECT_EQ(back.chunks[i].length, index.chunks[i].length);
    EXPECT_EQ(back.chunks[i].digest, index.chunks[i].digest);
  }
  // Parsing keeps all that formatting writes: the same bytes come out again.
  EXPECT_EQ(formatChunkIndex(back), bytes);
}

// Offsets past 4 GiB survive: the entries are 64-bit.
TEST(ChunkIndex, OffsetsPastFourGiB) {
  // 140000 chunks of 32768 bytes make 4587520000 bytes, past the 4294967296 that 32 bits can
  // count. An offset cut to 32 bits would no longer follow the chunk before it.
  std::vector<uint32_t> lengths(140000, kChunkMax);
  const ChunkIndex index = indexOf(lengths);
  ASSERT_GT(index.size, 1ull << 32);
  ChunkIndex back;
  std::string reason;
  ASSERT_TRUE(parseChunkIndex(formatChunkIndex(index), kDigest, index.size, back, reason)) << reason;
  EXPECT_EQ(back.chunks.back().offset, index.size - kChunkMax);
}

TEST(ChunkIndex, RefusedIndexes) {
  const ChunkIndex good = indexOf(kLengths);
  const std::string bytes = formatChunkIndex(good);
  // The entries begin right after the header's line end. Field changes below are placed relative
  // to this position.
  const size_t body = bytes.find('\n') + 1;
  const std::string entries = bytes.substr(body);
  const std::string sizes = " 1024 8192 32768";
  const std::string n = std::to_string(good.size);
  // Entry i's offset (at 0) or length (at 8) set to value.
  auto withField = [&](size_t entry, size_t at, uint64_t value, int width) {
    std::string changed = bytes;
    // Writes the value lowest byte first, the byte order of the entries. The offset takes 8 bytes
    // and the length the 4 bytes after it.
    for (int b = 0; b < width; ++b) changed[body + entry * kChunkEntryBytes + at + b] = static_cast<char>(value >> (8 * b));
    return changed;
  };
  // Several cases break more than one rule, so the expected reason also fixes the order of the
  // checks. The count 9999999999999 does not match the five entries either, but it is refused as
  // impossible before lengths are compared. A count of 0 with no entries would pass the length
  // check, so it needs the count check. In the last two cases the final chunk starts at 62793: 101
  // bytes end at 62894, one past the size, and 99 end one short of it.
  const struct {
    std::string bytes;
    const char* why;
  } cases[] = {
      {"", "not a chunk index"},
      {"KVCHUNKS 2" + bytes.substr(10), "not a chunk index"},
      {bytes.substr(0, body - 1), "not a chunk index"},  // no line end
      {header(n + " 5" + sizes + " 1") + entries, "a malformed header"},
      {header(n + " 5 4096 16384") + entries, "a malformed header"},
      {header(n + "  5" + sizes) + entries, "a malformed header"},
      {header("0" + n + " 5" + sizes) + entries, "a malformed header"},
      {"KVCHUNKS 1 " + std::string(64, 'd') + " " + n + " 5" + sizes + "\n" + entries, "made for other content"},
      {header(std::to_string(good.size + 1) + " 5" + sizes) + entries, "made for other content"},
      {header(n + " 5 2048 8192 32768") + entries, "made with other chunk sizes"},
      {header(n + " 0" + sizes), "a chunk count that cannot be"},
      {header(n + " 9999999999999" + sizes) + entries, "a chunk count that cannot be"},
      {header(n + " 4" + sizes) + entries, "its length does not match its chunk count"},
      {bytes.substr(0, bytes.size() - 1), "its length does not match its chunk count"},
      {bytes + "x", "its length does not match its chunk count"},
      {withField(1, 0, 20001, 8), "chunks do not follow one another"},
      {withField(0, 0, 1ull << 40, 8), "chunks do not follow one another"},
      {withField(0, 8, 0, 4), "a chunk length outside the chunk sizes"},
      {withField(0, 8, kChunkMax + 1, 4), "a chunk length outside the chunk sizes"},
      {withField(0, 8, kChunkMin, 4), "a chunk length outside the chunk sizes"},  // short, not last
      {withField(4, 8, 101, 4), "chunks run past the file's end"},
      {withField(4, 8, 99, 4), "chunks end before the file does"},
  };
  // The undamaged bytes must parse, or the refusals below would prove nothing about the change
  // made in each case.
  EXPECT_TRUE(parses(bytes, good.size));
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_FALSE(parses(c.bytes, good.size, &reason)) << c.why;
    EXPECT_EQ(reason, c.why);
  }
}

// The limit holds the largest index a file may have (chunks averaging the floor), and
// never passes the cap; an index of chunks all at the smallest size past the minimum is
// refused, however well it tiles its file.
TEST(ChunkIndex, LimitFitsTheLargestIndex) {
  const std::vector<uint32_t> lengths(300, kChunkAverageFloor);
  const ChunkIndex index = indexOf(lengths);
  EXPECT_LE(formatChunkIndex(index).size(), chunkIndexLimit(index.size));
  EXPECT_LE(chunkIndexLimit(1ull << 62), kChunkIndexCap);
  EXPECT_GT(chunkIndexLimit(1ull << 62), kChunkIndexCap - kChunkEntryBytes - 200);
}

// The bounds of what an index may cost, by file size: a chunk per kChunkAverageFloor bytes
// at most, the bytes and the memory known before anything is fetched or allocated.
TEST(ChunkIndex, BoundsByFileSize) {
  const uint64_t gib = 1ull << 30;
  const struct {
    uint64_t size;
    uint64_t count;
  } cases[] = {
      {1, 1},
      {kChunkAverageFloor - 1, 1},
      {kChunkAverageFloor, 2},
      {1200000000, 1200000000 / kChunkAverageFloor + 1},
      {64 * gib, (kChunkIndexCap - 200) / kChunkEntryBytes},  // the cap decides
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunkCountLimit(c.size), c.count) << c.size;
    EXPECT_EQ(chunkIndexLimit(c.size), 200 + c.count * kChunkEntryBytes) << c.size;
    EXPECT_GE(chunkIndexMemory(c.size), chunkIndexLimit(c.size) + c.count * sizeof(ChunkEntry));
  }
  // A 1.2 GB file's index, held while in use, stays well under the 125 MB a chunk per
  // 1,025 bytes in a map would take.
  EXPECT_LT(chunkIndexMemory(1200000000), 40000000u);
}

// Chunks at the smallest size past the minimum tile the file, yet are more than any file
// of that size may have: refused before an entry is read.
TEST(ChunkIndex, RefusesMoreChunksThanTheFileCanNeed) {
  const struct {
    uint32_t length;
    size_t count;
    bool ok;
  } cases[] = {
      {kChunkMin + 1, 3000, false},
      {kChunkAverageFloor - 1, 3000, false},
      {kChunkAverageFloor, 3000, true},
      {kChunkAvg, 3000, true},
  };
  for (const auto& c : cases) {
    const ChunkIndex index = indexOf(std::vector<uint32_t>(c.count, c.length));
    std::string reason;
    EXPECT_EQ(parses(formatChunkIndex(index), index.size, &reason), c.ok) << c.length;
    if (!c.ok) {
      EXPECT_EQ(reason, "more chunks than the file can need");
    }
  }
}

TEST(DeltaPlan, MissingChunksJoinIntoRanges) {
  // Neighbouring missing chunks become one range. With chunks 1, 2 and 4 missing, the first range
  // runs from 20000 for 32768 + 1025 bytes up to 53793, where chunk 3 is already filled, and chunk
  // 4 makes a second range.
  const ChunkIndex index = indexOf(kLengths);  // offsets 0, 20000, 52768, 53793, 62793
  const struct {
    std::vector<bool> filled;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  } cases[] = {
      {{true, true, true, true, true}, {}},
      {{false, false, false, false, false}, {{0, index.size}}},
      {{true, false, false, true, false}, {{20000, 32768 + 1025}, {62793, 100}}},
      {{false, true, false, true, true}, {{0, 20000}, {52768, 1025}}},
  };
  for (const auto& c : cases) {
    const std::vector<ByteRange> ranges = missingRanges(index, c.filled);
    ASSERT_EQ(ranges.size(), c.ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].start, c.ranges[i].first);
      EXPECT_EQ(ranges[i].length, c.ranges[i].second);
    }
  }
}

TEST(DeltaPlan, LookupFindsEveryPlaceOfAContent) {
  ChunkIndex index = indexOf(kLengths);
  index.chunks[3].digest = index.chunks[0].digest;
  index.chunks[3].length = index.chunks[0].length;  // the same content twice
  const ChunkLookup lookup(index);
  auto places = [&](const ChunkDigest& digest, uint32_t length) {
    const ChunkLookup::Places found = lookup.find(digest, length);
    return std::vector<uint32_t>(found.begin(), found.end());
  };
  EXPECT_EQ(places(index.chunks[0].digest, 20000), (std::vector<uint32_t>{0, 3}));
  EXPECT_TRUE(places(index.chunks[0].digest, 20001).empty());  // same digest, other length
  EXPECT_EQ(places(index.chunks[4].digest, 100), (std::vector<uint32_t>{4}));
  EXPECT_EQ(places(index.chunks[2].digest, kChunkMin + 1), (std::vector<uint32_t>{2}));
  ChunkDigest absent;
  absent.fill(0xee);
  EXPECT_TRUE(places(absent, 100).empty());
}

TEST(DeltaPlan, PaysWhenItSparesATenth) {
  // The first number is the whole size and the second what would still be fetched. Fetching 900 of
  // 1000 spares exactly a tenth and pays; 901 spares 99 and does not.
  EXPECT_TRUE(deltaPays(1000, 900));
  EXPECT_FALSE(deltaPays(1000, 901));
  EXPECT_TRUE(deltaPays(1000, 0));
}

// Copied and fetched spans tile the file; too many spans join fetched ranges across the
// shortest copied gaps first.
TEST(DeltaPlan, LayoutTilesTheFileWithinItsSpans) {
  // The chunks start at 0, 5000, 10000, 12000, 17000, 22000, 31000 and 36000, and the file ends at
  // 36100. Filled and missing ones alternate, which gives eight spans before any joining.
  const ChunkIndex index = indexOf({5000, 5000, 2000, 5000, 5000, 9000, 5000, 100});
  const std::vector<bool> filled = {true, false, true, false, true, false, true, false};
  // Joining two fetched ranges across a copied gap removes two spans, so a limit of 7 gives 6
  // spans and a limit of 5 gives 4. The bytes of the gap are then fetched although they were at
  // hand.
  const struct {
    size_t maxSpans;
    std::vector<std::pair<uint64_t, uint64_t>> fetched;  // start, length
  } cases[] = {
      {100, {{5000, 5000}, {12000, 5000}, {22000, 9000}, {36000, 100}}},
      // The 2000-byte gap goes first, then the first 5000-byte one.
      {7, {{5000, 12000}, {22000, 9000}, {36000, 100}}},
      {5, {{5000, 26000}, {36000, 100}}},
      {1, {{5000, 31100}}},
  };
  for (const auto& c : cases) {
    const DeltaLayout layout = deltaLayout(index, filled, c.maxSpans);
    // The copied span at the start has no fetched range before it and so cannot be joined away.
    // Two spans remain even when the limit is 1.
    EXPECT_LE(layout.spans.size(), std::max<size_t>(c.maxSpans, 2));
    uint64_t at = 0, reused = 0, fetched = 0;
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (size_t i = 0; i < layout.spans.size(); ++i) {
      EXPECT_EQ(layout.spans[i].start, at);
      at += layout.spans[i].length;
      // A span is either wholly done (copied) or not begun (to be fetched), never partly done.
      ASSERT_TRUE(layout.done[i] == 0 || layout.done[i] == layout.spans[i].length);
      if (layout.done[i]) {
        reused += layout.done[i];
      } else {
        fetched += layout.spans[i].length;
        got.push_back({layout.spans[i].start, layout.spans[i].length});
      }
    }
    EXPECT_EQ(at, index.size);
    EXPECT_EQ(got, c.fetched) << c.maxSpans;
    // A joined gap counts as fetched, not as reused. With a limit of 7, 21100 bytes are fetched
    // and 15000 reused, together 36100.
    EXPECT_EQ(layout.reused, reused);
    EXPECT_EQ(layout.toFetch, fetched);
    EXPECT_EQ(reused + fetched, index.size);
  }
}

// A delta's layout recorded in a control file and read back as the next run finds it: the
// spans, how far each got, and what is left to fetch.
TEST(DeltaPlan, RecordedLayoutReadsBack) {
  const ChunkIndex index = indexOf(kLengths);
  DeltaLayout layout = deltaLayout(index, {true, false, true, false, true}, 100);
  layout.done[1] = 7;  // a span cut short
  PartState back;
  ASSERT_TRUE(parsePartState(formatPartState(layoutState(kDigest, index.size, layout)), back));
  const DeltaLayout read = recordedLayout(back);
  EXPECT_EQ(read.spans.size(), layout.spans.size());
  EXPECT_EQ(read.done, layout.done);
  EXPECT_EQ(read.reused, layout.reused + 7);
  EXPECT_EQ(read.toFetch, layout.toFetch - 7);
  EXPECT_EQ(read.reused + read.toFetch, index.size);
}
