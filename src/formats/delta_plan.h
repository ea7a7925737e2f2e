// Which chunks of a new file older content already holds, and which byte ranges are left
// to fetch. Pure, any thread.
#pragma once
#include <cstdint>
#include <vector>

#include "formats/chunk_index.h"
#include "formats/download_plan.h"
#include "formats/part_state.h"

// The index's chunks by digest and length: where each content goes in the new file. Only
// the chunk numbers, sorted by the content they name: four bytes a chunk beside the index.
class ChunkLookup {
 public:
  explicit ChunkLookup(const ChunkIndex& index);
  // The index's chunk numbers with this content, in order; empty when the new file has none.
  struct Places {
    const uint32_t* first = nullptr;
    const uint32_t* last = nullptr;
    const uint32_t* begin() const { return first; }
    const uint32_t* end() const { return last; }
    bool empty() const { return first == last; }
  };
  Places find(const ChunkDigest& digest, uint32_t length) const;

 private:
  const ChunkIndex& index_;
  std::vector<uint32_t> order_;
};

// The ranges of the chunks not filled, adjacent ones joined, in order.
std::vector<ByteRange> missingRanges(const ChunkIndex& index, const std::vector<bool>& filled);
uint64_t rangeBytes(const std::vector<ByteRange>& ranges);
// The new file cut into spans that tile it in order, each either copied from older content
// (done: its whole length) or to be fetched (done: 0). At most maxSpans spans: past that,
// the shortest copied spans between two fetched ones are fetched too.
struct DeltaLayout {
  std::vector<ByteRange> spans;
  std::vector<uint64_t> done;
  uint64_t reused = 0;
  uint64_t toFetch = 0;
};
DeltaLayout deltaLayout(const ChunkIndex& index, const std::vector<bool>& filled, size_t maxSpans);
// The spans a control file records, each done as far as it says, and the state that records
// a layout: what a delta cut short gives the next run.
DeltaLayout recordedLayout(const PartState& state);
PartState layoutState(const std::string& sha256, uint64_t size, const DeltaLayout& layout);

// A delta is worth its requests when it spares at least a tenth of the file.
bool deltaPays(uint64_t size, uint64_t bytesToFetch);
