// Pure bookkeeping of a download pass: which entries share content (one job each), in
// which order they are fetched, and how a large file is cut into byte ranges.
// No system calls; any thread.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formats/manifest.h"

// Manifest indices with one digest; the first is fetched. The first is held in place and any
// more (files sharing a content, the rare case) in a list of their own: 8 bytes for a job of
// one file, where a vector costs 12 and a block.
class JobEntries {
 public:
  JobEntries(size_t first) : first_(static_cast<uint32_t>(first)) {}
  size_t size() const { return 1 + (more_ ? more_->size() : 0); }
  size_t operator[](size_t k) const { return k == 0 ? first_ : (*more_)[k - 1]; }
  void push_back(size_t index);
  bool operator==(const std::vector<size_t>& list) const;

 private:
  uint32_t first_;
  std::unique_ptr<std::vector<uint32_t>> more_;
};

struct DownloadJob {
  JobEntries entries;
};

// Sorted by size, largest first (stable), then grouped by digest in first-seen order.
std::vector<DownloadJob> buildDownloadJobs(const PatchManifest& manifest, const std::vector<size_t>& list);

constexpr uint64_t kSplitThreshold = 4194304;  // files of 4 MiB and more may go in parts

// Parts of a job, 0 meaning one piece.
uint32_t partsFor(const PatchManifest& manifest, const DownloadJob& job, int segments);
// Whether a file of `size` is worth fetching in parts now: when, on one of `workers`
// connections, it would still be coming after the rest of the pass's `bytesLeft` (itself
// included). Otherwise every part costs a request and a ramp-up of its own for nothing.
bool partsPay(uint64_t size, uint64_t bytesLeft, uint32_t workers);
// How many of `workers` take the small files from the start: a third, when the jobs
// outnumber the workers.
uint32_t smallEndWorkers(size_t jobs, uint32_t workers);

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};
std::vector<ByteRange> rangeLayout(uint64_t size, uint32_t parts);

// Content-Range of a 206 answer: "bytes first-last/size" exactly.
bool parseContentRange(const std::string& header, uint64_t& first, uint64_t& last, uint64_t& size);

// The shaping of the update run's download list.
// Entries of list whose companion (companionOf: entry -> the standard file it goes with) is
// in list too move to deferred, in order: they are fetched once their standard file proved
// to be on the server. The rest stays in list, in order.
void deferCompanions(std::vector<size_t>& list, const std::map<size_t, size_t>& companionOf,
                     std::vector<size_t>& deferred);
// list without the entries of absent, in order.
std::vector<size_t> withoutEntries(const std::vector<size_t>& list, const std::vector<size_t>& absent);
// The retired loose files (keys) that stand where a folder of a file of list must go.
std::set<std::string> retiredFilesInTheWay(const std::set<std::string>& retired, const PatchManifest& manifest,
                                           const std::vector<size_t>& list);
// The bytes of the list's entries (each entry counted, shared content or not).
uint64_t listBytes(const PatchManifest& manifest, const std::vector<size_t>& list);
