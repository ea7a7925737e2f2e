/*
 * Plans downloads over manifest entries, which are passed around as indexes into manifest.files.
 * buildDownloadJobs orders them largest first and puts entries of equal digest into one job;
 * partsFor decides whether a job's file is split, rangeLayout cuts it into byte ranges, and
 * parseContentRange reads the range a reply claims to carry. The other functions filter or sum
 * index lists and weigh how workers are shared out. No state is kept between calls.
 */
#include "formats/download_plan.h"

#include <algorithm>
#include <map>

#include "base/text.h"

std::vector<DownloadJob> buildDownloadJobs(const PatchManifest& manifest, const std::vector<size_t>& list) {
  std::vector<size_t> sorted(list);
  std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
    return manifest.files[a].size > manifest.files[b].size;
  });
  // Positions in `sorted` grouped by digest, each group in order: a number per entry, where a
  // map of digests would cost every file a node and a string.
  const auto digestAt = [&](uint32_t position) -> std::string_view { return manifest.files[sorted[position]].sha256; };
  std::vector<uint32_t> byDigest(sorted.size());
  for (size_t i = 0; i < byDigest.size(); ++i) byDigest[i] = static_cast<uint32_t>(i);
  // Stability matters here: positions with the same digest stay ascending, so a group's first is
  // its lowest and its job is created before any other member looks for it.
  std::stable_sort(byDigest.begin(), byDigest.end(), [&](uint32_t a, uint32_t b) {
    return digestAt(a) < digestAt(b);
  });
  // The first of each group (the job's place) for every position; the others join it.
  std::vector<uint32_t> leader(sorted.size());
  size_t groups = 0;
  for (size_t i = 0; i < byDigest.size(); ++i) {
    const bool starts = i == 0 || digestAt(byDigest[i]) != digestAt(byDigest[i - 1]);
    leader[byDigest[i]] = starts ? byDigest[i] : leader[byDigest[i - 1]];
    groups += starts;
  }
  // Swapping with an empty vector gives the memory back before the jobs are allocated; clear()
  // would keep it.
  std::vector<uint32_t>().swap(byDigest);
  std::vector<DownloadJob> jobs;
  jobs.reserve(groups);
  // Sharing the vector works because a leader's slot is overwritten only after its own test, and
  // the other slots stay as they are. Digests A, A, B give leaders 0, 0, 2; slot 2 then becomes
  // job number 1.
  std::vector<uint32_t>& jobAt = leader;  // a leader's position becomes its job's number
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (leader[i] == i) {
      jobAt[i] = static_cast<uint32_t>(jobs.size());
      jobs.push_back(DownloadJob{{sorted[i]}});
    } else {
      jobs[jobAt[leader[i]]].entries.push_back(sorted[i]);
    }
  }
  return jobs;
}

void JobEntries::push_back(size_t index) {
  // Made at the first push, so a job no other entry joins needs no vector here.
  if (!more_) more_ = std::make_unique<std::vector<uint32_t>>();
  more_->push_back(static_cast<uint32_t>(index));
}

bool JobEntries::operator==(const std::vector<size_t>& list) const {
  // Comparing sizes first keeps the indexing below within bounds.
  if (list.size() != size()) return false;
  for (size_t k = 0; k < list.size(); ++k)
    if (list[k] != (*this)[k]) return false;
  return true;
}

uint32_t partsFor(const PatchManifest& manifest, const DownloadJob& job, int segments) {
  // 0 means the file is not split. A job with several entries never is.
  if (segments < 2 || job.entries.size() != 1) return 0;
  const ManifestFile& file = manifest.files[job.entries[0]];
  if (file.keepLocal || file.size < kSplitThreshold) return 0;
  const uint64_t mib = file.size / 1048576;
  // At most one part per whole MiB: with 8 segments, a file of 5.5 MiB that passes the threshold
  // gets 5 parts.
  const uint64_t parts = std::min<uint64_t>(mib, static_cast<uint64_t>(segments));
  return parts < 2 ? 0 : static_cast<uint32_t>(parts);
}

std::vector<ByteRange> rangeLayout(uint64_t size, uint32_t parts) {
  std::vector<ByteRange> ranges;
  if (parts == 0 || size == 0) return ranges;
  // Rounded up, so the ranges cover the file and the last may be shorter: 10 bytes in 4 parts give
  // 3, 3, 3 and 1. Tiny sizes can give fewer ranges than parts: 5 bytes in 4 give 2, 2 and 1.
  const uint64_t length = (size + parts - 1) / parts;
  for (uint64_t start = 0; start < size; start += length)
    ranges.push_back(ByteRange{start, std::min(length, size - start)});
  return ranges;
}

namespace {
// 1 to 19 digits at text[pos]; pos moves past them.
bool takeNumber(const std::string& text, size_t& pos, uint64_t& value) {
  const size_t run = digitRun(text, pos);
  if (!parseDecimal(text.substr(pos, run), value, 19)) return false;
  pos += run;
  return true;
}
}  // namespace

bool parseContentRange(const std::string& header, uint64_t& first, uint64_t& last, uint64_t& size) {
  if (!startsWith(header, "bytes ")) return false;
  size_t pos = 6;
  if (!takeNumber(header, pos, first) || pos >= header.size() || header[pos] != '-') return false;
  ++pos;
  if (!takeNumber(header, pos, last) || pos >= header.size() || header[pos] != '/') return false;
  ++pos;
  if (!takeNumber(header, pos, size) || pos != header.size()) return false;
  // last is inclusive: 0-99/100 passes and 0-100/100 does not.
  return first <= last && last < size;
}

void deferCompanions(std::vector<size_t>& list, const std::map<size_t, size_t>& companionOf,
                     std::vector<size_t>& deferred) {
  if (companionOf.empty()) return;
  // Taken from the whole list before it is split, so an entry waits only when its companion is in
  // this same list, wherever it stands there. Both halves keep their order, and deferred is
  // appended to, not cleared.
  const std::set<size_t> wanted(list.begin(), list.end());
  std::vector<size_t> first;
  for (size_t i : list) {
    const auto companion = companionOf.find(i);
    if (companion != companionOf.end() && wanted.count(companion->second))
      deferred.push_back(i);
    else
      first.push_back(i);
  }
  list.swap(first);
}

std::vector<size_t> withoutEntries(const std::vector<size_t>& list, const std::vector<size_t>& absent) {
  const std::set<size_t> gone(absent.begin(), absent.end());
  std::vector<size_t> kept;
  for (size_t i : list)
    if (!gone.count(i)) kept.push_back(i);
  return kept;
}

std::set<std::string> retiredFilesInTheWay(const std::set<std::string>& retired, const PatchManifest& manifest,
                                           const std::vector<size_t>& list) {
  // A retired file blocks a listed one when its path must become a folder: \"data\" is in the way
  // of \"data/a.bin\" but not of \"data2.bin\", which is why the slash is added.
  std::set<std::string> inTheWay;
  for (const std::string& stale : retired)
    for (size_t i : list)
      if (startsWith(manifest.files[i].key, stale + "/")) inTheWay.insert(stale);
  return inTheWay;
}

uint64_t listBytes(const PatchManifest& manifest, const std::vector<size_t>& list) {
  uint64_t total = 0;
  for (size_t i : list) total += manifest.files[i].size;
  return total;
}

// True when the file is larger than an equal share of the bytes left: with 100 bytes and 3
// workers, 34 pays and 33 does not. Zero workers give true before the division is reached.
bool partsPay(uint64_t size, uint64_t bytesLeft, uint32_t workers) {
  // size * workers > bytesLeft, without overflow.
  return workers == 0 || size > bytesLeft / workers;
}

// A third, rounded down, and only when jobs outnumber workers: 10 jobs and 8 workers give 2, while
// 1 or 2 workers give 0.
uint32_t smallEndWorkers(size_t jobs, uint32_t workers) { return jobs > workers ? workers / 3 : 0; }
