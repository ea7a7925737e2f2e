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
#include "update/download.h"
#include "update/scheduler.h"

namespace {

void addSource(std::vector<OldContent>& sources, const std::wstring& path) {
  uint64_t size = 0;
  if (isPlainFile(path, &size) && size > 0) sources.push_back({path, 0, size});
}

// Whether the control file and part file of an earlier delta hold this content's spans
// (a file in parts of the usual layout resumes as such).
bool resumableSpans(const ManifestFile& file, uint32_t usualParts, const std::wstring& temp,
                    const std::wstring& control, DeltaLayout& layout) {
  PartState state;
  if (!getFileInfo(temp) || !readPartState(control, state) || state.sha256 != file.sha256 || state.size != file.size)
    return false;
  if (usualParts != 0 && partStateFits(state, file.sha256, file.size, rangeLayout(file.size, usualParts)))
    return false;
  for (const PartProgress& part : state.parts) {
    layout.spans.push_back(part.range);
    layout.done.push_back(part.done);
    layout.reused += part.done;
    layout.toFetch += part.range.length - part.done;
  }
  return true;
}

bool writeSpans(const ManifestFile& file, const std::wstring& control, const DeltaLayout& layout) {
  PartState state;
  state.sha256 = file.sha256;
  state.size = file.size;
  for (size_t i = 0; i < layout.spans.size(); ++i) state.parts.push_back({layout.spans[i], layout.done[i]});
  return writeFileAtomic(control, formatPartState(state));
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
  DeltaLayout layout;
  if (resumableSpans(file, partsFor(manifest_, job, settings_.segments), temp, control, layout))
    return addDeltaSplit(job.entries[0], temp, control, layout, true);
  const std::vector<OldContent> sources = olderContent(file, packed);
  if (sources.empty()) return nullptr;
  ChunkIndex index;
  std::string reason;
  if (!fetchChunkIndex(settings_, useDownloadServer_, file, cancel_, index, reason)) {
    logPrintf("%s: fetching the whole file (%s)", file.path.c_str(), reason.c_str());
    return nullptr;
  }
  if (!packed && !ensureParentDir(temp)) return nullptr;
  std::vector<bool> filled;
  {
    UniqueHandle h = openFile(temp.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!h) {
      logPrintf("%s: cannot create %s (%s)", file.path.c_str(), wideToUtf8(temp).c_str(),
                errorText(GetLastError()).c_str());
      return nullptr;
    }
    DeleteFileW(control.c_str());
    if (!copyKnownChunks(index, sources, h.get(), cancel_, filled, error) || !FlushFileBuffers(h.get())) {
      if (error.empty()) error = "flush: " + errorText(GetLastError());
      if (!isSignalled(cancel_)) logPrintf("%s: fetching the whole file (%s)", file.path.c_str(), error.c_str());
      h.reset();
      DeleteFileW(temp.c_str());
      return nullptr;
    }
  }
  layout = deltaLayout(index, filled, kDeltaMaxSpans);
  if (!deltaPays(file.size, layout.toFetch) || !writeSpans(file, control, layout)) {
    logPrintf("%s: fetching the whole file (the older content holds %llu of its %llu bytes)", file.path.c_str(),
              static_cast<unsigned long long>(layout.reused), static_cast<unsigned long long>(file.size));
    DeleteFileW(temp.c_str());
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
