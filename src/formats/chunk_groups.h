// Version 2 of the chunk index ("chunks2/<sha256 of the file>"): the chunks of version 1,
// grouped by their content, so a launcher fetches the top level and then, by byte range,
// only the lists of the groups its older content does not already hold. A group ends after
// a chunk once it has kGroupMin chunks and that chunk's digest ends in a zero byte, or at
// kGroupMax chunks, or with the file: an edit moves only the group ends near it, and older
// content cut and grouped the same way yields the same group digests where it is unchanged.
//   "KVCHUNKS 2 <sha256> <size> <chunks> <groups> <min> <avg> <max>" LF
//   groups x { offset: 8 bytes, length: 4 bytes, chunks: 4 bytes, little-endian;
//              digest: 16 bytes }                                    the top level
//   each group's list in order: chunks x { length: 4 bytes, little-endian; digest: 16 bytes }
// A group's list starts where the lists of the groups before it end; its digest is the
// first 16 bytes of the SHA-256 of its list's bytes. Pure, any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/chunk_index.h"

constexpr uint32_t kGroupMin = 64;
constexpr uint32_t kGroupMax = 1024;
// Groups average about 320 chunks; an index whose groups average under 128 chunks of the
// chunks' floor is refused, so a top level that is not signed cannot claim a group per
// kGroupMin chunks of kChunkMin bytes and with it thirty times the memory.
constexpr uint64_t kGroupAverageFloor = uint64_t{kChunkAverageFloor} * 2 * kGroupMin;
constexpr size_t kGroupEntryBytes = 32;
constexpr size_t kListEntryBytes = 20;
// The first request for the top level asks this much: all of it for files of a few GiB.
constexpr uint64_t kChunkTopProbe = 65536;

struct ChunkGroup {
  uint64_t offset = 0;  // in the file
  uint32_t length = 0;
  uint32_t count = 0;   // chunks
  ChunkDigest digest{};
  uint64_t listStart = 0;  // its list's first byte in the index
};

struct ChunkTop {
  uint64_t chunks = 0;
  uint64_t topBytes = 0;  // the header and the top level: where the lists start
  std::vector<ChunkGroup> groups;
};

// The most groups a version 2 index of a file of this size may have, and the most bytes
// and memory its top level may take (its bytes as fetched, the groups, and an entry, a
// lookup number and a mark each while its delta is laid out).
uint64_t groupCountLimit(uint64_t fileSize);
uint64_t chunkTopLimit(uint64_t fileSize);
uint64_t chunkTopMemory(uint64_t fileSize);

// Whether a group of count chunks ends after a chunk with this digest.
inline bool groupEndsAfter(const ChunkDigest& digest, uint32_t count) {
  return count >= kGroupMax || (count >= kGroupMin && digest[15] == 0);
}

// One list entry's bytes appended to list.
void appendListEntry(std::string& list, uint32_t length, const ChunkDigest& digest);

// The index of content with this digest and size cut into chunks (they tile it), each
// group's digest given by groupDigest of its list's bytes.
std::string formatChunkIndex2(const std::string& sha256, uint64_t size, const std::vector<ChunkEntry>& chunks,
                              const std::function<ChunkDigest(std::string_view)>& groupDigest);

// How many bytes from the start of the index hold its header and top level: false with a
// reason when bytes (its first bytes, at least the header line) are not the header of an
// index of this content made with this program's sizes, or claim more than the file can need.
bool chunkTopBytes(std::string_view bytes, const std::string& sha256, uint64_t size, uint64_t& topBytes,
                   std::string& reason);
// The top level from bytes holding at least chunkTopBytes of the index (more is ignored):
// groups that tile the file in order, each of 1 to kGroupMax chunks (kGroupMin but for the
// last) and a length its chunks can have, the counts adding up. Nothing is allocated before
// the counts are known to fit.
bool parseChunkTop(std::string_view bytes, const std::string& sha256, uint64_t size, ChunkTop& top,
                   std::string& reason);
// One group's list: its chunks tile the group within the chunk sizes (only the file's last
// chunk may be short); appended to chunks with their offsets in the file.
bool parseGroupList(std::string_view bytes, const ChunkGroup& group, bool lastGroup, std::vector<ChunkEntry>& chunks,
                    std::string& reason);
