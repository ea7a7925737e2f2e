// Content-defined chunking: where a file's chunks end, decided by a rolling gear hash over
// the 64 bytes before each candidate end, so an insertion or deletion moves no boundary
// after it. The publisher cuts with this same code (tools/kvchunk), so old content cut here
// finds the chunks of a new release's index. Pure, any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Chosen by measurement on bench/delta: smaller chunks fetch fewer bytes around each edit
// but grow the index as fast; these gave the fewest bytes in all.
constexpr uint32_t kChunkMin = 1024;
constexpr uint32_t kChunkAvg = 8192;
constexpr uint32_t kChunkMax = 32768;

// Other sizes are for the benchmark that compares candidates: avg a power of two,
// 64 <= min < avg < max.
struct ChunkSizes {
  uint32_t min, avg, max;
};
constexpr ChunkSizes kChunkSizes{kChunkMin, kChunkAvg, kChunkMax};

// The length of the chunk that starts at data[0]. available is what the caller holds from
// there: at least kChunkMax bytes, or all that is left of the content.
uint32_t nextChunkLength(const uint8_t* data, size_t available);
// The same cut with other sizes; available is at least sizes.max or all that is left.
uint32_t nextChunkLength(const uint8_t* data, size_t available, const ChunkSizes& sizes);

// Every chunk's length, in order, for content held whole (tests and small files).
std::vector<uint32_t> chunkLengths(const uint8_t* data, size_t size);
