#include "formats/delta_plan.h"

ChunkLookup::ChunkLookup(const ChunkIndex& index) {
  for (size_t i = 0; i < index.chunks.size(); ++i)
    places_[{index.chunks[i].digest, index.chunks[i].length}].push_back(i);
}

const std::vector<size_t>& ChunkLookup::find(const ChunkDigest& digest, uint32_t length) const {
  const auto found = places_.find({digest, length});
  return found == places_.end() ? none_ : found->second;
}

std::vector<ByteRange> missingRanges(const ChunkIndex& index, const std::vector<bool>& filled) {
  std::vector<ByteRange> ranges;
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    if (i < filled.size() && filled[i]) continue;
    const ChunkEntry& chunk = index.chunks[i];
    if (!ranges.empty() && ranges.back().start + ranges.back().length == chunk.offset)
      ranges.back().length += chunk.length;
    else
      ranges.push_back({chunk.offset, chunk.length});
  }
  return ranges;
}

uint64_t rangeBytes(const std::vector<ByteRange>& ranges) {
  uint64_t total = 0;
  for (const ByteRange& range : ranges) total += range.length;
  return total;
}

bool deltaPays(uint64_t size, uint64_t bytesToFetch) { return bytesToFetch <= size - size / 10; }
