#include <gtest/gtest.h>

#include <set>

#include "formats/chunk_groups.h"
#include "formats/content_chunks.h"

namespace {

const std::string kDigest(64, 'c');

// A stand-in for SHA-256 over a list: any digest that changes with the bytes will do.
ChunkDigest fold(std::string_view bytes) {
  ChunkDigest digest{};
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(h >> (8 * (i % 8))) ^ static_cast<uint8_t>(i);
  return digest;
}

// count chunks of `length` bytes (the last `lastLength`), chunk i's digest from seed and i;
// every `endEvery`th chunk's digest ends in zero so groups end there (0: none do).
std::vector<ChunkEntry> chunksOf(size_t count, uint32_t length, uint32_t lastLength, uint32_t seed, size_t endEvery) {
  std::vector<ChunkEntry> chunks;
  uint64_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    ChunkEntry entry;
    entry.offset = at;
    entry.length = i + 1 == count ? lastLength : length;
    for (size_t b = 0; b < entry.digest.size(); ++b) entry.digest[b] = static_cast<uint8_t>((seed + i * 7 + b) | 1);
    if (endEvery != 0 && (i + 1) % endEvery == 0) entry.digest[15] = 0;
    chunks.push_back(entry);
    at += entry.length;
  }
  return chunks;
}

uint64_t sizeOf(const std::vector<ChunkEntry>& chunks) { return chunks.back().offset + chunks.back().length; }

std::string header(const std::string& rest) { return "KVCHUNKS 2 " + kDigest + " " + rest + "\n"; }

}  // namespace

// Every list read back through the top level gives the chunks written.
TEST(ChunkGroups, RoundTrip) {
  const std::vector<ChunkEntry> chunks = chunksOf(700, 9000, 100, 3, 100);
  const uint64_t size = sizeOf(chunks);
  const std::string bytes = formatChunkIndex2(kDigest, size, chunks, fold);
  ChunkTop top;
  std::string reason;
  ASSERT_TRUE(parseChunkTop(bytes, kDigest, size, top, reason)) << reason;
  uint64_t topBytes = 0;
  ASSERT_TRUE(chunkTopBytes(bytes.substr(0, 300), kDigest, size, topBytes, reason)) << reason;
  EXPECT_EQ(topBytes, top.topBytes);
  EXPECT_LE(top.topBytes, chunkTopLimit(size));
  // Ends at 100, 200, ... but the group at kGroupMin chunks never ends earlier.
  ASSERT_EQ(top.groups.size(), 7u);
  std::vector<ChunkEntry> back;
  for (size_t g = 0; g < top.groups.size(); ++g) {
    const ChunkGroup& group = top.groups[g];
    const std::string list = bytes.substr(group.listStart, group.count * kListEntryBytes);
    EXPECT_EQ(fold(list), group.digest);
    ASSERT_TRUE(parseGroupList(list, group, g + 1 == top.groups.size(), back, reason)) << reason;
  }
  ASSERT_EQ(back.size(), chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(back[i].offset, chunks[i].offset);
    EXPECT_EQ(back[i].length, chunks[i].length);
    EXPECT_EQ(back[i].digest, chunks[i].digest);
  }
}

// Group ends: not before kGroupMin chunks, always at kGroupMax, else after a digest that ends in zero.
TEST(ChunkGroups, GroupSizes) {
  struct Case {
    size_t count, endEvery, groups;
  } cases[] = {
      {kGroupMin - 1, 10, 1},          // too few for any end but the file's
      {3 * kGroupMax, 0, 3},           // no digest ends a group: kGroupMax each
      {kGroupMax + 1, 0, 2},           // the rest in a short last group
      {1000, 2 * kGroupMin, 8},        // an end every 128 chunks
  };
  for (const Case& c : cases) {
    const std::vector<ChunkEntry> chunks = chunksOf(c.count, 3000, 3000, 9, c.endEvery);
    ChunkTop top;
    std::string reason;
    ASSERT_TRUE(parseChunkTop(formatChunkIndex2(kDigest, sizeOf(chunks), chunks, fold), kDigest, sizeOf(chunks), top,
                              reason))
        << reason;
    EXPECT_EQ(top.groups.size(), c.groups) << c.count;
  }
}

// A chunk inserted changes the group that holds it and no other group's digest.
TEST(ChunkGroups, InsertionMovesOnlyItsGroup) {
  std::vector<ChunkEntry> old = chunksOf(2000, 9000, 9000, 5, 150);
  std::vector<ChunkEntry> changed = old;
  ChunkEntry extra = changed[1000];
  extra.digest[0] ^= 0x55;
  extra.digest[15] = 1;
  changed.insert(changed.begin() + 1000, extra);
  for (size_t i = 1000; i < changed.size(); ++i) changed[i].offset = i == 0 ? 0 : changed[i - 1].offset + 9000;
  auto groupDigests = [](const std::vector<ChunkEntry>& chunks) {
    ChunkTop top;
    std::string reason;
    EXPECT_TRUE(parseChunkTop(formatChunkIndex2(kDigest, sizeOf(chunks), chunks, fold), kDigest, sizeOf(chunks), top,
                              reason))
        << reason;
    std::set<ChunkDigest> digests;
    for (const ChunkGroup& group : top.groups) digests.insert(group.digest);
    return digests;
  };
  const std::set<ChunkDigest> before = groupDigests(old), after = groupDigests(changed);
  size_t fresh = 0;
  for (const ChunkDigest& digest : after) fresh += before.count(digest) == 0;
  EXPECT_EQ(fresh, 1u);
}

// Headers and top levels the launcher refuses, each with its reason; nothing is allocated
// for a count the bytes cannot hold.
TEST(ChunkGroups, RefusedTopLevels) {
  const std::vector<ChunkEntry> chunks = chunksOf(200, 9000, 100, 1, 0);
  const uint64_t size = sizeOf(chunks);
  const std::string good = formatChunkIndex2(kDigest, size, chunks, fold);
  const size_t lf = good.find('\n') + 1;
  const std::string body = good.substr(lf);
  auto withGroup = [&](size_t at, uint64_t value, int bytes) {
    std::string changed = good;
    for (int i = 0; i < bytes; ++i) changed[lf + at + i] = static_cast<char>(value >> (8 * i));
    return changed;
  };
  const std::string sizes = " 1024 8192 32768";
  struct Case {
    std::string bytes;
    uint64_t size;
    const char* reason;
  } cases[] = {
      {"KVCHUNKS 1 " + good.substr(11), size, "not a version 2 chunk index"},
      {header(std::to_string(size) + " 200 1" + sizes).substr(0, 60), size, "not a version 2 chunk index"},
      {header(std::to_string(size) + " 200 01" + sizes) + body, size, "a malformed header"},
      {header(std::to_string(size) + " 200 1 1024 8192") + body, size, "a malformed header"},
      {good, size + 1, "made for other content"},
      {header(std::to_string(size) + " 200 1 1024 4096 32768") + body, size, "made with other chunk sizes"},
      {header(std::to_string(size) + " 200 0" + sizes) + body, size, "a chunk or group count that cannot be"},
      {header(std::to_string(size) + " 200 201" + sizes) + body, size, "a chunk or group count that cannot be"},
      {header(std::to_string(size) + " 99999999999999 9999999999999" + sizes), size,
       "more chunks or groups than the file can need"},
      {header(std::to_string(size) + " 200 4" + sizes) + body.substr(0, 100), size, "its top level is cut short"},
      {header(std::to_string(size) + " 200 2" + sizes) + body, size, "groups do not follow one another"},
      {withGroup(0, 5, 8), size, "groups do not follow one another"},
      {withGroup(12, 0, 4), size, "a group's chunk count outside the group sizes"},
      {withGroup(12, kGroupMax + 1, 4), size, "a group's chunk count outside the group sizes"},
      {withGroup(8, 199 * kChunkMin, 4), size, "a group length its chunks cannot have"},
      {withGroup(8, size - 1, 4), size, "groups end before the file does"},
      {withGroup(12, 199, 4), size, "its groups' chunks do not add up to its chunk count"},
  };
  for (const Case& c : cases) {
    ChunkTop top;
    std::string reason;
    EXPECT_FALSE(parseChunkTop(c.bytes, kDigest, c.size, top, reason)) << c.reason;
    EXPECT_EQ(reason, c.reason);
    EXPECT_TRUE(top.groups.empty());
  }
}

// Lists that do not tile their group are refused and add nothing.
TEST(ChunkGroups, RefusedLists) {
  const std::vector<ChunkEntry> chunks = chunksOf(100, 9000, 100, 1, 0);
  const uint64_t size = sizeOf(chunks);
  const std::string good = formatChunkIndex2(kDigest, size, chunks, fold);
  ChunkTop top;
  std::string reason;
  ASSERT_TRUE(parseChunkTop(good, kDigest, size, top, reason)) << reason;
  const ChunkGroup& group = top.groups[0];
  const std::string list = good.substr(group.listStart);
  auto withLength = [&](size_t entry, uint32_t length) {
    std::string changed = list;
    for (int i = 0; i < 4; ++i) changed[entry * kListEntryBytes + i] = static_cast<char>(length >> (8 * i));
    return changed;
  };
  struct Case {
    std::string bytes;
    bool lastGroup;
    const char* reason;
  } cases[] = {
      {list.substr(1), true, "a group list of the wrong length"},
      {withLength(3, 0), true, "a group list's chunks do not tile its group"},
      {withLength(3, kChunkMin), true, "a group list's chunks do not tile its group"},
      {withLength(3, kChunkMax + 1), true, "a group list's chunks do not tile its group"},
      {withLength(99, 99), true, "a group list's chunks do not tile its group"},
      {list, false, "a group list's chunks do not tile its group"},  // its short last chunk ends no file
  };
  for (const Case& c : cases) {
    std::vector<ChunkEntry> out(2);
    EXPECT_FALSE(parseGroupList(c.bytes, group, c.lastGroup, out, reason)) << c.reason;
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(out.size(), 2u);
  }
}

// A file of 64 GiB has a top level within the memory indexes may take, and offsets past
// 4 GiB survive.
TEST(ChunkGroups, HugeFiles) {
  const uint64_t size = 64ull << 30;
  EXPECT_LT(chunkTopMemory(size), 40ull << 20);
  std::vector<ChunkEntry> chunks = chunksOf(140000, kChunkMax, kChunkMax, 2, 0);
  ChunkTop top;
  std::string reason;
  ASSERT_TRUE(parseChunkTop(formatChunkIndex2(kDigest, sizeOf(chunks), chunks, fold), kDigest, sizeOf(chunks), top,
                            reason))
      << reason;
  EXPECT_GT(top.groups.back().offset, 1ull << 32);
  EXPECT_EQ(top.groups.back().offset + top.groups.back().length, sizeOf(chunks));
}
