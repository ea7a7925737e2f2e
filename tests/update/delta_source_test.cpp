/*
 * Rebuilds a new file from pieces of old content and checks which chunks could be taken over. The
 * new content is cut and hashed into a ChunkIndex, copyKnownChunks writes the matching chunks to a
 * target and marks them in filled, and the test compares those ranges with the new bytes. Fixed
 * seeds make the chunk boundaries the same on each run.
 */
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
#include "update/delta_source.h"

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
