// The chunk index on any bytes: what it accepts tiles the file exactly within the chunk
// sizes, and reads back the same once written again.
#include "formats/chunk_index.h"
#include "formats/content_chunks.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string digest;
  uint64_t fileSize = 0;
  fuzzIndexNames(bytes, digest, fileSize);
  ChunkIndex index;
  std::string reason;
  if (!parseChunkIndex(bytes, digest, fileSize, index, reason)) {
    FUZZ_CHECK(!reason.empty() && index.chunks.empty());
    return 0;
  }
  FUZZ_CHECK(bytes.size() <= chunkIndexLimit(fileSize));
  uint64_t next = 0;
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    const ChunkEntry& entry = index.chunks[i];
    FUZZ_CHECK(entry.offset == next && entry.length > 0 && entry.length <= kChunkMax);
    FUZZ_CHECK(i + 1 == index.chunks.size() || entry.length > kChunkMin);
    next += entry.length;
  }
  FUZZ_CHECK(next == fileSize && !index.chunks.empty());
  FUZZ_CHECK(formatChunkIndex(index) == bytes);
  return 0;
}
