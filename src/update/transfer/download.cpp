/*
 * Brings one manifest entry into its temporary file and compares the digest before calling it
 * done. downloadFile picks the server and hands over to downloadFileFrom, which sets up a
 * TempState for the call and runs downloadInto: open the file, hash what it already holds, fetch
 * the rest, compare. File, hash and byte count move together through TempState, also when
 * transferRange calls back into it, because the digest is built while the bytes arrive and the
 * finished file is not read again. The choice of download server is made once and shared by the
 * whole process.
 */
#include "update/transfer/download.h"

#include <atomic>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/links.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "update/transfer/range_transport.h"

namespace {

constexpr DWORD kBufferBytes = static_cast<DWORD>(kTransferBufferBytes);

std::string systemError(const char* prefix, DWORD code) { return prefix + errorText(code); }

// The temporary file and the hash of what it holds, kept in step.
struct TempState {
  // Borrowed: the UniqueHandle in downloadInto owns it, so it is valid only during that call.
  HANDLE file = nullptr;
  Sha256Hasher hash;
  uint64_t present = 0;
  uint64_t fetched = 0;  // over the network, this call
  KeptConnection* kept = nullptr;
  const DownloadProgress* progress = nullptr;
  DownloadReuse reuse;

  void report() const {
    if (*progress) (*progress)(present);
  }
  // Drops the content: length 0, a fresh hash, 0 reported.
  bool restart(std::string& error) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // SetEndOfFile cuts at the file pointer, so the seek comes first; it also leaves the pointer
    // at 0 for the new content.
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
      error = systemError("empty temp file: ", GetLastError());
      return false;
    }
    // fetched is left as it is: dropped bytes still came over the network.
    present = 0;
    report();
    if (hash.reset() != 0) {
      error = "sha256 unavailable";
      return false;
    }
    return true;
  }
};

// Re-reads what an earlier attempt left, feeding the hash. False: the prefix is unreadable.
bool rehashPrefix(TempState& t, uint64_t size, std::vector<char>& buffer) {
  uint64_t done = 0;
  while (done < size) {
    const uint64_t left = size - done;
    const DWORD want = left < kBufferBytes ? static_cast<DWORD>(left) : kBufferBytes;
    DWORD got = 0;
    // Reads from the current file pointer, which is 0 on a newly opened handle. 600000 bytes are
    // taken as 262144, 262144 and 75712. On false the hash may already hold some of the prefix, so
    // the caller must reset it, as restarted does.
    if (!ReadFile(t.file, buffer.data(), want, &got, nullptr) || got != want) return false;
    t.hash.update(buffer.data(), got);
    done += got;
  }
  return true;
}

TransferResult localError(const char* prefix, DWORD code) {
  return transferFailed(TransferOutcome::LocalError, systemError(prefix, code), code);
}

TransferResult flushed(HANDLE file) {
  return FlushFileBuffers(file) ? TransferResult() : localError("flush temp file: ", GetLastError());
}

TransferResult restarted(TempState& t) {
  std::string error;
  return t.restart(error) ? TransferResult() : transferFailed(TransferOutcome::LocalError, error);
}

}  // namespace

TransferResult openTempFile(const ManifestFile& entry, const std::wstring& tempPath, ProvenFolders* proven,
                            bool renamable, UniqueHandle& file) {
  std::string error;
  // Tested before the open, so that nothing is created through a link found here; handleIsAt then
  // tests where the handle really ended up.
  if (!refuseLinks(entry.path, {tempPath}, error, proven)) return transferFailed(TransferOutcome::Link, error);
  // Shared for reading only: a second download of the same file cannot open it for writing.
  // Delete access lets the finished file be renamed through this handle; only asked for
  // when wanted, as it also fails where another program holds the file without sharing it.
  const DWORD access = GENERIC_READ | GENERIC_WRITE | (renamable ? DELETE : 0);
  file = openFile(tempPath.c_str(), access, FILE_SHARE_READ, OPEN_ALWAYS);
  if (!file) return localError("open temp file: ", GetLastError());
  // On success OPEN_ALWAYS leaves ERROR_ALREADY_EXISTS for a file that was there, so the code must
  // be read before another call changes it.
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  if (handleIsAt(file.get(), tempPath)) return TransferResult();
  // A link that leads nowhere shows only once something was created where it leads.
  file.reset();
  // Possible only after the reset, as the handle did not share deletion. A file that was there
  // before is kept.
  if (created) DeleteFileW(tempPath.c_str());
  error = wideToUtf8(tempPath.substr(baseDir.size() + 1)) + " is a link";
  logPrintf("%s: %s, left alone", entry.path.c_str(), error.c_str());
  return transferFailed(TransferOutcome::Link, error);
}

namespace {

// What an earlier attempt left, taken into the hash when it is a readable prefix of the
// content, else dropped.
TransferResult takeExisting(TempState& t, const ManifestFile& entry, std::vector<char>& buffer) {
  if (t.hash.reset() != 0) return transferFailed(TransferOutcome::LocalError, "sha256 unavailable");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(t.file, &size)) return localError("size temp file: ", GetLastError());
  const uint64_t existing = static_cast<uint64_t>(size.QuadPart);
  if (existing == 0) return TransferResult();
  // A file longer than the entry cannot be its prefix: 120 bytes for an entry of 100 are dropped.
  // Exactly 100 are kept, and downloadInto judges them by their digest.
  if (existing > entry.size || !rehashPrefix(t, existing, buffer)) return restarted(t);
  t.present = existing;
  logPrintf("resume %s at %llu of %llu bytes", entry.path.c_str(), static_cast<unsigned long long>(existing),
            static_cast<unsigned long long>(entry.size));
  t.report();
  return TransferResult();
}

// The rest of the content after what the file holds, over HTTP.
TransferResult fetchRest(const BlobServer& server, const ManifestFile& entry, TempState& t, HANDLE cancel,
                         KeptConnection* kept, std::vector<char>& buffer) {
  RangeTransfer transfer;
  transfer.host = server.host;
  transfer.port = server.port;
  transfer.secure = server.secure;
  transfer.basePath = server.basePath;
  transfer.entry = &entry;
  transfer.mode = RangeMode::Resume;
  // The length of the whole content, not of the rest; received, set from present below, tells
  // where to go on.
  transfer.length = entry.size;
  transfer.file = t.file;
  transfer.kept = kept;
  transfer.cancel = cancel;
  transfer.stopped = [cancel] { return isSignalled(cancel); };
  transfer.restart = [&t](std::string& why) { return t.restart(why); };
  transfer.moved = t.reuse.moved;
  // received is the total including the resumed prefix, size just this piece: after resuming at
  // 400, a piece of 100 gives present 500 and adds 100 to fetched. Pieces must come in file order,
  // as the hash takes them one after another.
  transfer.written = [&t](const char* data, uint32_t size, uint64_t received) {
    t.present = received;
    t.fetched += size;
    t.hash.update(data, size);
    t.report();
  };
  uint64_t received = t.present;
  return transferRange(transfer, received, buffer);
}

}  // namespace

TransferResult downloadFile(const LauncherSettings& settings, const ManifestFile& entry,
                            const std::wstring& tempPath, HANDLE cancel, const DownloadProgress& progress,
                            KeptConnection* kept, bool useDownloadServer, const DownloadReuse& reuse) {
  BlobServer server;
  server.host = useDownloadServer ? resolveDownloadServer(settings, cancel) : settings.host;
  server.port = useDownloadServer ? settings.dlPort : settings.port;
  return downloadFileFrom(server, entry, tempPath, cancel, progress, kept, nullptr, reuse);
}

namespace {

// A complete, verified download: flushed unless it is only packed, and its handle handed
// to the caller who asked for it.
TransferResult finished(TempState& t, UniqueHandle& file) {
  const TransferResult result = t.reuse.packing ? TransferResult() : flushed(t.file);
  // Without this move the handle closes when downloadInto returns.
  if (t.reuse.open && result.done()) *t.reuse.open = std::move(file);
  return result;
}

TransferResult downloadInto(const BlobServer& server, const ManifestFile& entry,
                            const std::wstring& tempPath, HANDLE cancel, TempState& t) {
  UniqueHandle file;
  TransferResult result = openTempFile(entry, tempPath, t.reuse.proven, t.reuse.open != nullptr, file);
  if (!result.done()) return result;
  t.file = file.get();
  std::vector<char> own;
  std::vector<char>& buffer = t.reuse.buffer ? *t.reuse.buffer : own;
  // rehashPrefix reads up to kBufferBytes at once, so a smaller buffer would be overrun.
  if (buffer.size() < kBufferBytes) buffer.resize(kBufferBytes);
  result = takeExisting(t, entry, buffer);
  if (!result.done()) return result;
  // A complete file needs no request. If its digest is wrong, restarted also renews the hash,
  // which finishHex has ended, so that fetchRest can feed it from byte 0.
  if (t.present == entry.size) {
    if (t.hash.finishHex() == entry.sha256) return finished(t, file);
    logPrintf("%s: temp file complete but hash differs, restarting", entry.path.c_str());
    result = restarted(t);
    if (!result.done()) return result;
  }
  result = fetchRest(server, entry, t, cancel, t.kept, buffer);
  if (!result.done()) return result;
  if (t.hash.finishHex() != entry.sha256) {
    // Closed first, because the open handle does not share deletion. Left in place, the
    // full-length file would only be hashed and dropped by the next attempt.
    file.reset();
    DeleteFileW(tempPath.c_str());
    result.outcome = TransferOutcome::Unusable;
    result.text = "sha256 mismatch";
    return result;
  }
  return finished(t, file);
}

}  // namespace

TransferResult downloadFileFrom(const BlobServer& server, const ManifestFile& entry,
                                const std::wstring& tempPath, HANDLE cancel, const DownloadProgress& progress,
                                KeptConnection* kept, uint64_t* fetched, const DownloadReuse& reuse) {
  TempState t;
  t.progress = &progress;
  t.kept = kept;
  t.reuse = reuse;
  const TransferResult result = downloadInto(server, entry, tempPath, cancel, t);
  // Set on failure too, so the caller can count the traffic of an unsuccessful attempt.
  if (fetched) *fetched = t.fetched;
  return result;
}

bool refuseLinks(const std::string& what, std::initializer_list<std::wstring> paths, std::string& error,
                 ProvenFolders* proven) {
  for (const std::wstring& path : paths) {
    const std::string link = linkOnPath(path, proven);
    if (link.empty()) continue;
    error = link + " is a link";
    logPrintf("%s: %s, left alone", what.c_str(), error.c_str());
    return false;
  }
  return true;
}

std::wstring downloadTempPath(const ManifestFile& entry, bool packed) {
  if (packed) return packedTempPath(entry.sha256, kDownloadTempSuffix);
  return baseDirPathAscii(entry.path) + kDownloadTempSuffix;
}

namespace {
std::atomic<int> serverChoice{0};  // 0 not chosen, 1 choosing, 2 chosen
std::wstring chosenServer;         // written once, before serverChoice becomes 2
}  // namespace

std::wstring resolveDownloadServer(const LauncherSettings& settings, HANDLE cancel) {
  int expected = 0;
  // The caller that turns 0 into 1 does the probing; the others look every 20 ms until the choice
  // is made.
  if (!serverChoice.compare_exchange_strong(expected, 1)) {
    while (serverChoice.load() != 2)
      if (waitOrSleep(cancel, 20)) return settings.dlHost;  // the caller sees the cancel
    return chosenServer;
  }
  std::wstring host = settings.dlHost;
  // Without a second name there is nothing to choose and no probe is sent. The first name also
  // stays when neither answers.
  if (!settings.dlHost2.empty() && !probeServer(settings.dlHost, settings.dlPort, cancel)) {
    const std::string first = wideToUtf8(settings.dlHost), second = wideToUtf8(settings.dlHost2);
    if (probeServer(settings.dlHost2, settings.dlPort, cancel)) {
      host = settings.dlHost2;
      logPrintf("download server: %s:%d does not answer, its second name %s is used (p794b)", first.c_str(),
                settings.dlPort, second.c_str());
    } else {
      logPrintf("download server: %s:%d does not answer and neither does its second name %s (p794b)",
                first.c_str(), settings.dlPort, second.c_str());
    }
  }
  chosenServer = host;
  // Has to be reached on each way through the probing, or the waiting callers would go on until
  // their own cancel.
  serverChoice.store(2);
  return host;
}

bool contentRangeStart(const std::string& header, uint64_t& first) {
  if (!startsWith(header, "bytes ")) return false;
  // "bytes 400-999/1000" gives 400: the digits from offset 6, just after "bytes ", up to the first
  // other character.
  return parseHttpDecimal(header.substr(6, digitRun(header, 6)), first);
}
