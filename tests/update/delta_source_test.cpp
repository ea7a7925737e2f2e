#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/sha256.h"
#include "base/text.h"
#include "formats/content_chunks.h"
#include "formats/delta_plan.h"
#include "support/test_support.h"
#include "update/delta/delta_source.h"

namespace {

std::string randomText(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

ChunkIndex indexOf(const std::string& content) {
  ChunkIndex index;
  index.sha256 = sha256Hex(content.data(), content.size());
  index.size = content.size();
  for (uint32_t length : chunkLengths(reinterpret_cast<const uint8_t*>(content.data()), content.size())) {
    ChunkEntry entry;
    // Chunks lie end to end, so each offset is the end of the chunk before it.
    entry.offset = index.chunks.empty() ? 0 : index.chunks.back().offset + index.chunks.back().length;
    entry.length = length;
    const std::string hex = sha256Hex(content.data() + entry.offset, length);
    // An entry keeps only the first 32 hex digits of the SHA-256, which are 16 bytes.
    parseLowerHex(hex.substr(0, 32), entry.digest.data(), entry.digest.size());
    index.chunks.push_back(entry);
  }
  return index;
}

}  // namespace

// Chunks come only from bytes that hash to the index's digest: from a span inside a larger
// file (as in a pack), never from a damaged copy, and a source that cannot be read is
// passed over.
TEST(DeltaSource, CopiesOnlyChunksThatMatch) {
  TempDir dir;
  const std::string old = randomText(3 << 20, 1);
  std::string fresh = old;
  // Replacing 50000 bytes by as many leaves later offsets alone. The insertion at 2 MiB moves the
  // tail by 7000 bytes, so its chunks must be found at other offsets in the old content.
  fresh.replace(1 << 20, 50000, randomText(50000, 2));
  fresh.insert(2 << 20, randomText(7000, 3));
  const ChunkIndex index = indexOf(fresh);

  const std::string junk = randomText(12345, 4);
  ASSERT_TRUE(writeBytes(dir.file(L"pack"), junk + old + junk));
  std::string damaged = old;
  damaged[100] ^= 1;  // the first chunk differs
  ASSERT_TRUE(writeBytes(dir.file(L"damaged"), damaged));

  const struct {
    const char* what;
    std::vector<OldContent> sources;
    bool firstFilled;
  } cases[] = {
      {"span of a pack", {{dir.file(L"pack"), junk.size(), old.size()}}, true},
      {"damaged copy, then nothing", {{dir.file(L"damaged"), 0, old.size()}, {dir.file(L"none"), 0, 99}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<bool> filled;
    std::string error;
    {
      // Opened with no sharing, so the handle has to close at the end of this block before
      // readBytes can open the file.
      UniqueHandle target = openFile(dir.file(L"target").c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
      ASSERT_TRUE(target);
      ASSERT_TRUE(copyKnownChunks(index, c.sources, target.get(), nullptr, filled, error)) << error;
    }
    const std::string got = readBytes(dir.file(L"target"));
    size_t missing = 0;
    for (size_t i = 0; i < index.chunks.size(); ++i) {
      const ChunkEntry& chunk = index.chunks[i];
      if (!filled[i]) {
        ++missing;
        continue;
      }
      ASSERT_GE(got.size(), chunk.offset + chunk.length);
      EXPECT_EQ(got.compare(chunk.offset, chunk.length, fresh, chunk.offset, chunk.length), 0) << i;
    }
    EXPECT_EQ(filled[0], c.firstFilled);
    // The edits cost a few chunks each, the rest came from the old content.
    EXPECT_GE(missing, 2u);
    // The flipped byte costs the damaged copy one more chunk, the first.
    EXPECT_LE(missing, 20u + (c.firstFilled ? 0 : 1));
    EXPECT_TRUE(deltaPays(index.size, deltaLayout(index, filled, kDeltaMaxSpans).toFetch));
  }
}

// The indexes' memory is shared: a share past the whole budget is refused at once, one
// that does not fit beside those held waits until they are released (or the cancel event
// is set), and what is released can be taken again.
TEST(DeltaSource, IndexMemoryIsShared) {
  UniqueHandle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(cancel);
  std::string reason;
  ChunkIndexMemory tooMuch;
  EXPECT_FALSE(tooMuch.take(kChunkIndexBudget + 1, cancel.get(), reason));
  EXPECT_EQ(reason, "its chunk index could take 83 MB, more than indexes may");

  // The largest index any file may have fits the budget alone.
  ChunkIndexMemory largest;
  ASSERT_TRUE(largest.take(chunkIndexMemory(1ull << 50), cancel.get(), reason)) << reason;
  ChunkIndexMemory second;
  SetEvent(cancel.get());
  EXPECT_FALSE(second.take(kChunkIndexBudget / 2, cancel.get(), reason));  // waited, then cancelled
  EXPECT_EQ(reason, "cancelled");
  ResetEvent(cancel.get());
  largest.release();
  ASSERT_TRUE(second.take(kChunkIndexBudget / 2, cancel.get(), reason));
  ChunkIndexMemory third;
  EXPECT_TRUE(third.take(kChunkIndexBudget / 2, cancel.get(), reason));
  {
    ChunkIndexMemory fourth;
    SetEvent(cancel.get());
    EXPECT_FALSE(fourth.take(1, cancel.get(), reason));  // the budget is full
  }
  ResetEvent(cancel.get());
  third.release();
  EXPECT_TRUE(ChunkIndexMemory().take(kChunkIndexBudget / 2, cancel.get(), reason));  // released on destruction
}

// The index's time: a floor, then the file's own time at the assumed rate or the transfer
// limit, whichever is slower.
TEST(DeltaSource, IndexTimeFollowsTheFile) {
  const struct {
    uint64_t size;
    uint32_t maxKBps;
    uint64_t ms;
  } cases[] = {
      {0, 0, kChunkIndexFloorMs},
      {6 * kAssumedBytesPerSecond, 0, kChunkIndexFloorMs + 6000},
      {6 * kAssumedBytesPerSecond, 5000, kChunkIndexFloorMs + 6000},  // a limit above the rate
      {3000000, 300, kChunkIndexFloorMs + 10000},
      {1ull << 40, 0, kChunkIndexFloorMs + (1ull << 20) * 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(chunkIndexTimeMs(c.size, c.maxKBps), c.ms) << c.size;
}
