#include "formats/content_chunks.h"

#include <array>

namespace {

// The gear table: splitmix64 from a fixed seed.
std::array<uint64_t, 256> makeGear() {
  std::array<uint64_t, 256> gear{};
  uint64_t state = 0x4b5643484b4e4b53ull;
  for (uint64_t& value : gear) {
    state += 0x9e3779b97f4a7c15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    value = z ^ (z >> 31);
  }
  return gear;
}

const std::array<uint64_t, 256>& gear() {
  static const std::array<uint64_t, 256> table = makeGear();
  return table;
}

// The hash's top bits carry all 64 bytes of its window; the low ones only the last few.
constexpr uint64_t topBits(unsigned count) { return ~0ull << (64 - count); }
constexpr unsigned log2(uint32_t value) { return value <= 1 ? 0 : 1 + log2(value / 2); }
static_assert((kChunkAvg & (kChunkAvg - 1)) == 0 && kChunkMin >= 64, "the masks need a power of two");
constexpr uint32_t kWindow = 64;

}  // namespace

uint32_t nextChunkLength(const uint8_t* data, size_t available) {
  return nextChunkLength(data, available, kChunkSizes);
}

uint32_t nextChunkLength(const uint8_t* data, size_t available, const ChunkSizes& sizes) {
  if (available <= sizes.min) return static_cast<uint32_t>(available);
  // Normalised chunking: a harder test before the average length, an easier one after, so
  // lengths gather around the average.
  const uint64_t maskSmall = topBits(log2(sizes.avg) + 2);
  const uint64_t maskLarge = topBits(log2(sizes.avg) - 2);
  const size_t limit = available < sizes.max ? available : sizes.max;
  const size_t normal = limit < sizes.avg ? limit : sizes.avg;
  const std::array<uint64_t, 256>& table = gear();
  uint64_t hash = 0;
  // Warm the window so the first candidate end sees 64 bytes, like every later one.
  for (size_t i = sizes.min - kWindow; i < sizes.min; ++i) hash = (hash << 1) + table[data[i]];
  size_t i = sizes.min;
  for (; i < normal; ++i) {
    hash = (hash << 1) + table[data[i]];
    if ((hash & maskSmall) == 0) return static_cast<uint32_t>(i + 1);
  }
  for (; i < limit; ++i) {
    hash = (hash << 1) + table[data[i]];
    if ((hash & maskLarge) == 0) return static_cast<uint32_t>(i + 1);
  }
  return static_cast<uint32_t>(limit);
}

std::vector<uint32_t> chunkLengths(const uint8_t* data, size_t size) {
  std::vector<uint32_t> lengths;
  size_t at = 0;
  while (at < size) {
    const uint32_t length = nextChunkLength(data + at, size - at);
    lengths.push_back(length);
    at += length;
  }
  return lengths;
}
