// The version 2 chunk index on any bytes: a top level it accepts tiles the file in groups
// within the group sizes, and every list it accepts tiles its group within the chunk sizes.
#include "formats/chunk_groups.h"
#include "formats/content_chunks.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string digest;
  uint64_t fileSize = 0;
  fuzzIndexNames(bytes, digest, fileSize);
  uint64_t topBytes = 0;
  std::string reason;
  const bool headerOk = chunkTopBytes(bytes, digest, fileSize, topBytes, reason);
  ChunkTop top;
  if (!parseChunkTop(bytes, digest, fileSize, top, reason)) {
    FUZZ_CHECK(!reason.empty() && top.groups.empty());
    return 0;
  }
  FUZZ_CHECK(headerOk && topBytes == top.topBytes && topBytes <= chunkTopLimit(fileSize));
  uint64_t next = 0;
  for (size_t g = 0; g < top.groups.size(); ++g) {
    const ChunkGroup& group = top.groups[g];
    FUZZ_CHECK(group.offset == next && group.count > 0 && group.count <= kGroupMax);
    next += group.length;
    if (group.listStart > bytes.size()) continue;
    std::vector<ChunkEntry> chunks;
    const std::string list = bytes.substr(group.listStart, uint64_t{group.count} * kListEntryBytes);
    if (!parseGroupList(list, group, g + 1 == top.groups.size(), chunks, reason)) {
      FUZZ_CHECK(chunks.empty());
      continue;
    }
    uint64_t at = group.offset;
    for (const ChunkEntry& chunk : chunks) {
      FUZZ_CHECK(chunk.offset == at && chunk.length > 0 && chunk.length <= kChunkMax);
      at += chunk.length;
    }
    FUZZ_CHECK(at == group.offset + group.length && chunks.size() == group.count);
  }
  FUZZ_CHECK(next == fileSize);
  return 0;
}
