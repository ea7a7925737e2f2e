/*
 * Builds the new content of a large file in target from chunks of the older file plus byte ranges
 * fetched from the server. fetchByDelta creates the target, prepare copies the known chunks and
 * lays out the missing spans, fetchSpans downloads those into the same open file, and the SHA-256
 * of the result decides. The answer is Done or NotUsed; a failure after the target is opened
 * deletes it, so the caller can fetch the whole file from the start.
 */
#include "update/delta_fetch.h"

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/delta_plan.h"
#include "update/delta_source.h"
#include "update/download.h"
#include "update/range_transport.h"
#include "update/retry.h"

namespace {

// Each span to fetch, with the transfer's retries; false when one cannot be had.
bool fetchSpans(const LauncherSettings& settings, const ManifestFile& entry, const DeltaLayout& layout, HANDLE file,
                HANDLE cancel, const std::function<void(uint64_t, uint64_t)>& progress, std::string& error) {
  const bool useDownloadServer = !settings.dlHost.empty();
  // Declared outside the loop so that, with keepAlive on, the spans share one connection.
  KeptConnection kept;
  std::vector<char> buffer(262144);
  uint64_t before = 0;
  for (size_t i = 0; i < layout.spans.size(); ++i) {
    if (layout.done[i] != 0) continue;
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
    // Progress runs over all spans together: with spans of 100 and 50 bytes, 20 bytes into the
    // second it reports 120 of 150.
    transfer.written = [&](const char*, uint32_t, uint64_t received) { progress(before + received, layout.toFetch); };
    // Lives outside the attempt below, so a retry of this span does not reset it to 0; the next
    // span starts with its own.
    uint64_t received = 0;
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
    if (end != RetryEnd::Done) {
      error = last.text;
      return false;
    }
    before += layout.spans[i].length;
  }
  return true;
}

// The older content's chunks in target, and the spans left; false (logged) when the
// delta is not worth it or cannot be set up.
bool prepare(const LauncherSettings& settings, const ManifestFile& entry, const std::wstring& oldPath,
             HANDLE target, HANDLE cancel, DeltaLayout& layout) {
  uint64_t oldSize = 0;
  // A missing or empty older file has nothing to reuse. This exit alone writes no log line.
  if (!isPlainFile(oldPath, &oldSize) || oldSize == 0) return false;
  ChunkIndex index;
  std::string reason;
  std::vector<bool> filled;
  // The order matters: the copy needs the chunk index, and the short circuit skips it when the
  // index could not be fetched. Either failure leaves its reason for the log.
  if (!fetchChunkIndex(settings, !settings.dlHost.empty(), entry, cancel, index, reason) ||
      !copyKnownChunks(index, {{oldPath, 0, oldSize}}, target, cancel, filled, reason)) {
    logPrintf("%s: fetching the whole file (%s)", entry.path.c_str(), reason.c_str());
    return false;
  }
  layout = deltaLayout(index, filled, kDeltaMaxSpans);
  // Weighs the bytes still to fetch against the full size, since a delta that reuses little saves
  // little.
  if (deltaPays(entry.size, layout.toFetch)) return true;
  logPrintf("%s: fetching the whole file (the older content holds %llu of its %llu bytes)", entry.path.c_str(),
            static_cast<unsigned long long>(layout.reused), static_cast<unsigned long long>(entry.size));
  return false;
}

}  // namespace

DeltaResult fetchByDelta(const LauncherSettings& settings, const ManifestFile& entry, const std::wstring& oldPath,
                         const std::wstring& target, HANDLE cancel,
                         const std::function<void(uint64_t done, uint64_t total)>& progress) {
  // What an earlier one-piece download left in target is resumed as before.
  if (entry.size < kDeltaThreshold || getFileInfo(target)) return DeltaResult::NotUsed;
  bool ok = false;
  {
    // The inner block closes this handle before the file is hashed or deleted by path below.
    UniqueHandle file = openFile(target.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    DeltaLayout layout;
    if (!file || !prepare(settings, entry, oldPath, file.get(), cancel, layout)) {
      // Closed by hand, because the handle would otherwise stay open until the block ends, after
      // the delete.
      file.reset();
      DeleteFileW(target.c_str());
      return DeltaResult::NotUsed;
    }
    logPrintf("%s: delta, %llu bytes reused, %llu bytes to fetch in %u spans", entry.path.c_str(),
              static_cast<unsigned long long>(layout.reused), static_cast<unsigned long long>(layout.toFetch),
              static_cast<unsigned>(layout.spans.size()));
    progress(0, layout.toFetch);
    std::string error;
    // The flush counts as part of the success: data that cannot be written out fails the delta
    // like a lost span.
    ok = fetchSpans(settings, entry, layout, file.get(), cancel, progress, error) && FlushFileBuffers(file.get());
    if (!ok && !isSignalled(cancel)) logPrintf("%s: the delta failed (%s)", entry.path.c_str(), error.c_str());
  }
  std::string digest;
  // Complete spans do not prove the mix of old and new chunks right, so the whole file is checked
  // against the manifest's digest.
  if (ok && hashFileSha256(target, digest, cancel) && digest == entry.sha256) return DeltaResult::Done;
  if (ok) logPrintf("%s: sha256 mismatch of the delta; fetching the whole file", entry.path.c_str());
  // A target left behind would be taken for a partial one-piece download and resumed, although its
  // content comes from a failed delta.
  DeleteFileW(target.c_str());
  return DeltaResult::NotUsed;
}
