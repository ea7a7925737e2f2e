// The chunk index of a published file ("chunks/<sha256 of the file>"): the file's
// content-defined chunks, each with its offset, length and the first 16 bytes of its
// SHA-256, so a launcher holding older content of the file fetches only the chunks it
// lacks. A text line, then fixed-size binary entries:
//   "KVCHUNKS 1 <sha256> <size> <count> <min> <avg> <max>" LF
//   count x { offset: 8 bytes, length: 4 bytes, little-endian; digest: 16 bytes }
// Pure, any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/content_chunks.h"

using ChunkDigest = std::array<uint8_t, 16>;

struct ChunkEntry {
  uint64_t offset = 0;
  uint32_t length = 0;
  ChunkDigest digest{};
};

struct ChunkIndex {
  std::string sha256;  // the whole file's, 64 lower-case hex digits
  uint64_t size = 0;
  std::vector<ChunkEntry> chunks;
};

constexpr size_t kChunkEntryBytes = 28;
// Indexes larger than this are not fetched at all: a file that needs one is fetched whole.
constexpr uint64_t kChunkIndexCap = 32ull << 20;
// The publisher's chunks average about kChunkAvg on any content it was measured on; an
// index whose chunks average less than a quarter of that is refused (its file is fetched
// whole), so an index that is not signed cannot claim a chunk per kChunkMin bytes and
// with it eight times the memory.
constexpr uint32_t kChunkAverageFloor = kChunkAvg / 4;

// The most chunks an index of a file of this size may have.
uint64_t chunkCountLimit(uint64_t fileSize);
// The most bytes an index of a file of this size may have (at most the cap).
uint64_t chunkIndexLimit(uint64_t fileSize);
// The most memory an index of a file of this size may take while it is used: its bytes as
// fetched, its entries and their lookup.
uint64_t chunkIndexMemory(uint64_t fileSize);

// Little-endian integers of the index formats: value's low `bytes` bytes appended to out,
// and read back from at.
void putLittle(std::string& out, uint64_t value, int bytes);
uint64_t getLittle(const char* at, int bytes);

std::string formatChunkIndex(const ChunkIndex& index);
// The index of the file with this digest and size, made with this program's chunk sizes.
// False with a short English reason for anything else: chunks that do not tile the file
// exactly in order, lengths outside the chunk sizes, more chunks than chunkCountLimit, a
// length or count that does not match the bytes. Nothing is allocated before the count is known to fit the bytes given.
bool parseChunkIndex(std::string_view bytes, const std::string& sha256, uint64_t size, ChunkIndex& index,
                     std::string& reason);
