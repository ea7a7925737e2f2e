#include "update/delta/delta_fetch.h"

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/delta_plan.h"
#include "formats/part_state.h"
#include "update/delta/delta_source.h"
#include "update/delta/delta_state.h"
#include "update/transfer/download.h"
#include "update/transfer/range_transport.h"
#include "update/transfer/retry.h"

namespace {

// The spans an earlier run's delta recorded for this content. Without them a target is
// an earlier one-piece download.
bool recordedSpans(const ManifestFile& entry, const std::wstring& target, const std::wstring& control,
                   DeltaLayout& layout) {
  PartState state;
  if (!recordedPartState(entry, target, control, state)) return false;
  layout = recordedLayout(state);
  return true;
}

// Each span's missing bytes, with the transfer's retries, the control file saved after
// each; false when one cannot be had.
bool fetchSpans(const LauncherSettings& settings, const ManifestFile& entry, const std::wstring& control,
                DeltaLayout& layout, HANDLE file, HANDLE cancel,
                const std::function<void(uint64_t, uint64_t)>& progress, std::string& error) {
  const bool useDownloadServer = !settings.dlHost.empty();
  KeptConnection kept;
  std::vector<char> buffer(262144);
  uint64_t before = 0;
  for (size_t i = 0; i < layout.spans.size(); ++i) {
    if (layout.done[i] == layout.spans[i].length) continue;
    RangeTransfer transfer;
    transfer.host = useDownloadServer ? resolveDownloadServer(settings, cancel) : settings.host;
    transfer.port = useDownloadServer ? settings.dlPort : settings.port;
    transfer.entry = &entry;
    transfer.mode = RangeMode::Part;
    transfer.start = layout.spans[i].start;
    transfer.length = layout.spans[i].length;
    transfer.file = file;
    transfer.kept = settings.keepAlive ? &kept : nullptr;
    transfer.cancel = cancel;
    transfer.stopped = [&] { return isSignalled(cancel); };
    const uint64_t had = layout.done[i];
    transfer.written = [&](const char*, uint32_t, uint64_t received) {
      progress(before + received - had, layout.toFetch);
    };
    uint64_t received = had;
    TransferResult last;
    const RetryEnd end = retryUntilDone(
        {cancel},
        [&] {
          last = transferRange(transfer, received, buffer);
          // An answer that cannot be used will not mend: the whole file instead.
          return last.outcome == TransferOutcome::Unusable ? Verdict::Final : verdictOf(last);
        },
        [&](int retry) {
          logPrintf("retry %d/%d for %s span %u after: %s", retry, kMaxRetries, entry.path.c_str(),
                    static_cast<unsigned>(i + 1), last.text.c_str());
        });
    layout.done[i] = received;
    if (end != RetryEnd::Done) {
      saveDeltaSpans(entry, control, layout, file);
      error = last.text;
      return false;
    }
    before += layout.spans[i].length - had;
    if (!saveDeltaSpans(entry, control, layout, file)) {
      error = "cannot record the spans: " + errorText(GetLastError());
      return false;
    }
  }
  return true;
}

// A new delta: the control file first (nothing proven), so a kill at any point leaves a
// target a later run knows for a delta's; then the chunks and the real spans.
bool startDelta(const LauncherSettings& settings, const ManifestFile& entry, const std::wstring& oldPath,
                const std::wstring& target, const std::wstring& control, HANDLE cancel, UniqueHandle& file,
                DeltaLayout& layout) {
  uint64_t oldSize = 0;
  if (entry.size < kDeltaThreshold || !isPlainFile(oldPath, &oldSize) || oldSize == 0) return false;
  DeltaLayout nothing;
  nothing.spans.push_back({0, entry.size});
  nothing.done.push_back(0);
  if (!saveDeltaSpans(entry, control, nothing, nullptr)) return false;
  auto open = [&]() -> HANDLE {
    file = openFile(target.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    return file.get();
  };
  return planDelta(settings, !settings.dlHost.empty(), entry, {{oldPath, 0, oldSize}}, open, cancel, layout) &&
         saveDeltaSpans(entry, control, layout, file.get());
}

// The spans this run did not fetch: copied from older content, or kept from an earlier run.
std::vector<size_t> unproven(const DeltaLayout& layout) {
  std::vector<size_t> spans;
  for (size_t i = 0; i < layout.spans.size(); ++i)
    if (layout.done[i] != 0) spans.push_back(i);
  return spans;
}

bool targetMatches(const std::wstring& target, const ManifestFile& entry, HANDLE cancel) {
  std::string digest;
  return hashFileSha256(target, digest, cancel) && digest == entry.sha256;
}

}  // namespace

DeltaResult fetchByDelta(const LauncherSettings& settings, const ManifestFile& entry, const std::wstring& oldPath,
                         const std::wstring& target, HANDLE cancel,
                         const std::function<void(uint64_t done, uint64_t total)>& progress) {
  const std::wstring control = target + L".kvctl";
  DeltaLayout layout;
  const bool resumed = recordedSpans(entry, target, control, layout);
  // What an earlier one-piece download left in target is resumed as before.
  if (!resumed && getFileInfo(target)) {
    DeleteFileW(control.c_str());
    return DeltaResult::NotUsed;
  }
  bool ok = false;
  bool matches = false;
  {
    UniqueHandle file;
    if (resumed) file = openFile(target.c_str(), GENERIC_WRITE, 0, OPEN_EXISTING);
    if (resumed ? !file : !startDelta(settings, entry, oldPath, target, control, cancel, file, layout)) {
      file.reset();
      DeleteFileW(target.c_str());
      DeleteFileW(control.c_str());
      return DeltaResult::NotUsed;
    }
    const std::vector<size_t> mayLie = unproven(layout);
    logPrintf("%s: delta, %llu bytes %s, %llu bytes to fetch in %u spans", entry.path.c_str(),
              static_cast<unsigned long long>(layout.reused), resumed ? "kept from an earlier run" : "reused",
              static_cast<unsigned long long>(layout.toFetch), static_cast<unsigned>(layout.spans.size()));
    progress(0, layout.toFetch);
    std::string error;
    ok = fetchSpans(settings, entry, control, layout, file.get(), cancel, progress, error) &&
         FlushFileBuffers(file.get());
    file.reset();  // hashing opens it again
    matches = ok && targetMatches(target, entry, cancel);
    // Bytes that were not fetched are only as good as the index that placed them (it is
    // not signed): when the file does not match, those are fetched, and nothing else.
    if (ok && !matches && !mayLie.empty() && !isSignalled(cancel)) {
      layout.toFetch = 0;
      for (size_t i : mayLie) {
        layout.done[i] = 0;
        layout.toFetch += layout.spans[i].length;
      }
      logPrintf("%s: sha256 mismatch of the delta; fetching the %llu bytes it did not fetch", entry.path.c_str(),
                static_cast<unsigned long long>(layout.toFetch));
      progress(0, layout.toFetch);
      file = openFile(target.c_str(), GENERIC_WRITE, 0, OPEN_EXISTING);
      ok = file && saveDeltaSpans(entry, control, layout, file.get()) &&
           fetchSpans(settings, entry, control, layout, file.get(), cancel, progress, error) &&
           FlushFileBuffers(file.get());
      file.reset();
      matches = ok && targetMatches(target, entry, cancel);
    }
    if (!ok && !isSignalled(cancel)) logPrintf("%s: the delta failed (%s)", entry.path.c_str(), error.c_str());
  }
  if (matches) {
    DeleteFileW(control.c_str());
    return DeltaResult::Done;
  }
  if (isSignalled(cancel)) return DeltaResult::NotUsed;  // the control file keeps what is there
  if (ok) logPrintf("%s: sha256 mismatch of the delta; fetching the whole file", entry.path.c_str());
  DeleteFileW(target.c_str());
  DeleteFileW(control.c_str());
  return DeltaResult::NotUsed;
}
