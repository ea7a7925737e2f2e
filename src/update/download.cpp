#include "update/download.h"

#include <atomic>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"

namespace {

constexpr DWORD kBufferBytes = 262144;
constexpr int kMaxResends = 3;

std::string systemError(const char* prefix, DWORD code) { return prefix + errorText(code); }

// The temporary file and the hash of what it holds, kept in step.
struct TempState {
  HANDLE file = nullptr;
  Sha256Hasher hash;
  uint64_t present = 0;
  const DownloadProgress* progress = nullptr;

  void report() const {
    if (*progress) (*progress)(present);
  }
  // Drops the content: length 0, a fresh hash, 0 reported.
  bool restart(std::string& error) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
      error = systemError("empty temp file: ", GetLastError());
      return false;
    }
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
    if (!ReadFile(t.file, buffer.data(), want, &got, nullptr) || got != want) return false;
    t.hash.update(buffer.data(), got);
    done += got;
  }
  return true;
}

// Opens and sends the request, sending it again while a kept connection turns out closed.
bool requestBlob(HttpRequest& request, const std::wstring& host, int port, const ManifestFile& entry,
                 uint64_t present, HANDLE cancel, KeptConnection* kept, std::string& error) {
  const std::wstring path = L"/blob/" + widenAscii(entry.sha256);
  const std::wstring range =
      present ? widenAscii(formatString("Range: bytes=%llu-\r\n", static_cast<unsigned long long>(present)))
              : std::wstring();
  for (int resends = 0;; ++resends) {
    if (request.openRequest(host, port, L"GET", path, 5000, 30000, kept, cancel) && request.sendRequest(range))
      return true;
    if (!request.wentOverKeptConnection() || isSignalled(cancel) || resends >= kMaxResends) break;
    logPrintf("%s: the kept connection was closed (%s), sending the request again", entry.path.c_str(),
              request.lastErrorText().c_str());
  }
  error = "request: " + request.lastErrorText();
  return false;
}

// What the status and headers of the answer allow. False ends the call with error set.
bool checkAnswer(HttpRequest& request, const ManifestFile& entry, TempState& t, std::string& error) {
  const uint32_t status = request.status;
  if (status == 206 && t.present > 0) {
    std::string range;
    request.queryHeader(WINHTTP_QUERY_CONTENT_RANGE, range);
    uint64_t first = 0;
    if (!contentRangeStart(range, first) || first != t.present) {
      std::string ignored;
      t.restart(ignored);
      error = "unexpected Content-Range '" + range + "'";
      return false;
    }
  } else if (status == 200 && t.present > 0) {
    logPrintf("%s: server ignored Range, restarting from 0", entry.path.c_str());
    if (!t.restart(error)) return false;
  } else if (status != 200) {
    if (status == 416) {
      std::string ignored;
      t.restart(ignored);
    }
    error = formatString("HTTP %d", static_cast<int>(status));
    return false;
  }
  uint64_t length = 0;
  if (request.contentLength(length) && length != entry.size - t.present) {
    error = formatString("Content-Length %llu does not match (have %llu, size %llu)",
                         static_cast<unsigned long long>(length), static_cast<unsigned long long>(t.present),
                         static_cast<unsigned long long>(entry.size));
    if (status == 200) {
      std::string ignored;
      t.restart(ignored);
    }
    return false;
  }
  return true;
}

bool receiveBody(HttpRequest& request, const ManifestFile& entry, TempState& t, HANDLE cancel,
                 std::vector<char>& buffer, std::string& error) {
  for (;;) {
    const long got = request.readBody(buffer.data(), kBufferBytes);
    if (got < 0) {
      error = "read: " + request.lastErrorText();
      return false;
    }
    if (got == 0) break;
    if (static_cast<uint64_t>(got) > entry.size - t.present) {
      std::string ignored;
      t.restart(ignored);
      error = "server sent more data than the manifest size";
      return false;
    }
    DWORD written = 0;
    if (!WriteFile(t.file, buffer.data(), static_cast<DWORD>(got), &written, nullptr) ||
        written != static_cast<DWORD>(got)) {
      error = systemError("write temp file: ", written == 0 ? GetLastError() : ERROR_DISK_FULL);
      return false;
    }
    t.present += static_cast<uint64_t>(got);
    t.hash.update(buffer.data(), written);
    t.report();
    if (isSignalled(cancel)) {
      error = "cancelled";
      return false;
    }
  }
  if (t.present < entry.size) {
    error = formatString("connection closed early (%llu of %llu bytes)",
                         static_cast<unsigned long long>(t.present), static_cast<unsigned long long>(entry.size));
    return false;
  }
  return true;
}

bool flushed(HANDLE file, std::string& error) {
  if (FlushFileBuffers(file)) return true;
  error = systemError("flush temp file: ", GetLastError());
  return false;
}

}  // namespace

bool downloadFile(const LauncherSettings& settings, const ManifestFile& entry,
                  const std::wstring& tempPath, HANDLE cancel, const DownloadProgress& progress,
                  std::string& error, KeptConnection* kept, bool useDownloadServer) {
  error.clear();
  // Shared for reading only: a second download of the same file cannot open it for writing.
  UniqueHandle file = openFile(tempPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
  if (!file) {
    error = systemError("open temp file: ", GetLastError());
    return false;
  }
  TempState t;
  t.file = file.get();
  t.progress = &progress;
  if (t.hash.reset() != 0) {
    error = "sha256 unavailable";
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(t.file, &size)) {
    error = systemError("size temp file: ", GetLastError());
    return false;
  }
  std::vector<char> buffer(kBufferBytes);
  const uint64_t existing = static_cast<uint64_t>(size.QuadPart);
  if (existing > entry.size) {
    if (!t.restart(error)) return false;
  } else if (existing > 0) {
    if (rehashPrefix(t, existing, buffer)) {
      t.present = existing;
      logPrintf("resume %s at %llu of %llu bytes", entry.path.c_str(),
                static_cast<unsigned long long>(existing), static_cast<unsigned long long>(entry.size));
      t.report();
    } else if (!t.restart(error)) {
      return false;
    }
  }

  if (t.present == entry.size) {
    if (t.hash.finishHex() == entry.sha256) return flushed(t.file, error);
    logPrintf("%s: temp file complete but hash differs, restarting", entry.path.c_str());
    if (!t.restart(error)) return false;
  }

  const std::wstring host = useDownloadServer ? resolveDownloadServer(settings, cancel) : settings.host;
  const int port = useDownloadServer ? settings.dlPort : settings.port;
  HttpRequest request;
  if (!requestBlob(request, host, port, entry, t.present, cancel, kept, error)) return false;
  if (!checkAnswer(request, entry, t, error)) return false;

  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(t.present);
  if (!SetFilePointerEx(t.file, at, nullptr, FILE_BEGIN)) {
    error = systemError("seek temp file: ", GetLastError());
    return false;
  }
  if (isSignalled(cancel)) {
    error = "cancelled";
    return false;
  }
  if (!receiveBody(request, entry, t, cancel, buffer, error)) return false;

  if (t.hash.finishHex() != entry.sha256) {
    file.reset();
    DeleteFileW(tempPath.c_str());
    error = "sha256 mismatch";
    return false;
  }
  return flushed(t.file, error);
}

std::wstring downloadTempPath(const ManifestFile& entry, bool packed) {
  if (packed) return baseDir + L"\\KVRes_" + widenAscii(entry.sha256.substr(0, 16)) + L".kvdl";
  return baseDirPathAscii(entry.path) + L".kvdl";
}

namespace {
std::atomic<int> serverChoice{0};  // 0 not chosen, 1 choosing, 2 chosen
std::wstring chosenServer;         // written once, before serverChoice becomes 2
}  // namespace

std::wstring resolveDownloadServer(const LauncherSettings& settings, HANDLE cancel) {
  int expected = 0;
  if (!serverChoice.compare_exchange_strong(expected, 1)) {
    while (serverChoice.load() != 2)
      if (waitOrSleep(cancel, 20)) return settings.dlHost;  // the caller sees the cancel
    return chosenServer;
  }
  std::wstring host = settings.dlHost;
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
  serverChoice.store(2);
  return host;
}

bool contentRangeStart(const std::string& header, uint64_t& first) {
  if (!startsWith(header, "bytes ")) return false;
  return parseHttpDecimal(header.substr(6, digitRun(header, 6)), first);
}
