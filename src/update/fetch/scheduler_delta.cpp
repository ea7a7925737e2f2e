// Delta downloads of a pass: a file whose older content is at hand gets the chunks that
// content holds copied into its part file, and only the spans left are fetched, as the
// parts of a file in parts (the same workers, transfers, retries and control file). What
// cannot be set up so goes on as before: in parts or in one piece.
#include <algorithm>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/text.h"
#include "base/wintext.h"
#include "update/delta/delta_state.h"
#include "update/fetch/scheduler.h"
#include "update/transfer/download.h"

namespace {

void addSource(std::vector<OldContent>& sources, const std::wstring& path) {
  uint64_t size = 0;
  if (isPlainFile(path, &size) && size > 0) sources.push_back({path, 0, size});
}

}  // namespace

// The older content of the entry's path: the loose file, its packed entry, and the
// one-piece download an earlier run left.
std::vector<OldContent> DownloadScheduler::olderContent(const ManifestFile& file, bool packed) {
  std::vector<OldContent> sources;
  addSource(sources, baseDirPathAscii(file.path));
  if (packsInUse_) {
    Locked hold(packLock_);
    const PackEntry* entry = packStore_.findEntry(file.key);
    if (entry && entry->sha256 != file.sha256 && entry->size > 0 && !packStore_.packPath(entry->pack).empty())
      sources.push_back({packStore_.packPath(entry->pack), entry->offset, entry->size});
  }
  addSource(sources, downloadTempPath(file, packed));
  return sources;
}

// As the worker takes a new job, without lock_, like splitJob.
std::shared_ptr<SplitJob> DownloadScheduler::deltaJob(const DownloadJob& job) {
  const ManifestFile& file = manifest_.files[job.entries[0]];
  if (job.entries.size() != 1 || file.keepLocal || file.size < kDeltaThreshold) return nullptr;
  const bool packed = isPacked(file);
  const std::wstring temp = partsTempPath(file, packed);
  const std::wstring control = partsControlPath(temp);
  std::string error;
  if (!refuseLinks(file.path, {baseDirPathAscii(file.path), temp, control}, error)) return nullptr;
  PartState state;
  if (recordedPartState(file, temp, control, state)) {
    // A download in parts of the usual layout goes on as such: a delta would start its part
    // file again, and the run that made it found none worth it.
    const uint32_t usualParts = partsFor(manifest_, job, settings_.segments);
    if (usualParts != 0 && partStateFits(state, file.sha256, file.size, rangeLayout(file.size, usualParts)))
      return nullptr;
    return addDeltaSplit(job.entries[0], temp, control, recordedLayout(state), true);
  }
  const std::vector<OldContent> sources = olderContent(file, packed);
  if (sources.empty()) return nullptr;
  UniqueHandle h;
  DeltaLayout layout;
  const bool planned = planDelta(settings_, servers_.downloadServer(), file, sources, [&]() -> HANDLE {
    if (!packed && !ensureParentDir(temp)) return nullptr;
    h = openFile(temp.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!h) {
      logPrintf("%s: cannot create %s (%s)", file.path.c_str(), wideToUtf8(temp).c_str(),
                errorText(GetLastError()).c_str());
      return nullptr;
    }
    DeleteFileW(control.c_str());
    return h.get();
  }, cancel_, layout, servers_.mirrors());
  const bool opened = static_cast<bool>(h);
  h.reset();
  const bool recorded = planned && saveDeltaSpans(file, control, layout);
  if (planned && !recorded)
    logWholeFile(file, "cannot write " + wideToUtf8(control) + ": " + errorText(GetLastError()));
  if (!recorded) {
    if (opened) DeleteFileW(temp.c_str());
    DeleteFileW(control.c_str());
    return nullptr;
  }
  DeleteFileW(downloadTempPath(file, packed).c_str());  // its chunks are in the part file now
  return addDeltaSplit(job.entries[0], temp, control, layout, false);
}

std::shared_ptr<SplitJob> DownloadScheduler::addDeltaSplit(size_t entry, const std::wstring& temp,
                                                           const std::wstring& control, const DeltaLayout& layout,
                                                           bool resumed) {
  const ManifestFile& file = manifest_.files[entry];
  Locked hold(lock_);
  auto split = book_.addSplit(entry, ++numberCounter_, temp, layout.spans);
  split->controlPath = control;
  split->partBytes = layout.done;
  split->savedBytes = layout.done;
  split->controlOnDisk = true;
  split->lastSaveTick = GetTickCount64();
  split->delta = true;
  split->fetched.assign(layout.spans.size(), false);
  book_.spare(*split, layout.reused);
  sink_.status(UpdateStatus::Downloading, static_cast<int32_t>(split->number), static_cast<int32_t>(fileCount_),
               file.path);
  logPrintf("download %d/%d %s (%llu bytes, %s%s): delta, %llu bytes %s, %llu bytes to fetch in %u spans",
            static_cast<int>(split->number), static_cast<int>(fileCount_), file.path.c_str(),
            static_cast<unsigned long long>(file.size), file.flags.c_str(), isPacked(file) ? ", packed" : "",
            static_cast<unsigned long long>(layout.reused), resumed ? "kept from an earlier run (resuming)" : "reused",
            static_cast<unsigned long long>(layout.toFetch), static_cast<unsigned>(layout.spans.size()));
  reportProgressLocked();
  return split;
}
