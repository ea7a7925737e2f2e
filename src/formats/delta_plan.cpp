/*
 * Works out where older content fits in a new file and lays the file out as spans to copy or to
 * fetch. ChunkLookup gives the chunk numbers a content belongs at; filled, indexed by those
 * numbers, marks the chunks older content supplies; missingRanges joins the rest, and deltaLayout
 * puts copied spans between them. layoutState and recordedLayout turn a layout into a recorded
 * state and back. ChunkLookup keeps a reference to the index, which must outlive it with its
 * chunks unchanged.
 */
#include "formats/delta_plan.h"

#include <algorithm>

namespace {

// The sort and the search must share this order, or the binary search would miss chunks that are
// there.
bool before(const ChunkEntry& a, const ChunkDigest& digest, uint32_t length) {
  return a.digest != digest ? a.digest < digest : a.length < length;
}

}  // namespace

ChunkLookup::ChunkLookup(const ChunkIndex& index) : index_(index), order_(index.chunks.size()) {
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<uint32_t>(i);
  // Equal contents keep their order in the file.
  std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
    return before(index.chunks[a], index.chunks[b].digest, index.chunks[b].length);
  });
}

ChunkLookup::Places ChunkLookup::find(const ChunkDigest& digest, uint32_t length) const {
  // The 0u is a placeholder the comparison ignores: the content sought comes in through the
  // capture.
  const auto lower = std::lower_bound(order_.begin(), order_.end(), 0u, [&](uint32_t at, uint32_t) {
    return before(index_.chunks[at], digest, length);
  });
  auto upper = lower;
  while (upper != order_.end() && index_.chunks[*upper].digest == digest && index_.chunks[*upper].length == length)
    ++upper;
  Places places;
  // The pointers lead into order_, so Places must not be used after the lookup is gone.
  places.first = order_.data() + (lower - order_.begin());
  places.last = order_.data() + (upper - order_.begin());
  return places;
}

std::vector<ByteRange> missingRanges(const ChunkIndex& index, const std::vector<bool>& filled) {
  std::vector<ByteRange> ranges;
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    // A chunk past the end of filled counts as missing.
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

// For 1000 bytes, fetching up to 900 pays. Below 10 bytes the tenth rounds to 0, so even fetching
// the whole file passes.
bool deltaPays(uint64_t size, uint64_t bytesToFetch) { return bytesToFetch <= size - size / 10; }

DeltaLayout deltaLayout(const ChunkIndex& index, const std::vector<bool>& filled, size_t maxSpans) {
  std::vector<ByteRange> fetch = missingRanges(index, filled);
  // Two spans per fetched range at most, plus one: join the fetched ranges across the
  // shortest gaps until the spans fit.
  const size_t maxFetched = maxSpans < 3 ? 1 : (maxSpans - 1) / 2;
  if (fetch.size() > maxFetched) {
    std::vector<uint64_t> gaps;
    for (size_t i = 0; i + 1 < fetch.size(); ++i) gaps.push_back(fetch[i + 1].start - (fetch[i].start + fetch[i].length));
    const size_t joins = fetch.size() - maxFetched;
    // joins is at most the number of gaps, as maxFetched is at least 1. With gaps 40, 10, 30, 10
    // and two joins, widest is 10.
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(joins - 1), gaps.end());
    const uint64_t widest = gaps[joins - 1];
    std::vector<ByteRange> joined;
    // Counts the joins down, since more gaps than needed may be no wider than widest.
    size_t left = joins;
    for (const ByteRange& range : fetch) {
      ByteRange* last = joined.empty() ? nullptr : &joined.back();
      if (last && left > 0 && range.start - (last->start + last->length) <= widest) {
        last->length = range.start + range.length - last->start;
        --left;
      } else {
        joined.push_back(range);
      }
    }
    fetch.swap(joined);
  }
  DeltaLayout layout;
  uint64_t at = 0;
  // Adds the copied span from at up to end, or nothing when they meet, as when the file starts
  // with a fetched range. With only bytes 5000 to 9000 of 9000 missing, the spans are {0, 5000}
  // done 5000 and {5000, 4000} done 0.
  auto copied = [&](uint64_t end) {
    if (end == at) return;
    layout.spans.push_back({at, end - at});
    layout.done.push_back(end - at);
    layout.reused += end - at;
  };
  for (const ByteRange& range : fetch) {
    copied(range.start);
    layout.spans.push_back(range);
    layout.done.push_back(0);
    layout.toFetch += range.length;
    at = range.start + range.length;
  }
  copied(index.size);
  return layout;
}

DeltaLayout recordedLayout(const PartState& state) {
  DeltaLayout layout;
  for (const PartProgress& part : state.parts) {
    layout.spans.push_back(part.range);
    layout.done.push_back(part.done);
    // Here reused is all that is already done, fetched bytes of an earlier run included; done must
    // not exceed its range's length.
    layout.reused += part.done;
    layout.toFetch += part.range.length - part.done;
  }
  return layout;
}

PartState layoutState(const std::string& sha256, uint64_t size, const DeltaLayout& layout) {
  PartState state;
  state.sha256 = sha256;
  state.size = size;
  for (size_t i = 0; i < layout.spans.size(); ++i) state.parts.push_back({layout.spans[i], layout.done[i]});
  return state;
}
