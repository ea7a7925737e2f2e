/*
 * Finds which chunks of a new file older content already holds, writes those into the target and
 * leaves the rest as a layout of spans to fetch. planDelta drives it: the grouped plan is tried
 * first, and only when that reports Absent do fetchChunkIndex, copyKnownChunks and deltaLayout run
 * in turn. Both ways share scanChunks, which cuts and hashes older content and hands each chunk to
 * a callback, and the per-place filled marks that keep a place from being written twice. Memory
 * for indexes is charged to one counter shared by all threads, so a set-up may wait for another to
 * end.
 */
#include "update/delta/delta_source.h"

#include <algorithm>
#include <mutex>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/content_chunks.h"
#include "formats/delta_plan.h"
#include "update/transfer/download.h"
#include "update/delta/delta_groups.h"
#include "update/delta/delta_state.h"
#include "update/transfer/http.h"
#include "update/transfer/mirror_set.h"
#include "update/transfer/retry.h"

namespace {

// Serves twice: as the read step of scanChunks, and as the size at which RunWriter stops gathering
// and writes.
constexpr size_t kReadBlock = 4u << 20;

// Chunks bound for one run of the new file, written together: unchanged content lands in
// order, so a few large writes replace thousands of small ones.
class RunWriter {
 public:
  explicit RunWriter(HANDLE target) : target_(target) {}
  // Bytes are copied because the caller's buffer is reused. A run goes on only where the new chunk
  // starts at its end: with start_ 1000 and 500 bytes pending, offset 1500 is appended, while 1600
  // writes the 500 bytes out first. The size is tested before appending, so a run can pass
  // kReadBlock by up to one chunk.
  bool add(uint64_t offset, const uint8_t* bytes, uint32_t length, std::string& error) {
    if (!pending_.empty() && (offset != start_ + pending_.size() || pending_.size() >= kReadBlock) && !flush(error))
      return false;
    if (pending_.empty()) start_ = offset;
    pending_.insert(pending_.end(), bytes, bytes + length);
    return true;
  }
  // Must be called after the last add: there is no destructor to write what is pending, so the
  // tail of the last run would be lost. With nothing pending it succeeds without touching the
  // target.
  bool flush(std::string& error) {
    DWORD written = 0;
    if (!pending_.empty() && (!seekTo(target_, start_) ||
                              !writeAll(target_, pending_.data(), static_cast<DWORD>(pending_.size()), written))) {
      error = "write: " + errorText(GetLastError());
      return false;
    }
    pending_.clear();
    return true;
  }

 private:
  HANDLE target_;
  // Offset in the target of the first pending byte; it means nothing while pending_ is empty.
  uint64_t start_ = 0;
  std::vector<uint8_t> pending_;
};

// One chunk to every place of the new file that holds its content and is not filled.
bool placeChunk(const ChunkIndex& index, const ChunkLookup::Places& places, const uint8_t* bytes, uint32_t length,
                RunWriter& writer, std::vector<bool>& filled, std::string& error) {
  for (uint32_t place : places) {
    if (filled[place]) continue;
    if (!writer.add(index.chunks[place].offset, bytes, length, error)) return false;
    // Marked once buffered, not once written. That holds only because a later failed write fails
    // the whole copy, so the marks are not used after an error.
    filled[place] = true;
  }
  return true;
}

// One older content's chunks to every place of the new file that holds them.
bool copyFrom(const ChunkIndex& index, const ChunkLookup& lookup, const OldContent& source, HANDLE target,
              HANDLE cancel, std::vector<bool>& filled, std::string& error) {
  RunWriter writer(target);
  const bool scanned = scanChunks(
      source, cancel,
      [&](uint64_t, const uint8_t* bytes, uint32_t length, const ChunkDigest& digest, std::string& failure) {
        const ChunkLookup::Places places = lookup.find(digest, length);
        // A chunk the new file lacks returns true, since false would end the scan.
        return places.empty() || placeChunk(index, places, bytes, length, writer, filled, failure);
      },
      error);
  return scanned && writer.flush(error);
}

// Guards the memory count of all ChunkIndexMemory objects in the process.
std::mutex budgetLock;
uint64_t budgetUsed = 0;  // under budgetLock

}  // namespace

// A ChunkDigest is the leading part of the SHA-256: two hex digits are taken for each of its
// bytes. The reset at the start lets one hasher serve a whole scan, and the length check rejects a
// hash that could not be finished.
bool digestPrefix(Sha256Hasher& hasher, const uint8_t* bytes, size_t length, ChunkDigest& digest) {
  if (hasher.reset() != 0) return false;
  hasher.update(bytes, length);
  const std::string hex = hasher.finishHex();
  return hex.size() == 64 && parseLowerHex(hex.substr(0, 2 * digest.size()), digest.data(), digest.size());
}

// Read in blocks that always hold a whole chunk ahead.
bool scanChunks(const OldContent& source, HANDLE cancel, const ChunkSeen& seen, std::string& error) {
  UniqueHandle file = openFile(source.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file || !seekTo(file.get(), source.offset)) {
    // Unreadable older content is no error: it yields no chunks, and the bytes it might have held
    // are fetched instead.
    logPrintf("cannot read %s for its chunks (%s)", wideToUtf8(source.path).c_str(), errorText(GetLastError()).c_str());
    return true;
  }
  Sha256Hasher hasher;
  // Room for a full block behind an unfinished chunk: a refill comes when fewer than kChunkMax
  // bytes are left, so after the move at least kReadBlock bytes are free.
  std::vector<uint8_t> buffer(kReadBlock + kChunkMax);
  size_t held = 0, at = 0;
  uint64_t left = source.size, offset = source.offset;
  for (;;) {
    // The cutter must see kChunkMax bytes ahead unless the content ends sooner; otherwise a cut
    // could depend on where a read block happened to end, and equal content would give different
    // chunks.
    if (held - at < kChunkMax && left > 0) {
      std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.begin() + static_cast<std::ptrdiff_t>(held),
                buffer.begin());
      held -= at;
      at = 0;
      const DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, buffer.size() - held));
      DWORD got = 0;
      // Reading nothing while bytes are still due means the file is shorter than source.size says.
      // It ends the scan like a read error, and the bytes still buffered are dropped uncut.
      if (!ReadFile(file.get(), buffer.data() + held, want, &got, nullptr) || got == 0) {
        logPrintf("cannot read %s for its chunks (%s)", wideToUtf8(source.path).c_str(),
                  errorText(GetLastError()).c_str());
        return true;  // what was found so far counts
      }
      held += got;
      left -= got;
      // Looked at once a refill, so a cancel waits for about one block of cutting and hashing.
      if (isSignalled(cancel)) {
        error = "cancelled";
        return false;
      }
    }
    // Only reached with nothing left to read, as the refill above has otherwise added bytes.
    if (at == held) return true;
    const uint32_t length = nextChunkLength(buffer.data() + at, held - at);
    ChunkDigest digest;
    if (!digestPrefix(hasher, buffer.data() + at, length, digest)) {
      error = "cannot hash a chunk";
      return false;
    }
    // The offset counts from the start of the file, not of the source's range. The bytes point
    // into the buffer and are good only during the call, as the next refill moves them.
    if (!seen(offset, buffer.data() + at, length, digest, error)) return false;
    at += length;
    offset += length;
  }
}

ChunkIndexMemory::~ChunkIndexMemory() { release(); }

bool ChunkIndexMemory::take(uint64_t bytes, HANDLE cancel, std::string& reason) {
  // What this object holds is given back first, so a repeated take replaces the old amount and
  // cannot wait for itself.
  release();
  // Refused at once: an amount over the whole budget would never fit, and the loop below would
  // wait until cancelled.
  if (bytes > kChunkIndexBudget) {
    reason = formatString("its chunk index could take %llu MB, more than indexes may",
                          static_cast<unsigned long long>(bytes / 1000000));
    return false;
  }
  for (;;) {
    {
      // Held for the test and the addition together, so two threads cannot both claim the same
      // room, and let go before the wait so that others can release.
      std::lock_guard<std::mutex> hold(budgetLock);
      if (budgetUsed + bytes <= kChunkIndexBudget) {
        budgetUsed += bytes;
        held_ = bytes;
        return true;
      }
    }
    // Another file's index is in use: its setup ends soon, whatever its server does.
    if (waitOrSleep(cancel, 20)) {
      reason = "cancelled";
      return false;
    }
  }
}

void ChunkIndexMemory::release() {
  std::lock_guard<std::mutex> hold(budgetLock);
  // held_ is zeroed afterwards, so a second release, such as the destructor's, takes nothing off.
  budgetUsed -= held_;
  held_ = 0;
}

// The floor plus the time the whole file would take at the assumed rate or the user's limit,
// whichever is lower; a limit of 0 means none. Whole seconds and remainder are scaled apart so
// that fileSize is not multiplied by 1000 and cannot overflow. At a rate of 500000, 1250000 bytes
// give 2 * 1000 + 250000 * 1000 / 500000 = 2500 ms on top of the floor.
uint64_t chunkIndexTimeMs(uint64_t fileSize, uint32_t maxKBps) {
  uint64_t rate = kAssumedBytesPerSecond;
  if (maxKBps != 0 && uint64_t{maxKBps} * 1000 < rate) rate = uint64_t{maxKBps} * 1000;
  return kChunkIndexFloorMs + fileSize / rate * 1000 + fileSize % rate * 1000 / rate;
}

// Only a busy answer is worth asking again; a missing index, a slow transfer or any other failure
// ends the attempts, as the whole file can still be fetched.
Verdict indexVerdict(const TransferResult& fetched) {
  if (fetched.done()) return Verdict::Done;
  return fetched.busy() ? Verdict::Busy : Verdict::Final;
}

LauncherSettings chunkIndexServer(const LauncherSettings& settings, bool useDownloadServer, HANDLE cancel) {
  LauncherSettings server = settings;
  if (useDownloadServer) {
    server.host = resolveDownloadServer(settings, cancel);
    server.port = settings.dlPort;
  }
  return server;
}

namespace {

// The index from the mirrors in use, each asked once while the index's time lasts; true
// when one sent a usable one. A mirror without it is no worse a mirror for the blobs.
bool indexFromMirrors(MirrorSet& mirrors, const LauncherSettings& settings, const ManifestFile& entry, HANDLE cancel,
                      ChunkIndexMemory& memory, ChunkIndex& index) {
  // One deadline for all mirrors together, so several slow ones cannot add up their delays.
  const uint64_t deadline = GetTickCount64() + chunkIndexTimeMs(entry.size, settings.maxKBps);
  std::vector<int> tried;
  std::string body;
  while (!isSignalled(cancel) && GetTickCount64() < deadline) {
    const BlobServer server = mirrors.choose(tried);
    // No mirror left to ask; the caller turns to the patch server.
    if (!server.isMirror()) return false;
    tried.push_back(server.mirror);
    std::string why;
    TransferResult fetched;
    if (memory.take(chunkIndexMemory(entry.size), cancel, why))
      fetched = fetchSmallFile(server.host, server.port, server.secure,
                               server.basePath + L"chunks/" + widenAscii(entry.sha256), chunkIndexLimit(entry.size),
                               body, cancel, deadline);
    // Reported for every server chosen, even when no memory was had and nothing was asked.
    mirrors.ended(server, AttemptEnd::NotCounted, body.size());
    if (!why.empty()) return false;  // no memory for it: nor would there be for the patch server's
    if (fetched.done() && parseChunkIndex(body, entry.sha256, entry.size, index, why)) {
      logPrintf("%s: chunk index from mirror %s:%d", entry.path.c_str(), wideToUtf8(server.host).c_str(), server.port);
      // The memory stays taken, as the caller's index now uses it.
      return true;
    }
    logPrintf("%s: mirror %s:%d has no usable chunk index (%s), asking another server", entry.path.c_str(),
              wideToUtf8(server.host).c_str(), server.port, fetched.done() ? why.c_str() : fetched.text.c_str());
    memory.release();
  }
  return false;
}

}  // namespace

// On success memory stays held and must outlive index; on failure reason is set, also for a
// cancel.
bool fetchChunkIndex(const LauncherSettings& settings, bool useDownloadServer, const ManifestFile& entry,
                     HANDLE cancel, ChunkIndexMemory& memory, ChunkIndex& index, std::string& reason,
                     MirrorSet* mirrors) {
  reason.clear();
  if (mirrors && indexFromMirrors(*mirrors, settings, entry, cancel, memory, index)) return true;
  const LauncherSettings server = chunkIndexServer(settings, useDownloadServer, cancel);
  std::string body;
  TransferResult fetched;
  RetryPolicy policy;
  policy.cancel = cancel;
  policy.busyLimitEnds = true;
  retryUntilDone(
      policy,
      [&] {
        // Taken before the body can be allocated; given back while a busy server is waited out.
        if (!memory.take(chunkIndexMemory(entry.size), cancel, reason)) return Verdict::Final;
        // Starts anew for each attempt and after the memory was had, so waiting for other set-ups
        // or a busy server does not use up the transfer's time.
        const uint64_t deadline = GetTickCount64() + chunkIndexTimeMs(entry.size, settings.maxKBps);
        fetched = fetchPatchFile(server, L"/chunks/" + widenAscii(entry.sha256), chunkIndexLimit(entry.size), body,
                                 cancel, deadline);
        if (fetched.outcome == TransferOutcome::TooSlow && GetTickCount64() > deadline)
          fetched.text = "the chunk index comes slower than the file itself would";
        const Verdict verdict = indexVerdict(fetched);
        if (verdict == Verdict::Busy) memory.release();
        return verdict;
      },
      nullptr, [&] { logPrintf("%s: the server is busy; asking for its chunk index again", entry.path.c_str()); });
  if (isSignalled(cancel)) {
    reason = "cancelled";
    return false;
  }
  if (!reason.empty()) return false;  // the memory for it could not be had
  if (fetched.outcome == TransferOutcome::HttpStatus) {
    reason = fetched.status == 404 ? "no chunk index on the server" : formatString("chunk index: HTTP %u", fetched.status);
    return false;
  }
  if (!fetched.done()) {
    // fetchPatchFile's only unusable answer is one over the limit.
    reason = fetched.outcome == TransferOutcome::Unusable ? "the chunk index is larger than the file can need"
                                                          : fetched.text;
    return false;
  }
  std::string why;
  if (!parseChunkIndex(body, entry.sha256, entry.size, index, why)) {
    reason = "the chunk index is unusable: " + why;
    return false;
  }
  return true;
}

bool copyKnownChunks(const ChunkIndex& index, const std::vector<OldContent>& sources, HANDLE target, HANDLE cancel,
                     std::vector<bool>& filled, std::string& error) {
  filled.assign(index.chunks.size(), false);
  return copyMoreChunks(index, sources, target, cancel, filled, error);
}

// filled must already have one mark per chunk of index. Marks set before are kept, which lets the
// grouped plan pass in the groups it has copied. Sources are taken in order, and a later one
// writes only places still open.
bool copyMoreChunks(const ChunkIndex& index, const std::vector<OldContent>& sources, HANDLE target, HANDLE cancel,
                    std::vector<bool>& filled, std::string& error) {
  const ChunkLookup lookup(index);
  for (const OldContent& source : sources)
    if (!copyFrom(index, lookup, source, target, cancel, filled, error)) return false;
  return true;
}

namespace {

// A layout is used when it spares enough of the file.
bool paysOff(const ManifestFile& entry, const DeltaLayout& layout) {
  if (deltaPays(entry.size, layout.toFetch)) return true;
  logWholeFile(entry, formatString("the older content holds %llu of its %llu bytes",
                                   static_cast<unsigned long long>(layout.reused),
                                   static_cast<unsigned long long>(entry.size)));
  return false;
}

}  // namespace

bool planDelta(const LauncherSettings& settings, bool useDownloadServer, const ManifestFile& entry,
               const std::vector<OldContent>& sources, const std::function<HANDLE()>& openTarget, HANDLE cancel,
               DeltaLayout& layout, MirrorSet* mirrors) {
  std::string reason;
  // Version 2 where the release has it, else version 1 as before.
  const GroupedPlan grouped =
      planGroupedDelta(settings, useDownloadServer, entry, sources, openTarget, cancel, layout, reason);
  if (grouped == GroupedPlan::Planned) return paysOff(entry, layout);
  if (grouped == GroupedPlan::Failed) {
    if (!reason.empty() && !isSignalled(cancel)) logWholeFile(entry, reason);
    return false;
  }
  // Declared before index, so it is destroyed after it and the budget is given back only once the
  // index is freed.
  ChunkIndexMemory memory;
  ChunkIndex index;
  std::vector<bool> filled;
  if (!fetchChunkIndex(settings, useDownloadServer, entry, cancel, memory, index, reason, mirrors)) {
    if (!isSignalled(cancel)) logWholeFile(entry, reason);
    return false;
  }
  // Opened only now that a usable index is at hand, so a file without one leaves the target alone.
  const HANDLE target = openTarget();
  if (!target) return false;
  // Flushed before the layout is made, because the layout counts the filled chunks as present in
  // the target.
  if (!copyKnownChunks(index, sources, target, cancel, filled, reason) || !FlushFileBuffers(target)) {
    // An empty reason here means the copy went through and the flush failed.
    if (reason.empty()) reason = "flush: " + errorText(GetLastError());
    if (!isSignalled(cancel)) logWholeFile(entry, reason);
    return false;
  }
  layout = deltaLayout(index, filled, kDeltaMaxSpans);
  return paysOff(entry, layout);
}
