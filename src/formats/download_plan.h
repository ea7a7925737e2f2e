// Pure bookkeeping of a download pass: which entries share content (one job each), in
// which order they are fetched, and how a large file is cut into byte ranges.
// No system calls; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/manifest.h"

struct DownloadJob {
  std::vector<size_t> entries;  // manifest indices with one digest; the first is fetched
};

// Sorted by size, largest first (stable), then grouped by digest in first-seen order.
std::vector<DownloadJob> buildDownloadJobs(const PatchManifest& manifest, const std::vector<size_t>& list);

constexpr uint64_t kSplitThreshold = 4194304;  // files of 4 MiB and more may go in parts

// Parts of a job, 0 meaning one piece.
uint32_t partsFor(const PatchManifest& manifest, const DownloadJob& job, int segments);

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};
std::vector<ByteRange> rangeLayout(uint64_t size, uint32_t parts);

// Content-Range of a 206 answer: "bytes first-last/size" exactly.
bool parseContentRange(const std::string& header, uint64_t& first, uint64_t& last, uint64_t& size);
