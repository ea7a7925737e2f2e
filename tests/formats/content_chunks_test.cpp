#include <gtest/gtest.h>

#include <random>

#include "formats/content_chunks.h"

namespace {

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
  // The standard fixes this generator's output for a given seed, so the boundaries are the same on
  // every run and platform.
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

std::vector<uint64_t> chunkEnds(const std::vector<uint8_t>& bytes) {
  std::vector<uint64_t> ends;
  uint64_t at = 0;
  // Adds up the lengths, so each entry is the position just past a chunk. Positions can be matched
  // between two versions of a file where lengths alone could not.
  for (uint32_t length : chunkLengths(bytes.data(), bytes.size())) ends.push_back(at += length);
  return ends;
}

}  // namespace

TEST(ContentChunks, LengthsTileTheContentWithinTheChunkSizes) {
  const struct {
    size_t size;
    uint8_t fill;  // 0: random
  } cases[] = {{0, 0}, {1, 0}, {kChunkMin, 0}, {kChunkMin + 1, 0}, {3 << 20, 0}, {1 << 20, 0x5a}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = randomBytes(c.size, 7);
    if (c.fill) bytes.assign(c.size, c.fill);
    const std::vector<uint32_t> lengths = chunkLengths(bytes.data(), bytes.size());
    uint64_t total = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_LE(lengths[i], kChunkMax);
      // The last chunk takes what is left and may be shorter. Writing i + 1 on the left avoids
      // size() - 1, which would wrap for an empty list.
      if (i + 1 < lengths.size()) EXPECT_GT(lengths[i], kChunkMin) << c.size;
      total += lengths[i];
    }
    EXPECT_EQ(total, c.size);
    // Content without a boundary (one repeated byte) is cut at the largest size.
    if (c.fill) EXPECT_EQ(lengths.front(), kChunkMax);
  }
  const std::vector<uint8_t> bytes = randomBytes(4 << 20, 9);
  const size_t count = chunkLengths(bytes.data(), bytes.size()).size();
  // Around the average: far from the smallest and largest sizes.
  EXPECT_GT(count, bytes.size() / (kChunkAvg * 2));
  // The count must lie between half and twice the number of average-sized chunks.
  EXPECT_LT(count, bytes.size() / (kChunkAvg / 2));
}

// A caller holding only kChunkMax bytes ahead cuts where one holding everything does.
TEST(ContentChunks, CutsNeedNoMoreThanTheLargestChunkAhead) {
  const std::vector<uint8_t> bytes = randomBytes(2 << 20, 3);
  size_t at = 0;
  for (uint32_t length : chunkLengths(bytes.data(), bytes.size())) {
    const size_t window = std::min<size_t>(kChunkMax, bytes.size() - at);
    // The copy holds just the window, so the cut cannot depend on bytes behind it. Near the end
    // the window shrinks to what is left.
    const std::vector<uint8_t> ahead(bytes.begin() + at, bytes.begin() + at + window);
    ASSERT_EQ(nextChunkLength(ahead.data(), ahead.size()), length) << at;
    at += length;
  }
}

// Bytes inserted or removed move only the boundaries near them: every later one is found
// again, shifted by the change.
TEST(ContentChunks, AnEditMovesOnlyTheBoundariesNearIt) {
  const std::vector<uint8_t> old = randomBytes(3 << 20, 5);
  const std::vector<uint8_t> extra = randomBytes(10000, 6);
  const size_t at = 1 << 20;
  std::vector<uint8_t> inserted(old.begin(), old.begin() + at);
  inserted.insert(inserted.end(), extra.begin(), extra.end());
  inserted.insert(inserted.end(), old.begin() + at, old.end());
  std::vector<uint8_t> removed(old.begin(), old.begin() + at);
  removed.insert(removed.end(), old.begin() + at + 10000, old.end());
  const std::vector<uint64_t> oldEnds = chunkEnds(old);
  // Old boundaries past the edit are expected 10000 bytes later after the insertion and 10000
  // earlier after the removal.
  const struct {
    const std::vector<uint8_t>* bytes;
    int64_t shift;
  } edits[] = {{&inserted, 10000}, {&removed, -10000}};
  for (const auto& edit : edits) {
    const std::vector<uint64_t> ends = chunkEnds(*edit.bytes);
    size_t before = 0, after = 0, found = 0;
    for (uint64_t end : oldEnds) {
      if (end < at) {
        ++before;
        found += std::count(ends.begin(), ends.end(), end);
      } else if (end > at + 10000 + 2 * kChunkMax) {
        ++after;
        // Positions strictly increase, so count gives 1 when the boundary is there and 0 when it
        // is not. Adding the negative shift to an unsigned position still gives the right smaller
        // number.
        found += std::count(ends.begin(), ends.end(), end + edit.shift);
      }
    }
    EXPECT_EQ(found, before + after) << edit.shift;
  }
}

// Other sizes (the benchmark's candidates) keep their own bounds and gather around their
// own average; the launcher's sizes given so cut as the constants do.
TEST(ContentChunks, OtherSizesKeepTheirBounds) {
  const std::vector<uint8_t> bytes = randomBytes(4 << 20, 12);
  const ChunkSizes table[] = {{1024, 4096, 16384}, {2048, 8192, 32768}, {8192, 32768, 131072}, kChunkSizes};
  for (const ChunkSizes& sizes : table) {
    std::vector<uint32_t> lengths;
    for (size_t at = 0; at < bytes.size(); at += lengths.back())
      lengths.push_back(nextChunkLength(bytes.data() + at, bytes.size() - at, sizes));
    for (size_t i = 0; i + 1 < lengths.size(); ++i) {
      EXPECT_GT(lengths[i], sizes.min) << sizes.avg;
      EXPECT_LE(lengths[i], sizes.max) << sizes.avg;
    }
    EXPECT_GT(lengths.size(), bytes.size() / (sizes.avg * 2)) << sizes.avg;
    EXPECT_LT(lengths.size(), bytes.size() / (sizes.avg / 2)) << sizes.avg;
    if (sizes.avg == kChunkAvg && sizes.min == kChunkMin) EXPECT_EQ(lengths, chunkLengths(bytes.data(), bytes.size()));
  }
}
