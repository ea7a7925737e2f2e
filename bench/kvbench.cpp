// Benchmark driver run under wine by the scripts in bench/. Each verb is the bare form of
// one thing the launcher does, so the scripts can put the launcher beside it:
//   kvbench hash <file>                 hashFileSha256 of one file: "<digest> <bytes> <s>"
//   kvbench fetch-loop <host> <port> <list> <threads> <outdir> [flush]
//                                       GET /blob/<digest> for every line "<digest> <size>"
//                                       with plain WinHTTP, kept connections, N threads;
//                                       with "flush", each file is flushed to disk as the
//                                       launcher does before it puts a download in place
//   kvbench stat-loop <list>            one attribute query per path of the list
//   kvbench hash-loop <list> [threads]  CNG SHA-256 over every path of the list, 1 MiB reads,
//                                       on that many threads (default 1; 0: as many as the
//                                       launcher's hashing pool); adds "<threads>" to its line
//   kvbench compact-half <game folder>  drops every second pack entry from the index, then
//                                       compacts the packs: "<entries> <live bytes> <s>
//                                       <largest live entry>" (no entry is hashed faster
//                                       than one thread can)
//   kvbench copy-flush <from> <to>      copies a file in 1 MiB blocks, then flushes the copy
//                                       to disk once: what compaction does at the least
//   kvbench manifest <host> <port>      GET /manifest as the launcher does, then parses it:
//                                       "<entries> <bytes> <s>" and the fetch's seconds
// Every loop prints "<items> <bytes> <seconds>".
#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/hash_pool.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/manifest.h"
#include "packs/compaction.h"
#include "packs/pack_store.h"
#include "update/transfer/http.h"

namespace {

double now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::vector<std::string> readLines(const wchar_t* path) {
  std::string text;
  if (!readWholeFile(path, text, 1ull << 31)) return {};
  return nonEmptyLines(text);
}

void printResult(size_t items, uint64_t bytes, double seconds) {
  std::printf("%u %llu %.3f\n", static_cast<unsigned>(items), static_cast<unsigned long long>(bytes), seconds);
}

int fetchLoop(const std::wstring& host, int port, const wchar_t* list, int threads, const std::wstring& outDir,
              bool flush) {
  const std::vector<std::string> lines = readLines(list);
  HINTERNET session = WinHttpOpen(L"kvbench", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  if (!session) return 1;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> failed{false};
  const double start = now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      HINTERNET connection = WinHttpConnect(session, host.c_str(), static_cast<INTERNET_PORT>(port), 0);
      std::vector<char> buffer(262144);
      for (size_t i; (i = next++) < lines.size();) {
        const std::string digest = lines[i].substr(0, lines[i].find(' '));
        const std::wstring path = L"/blob/" + widenAscii(digest);
        HINTERNET request = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, nullptr, nullptr, 0);
        if (!request || !WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) ||
            !WinHttpReceiveResponse(request, nullptr)) {
          failed = true;
          if (request) WinHttpCloseHandle(request);
          continue;
        }
        HANDLE out = CreateFileW((outDir + L"\\" + widenAscii(digest)).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD got = 0;
        while (WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got) && got > 0) {
          DWORD written = 0;
          WriteFile(out, buffer.data(), got, &written, nullptr);
          bytes += got;
        }
        if (flush) FlushFileBuffers(out);
        CloseHandle(out);
        WinHttpCloseHandle(request);
      }
      WinHttpCloseHandle(connection);
    });
  }
  for (std::thread& w : workers) w.join();
  printResult(lines.size(), bytes.load(), now() - start);
  return failed ? 1 : 0;
}

int statLoop(const wchar_t* list) {
  const std::vector<std::string> lines = readLines(list);
  std::vector<std::wstring> paths;
  for (const std::string& l : lines) paths.push_back(utf8ToWide(l));
  uint64_t bytes = 0;
  const double start = now();
  for (const std::wstring& p : paths) {
    uint64_t size = 0, time = 0;
    if (getFileInfo(p, &size, &time)) bytes += size;
  }
  printResult(paths.size(), bytes, now() - start);
  return 0;
}

int hashLoop(const wchar_t* list, int threads) {
  const std::vector<std::string> lines = readLines(list);
  std::vector<std::wstring> paths;
  for (const std::string& l : lines) paths.push_back(utf8ToWide(l));
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return 1;
  if (threads <= 0) threads = static_cast<int>(defaultHashThreads());
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytes{0};
  const double start = now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::vector<unsigned char> buffer(1048576);
      for (size_t i; (i = next++) < paths.size();) {
        HANDLE f = CreateFileW(paths[i].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (f == INVALID_HANDLE_VALUE) continue;
        BCRYPT_HASH_HANDLE h = nullptr;
        BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0);
        DWORD got = 0;
        while (ReadFile(f, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
          BCryptHashData(h, buffer.data(), got, 0);
          bytes += got;
        }
        unsigned char digest[32];
        BCryptFinishHash(h, digest, 32, 0);
        BCryptDestroyHash(h);
        CloseHandle(f);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  std::printf("%u %llu %.3f %d\n", static_cast<unsigned>(paths.size()), static_cast<unsigned long long>(bytes.load()),
              now() - start, threads);
  return 0;
}

int compactHalf(const wchar_t* folder) {
  baseDir = folder;
  openSha256Provider();
  PackStore store;
  std::string error;
  if (!store.loadIndex(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> keys;
  for (const auto& item : store.entries) keys.push_back(item.first);
  for (size_t i = 0; i < keys.size(); i += 2) store.removeEntry(keys[i]);
  if (!store.saveIndex(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const uint64_t live = store.liveBytes();
  uint64_t largest = 0;
  for (const auto& item : store.entries) largest = std::max(largest, item.second.size);
  const double start = now();
  // The low threshold of the forced rewrite, so that small benchmark clients are compacted too.
  if (!compactPacks(store, nullptr, CompactProgress(), error, true, kHoleFallbackThreshold) || !store.saveIndex(error)) {
    std::fprintf(stderr, "compaction failed: %s\n", error.c_str());
    return 1;
  }
  const double seconds = now() - start;
  std::printf("%u %llu %.3f %llu\n", static_cast<unsigned>(store.entries.size()), static_cast<unsigned long long>(live),
              seconds, static_cast<unsigned long long>(largest));
  return 0;
}

int copyFlush(const wchar_t* from, const wchar_t* to) {
  UniqueHandle in = openFile(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  UniqueHandle out = openFile(to, GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (!in || !out) return 1;
  std::vector<char> buffer(1048576);
  uint64_t bytes = 0;
  const double start = now();
  DWORD got = 0, written = 0;
  while (ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
    if (!writeAll(out.get(), buffer.data(), got, written)) return 1;
    bytes += got;
  }
  if (!FlushFileBuffers(out.get())) return 1;
  printResult(1, bytes, now() - start);
  return 0;
}

// The manifest alone: what a re-check costs before it looks at any file.
int manifestFetch(const std::wstring& host, int port) {
  openHttpSession();
  const double start = now();
  std::string body;
  const TransferResult fetched = fetchSmallFile(host, port, false, L"/manifest", kManifestLimit, body, nullptr, 0);
  if (!fetched.done()) {
    std::fprintf(stderr, "manifest fetch failed: %s (HTTP %u)\n", fetched.text.c_str(), fetched.status);
    return 1;
  }
  const double fetchedAt = now();
  PatchManifest manifest;
  std::string error;
  if (!parseManifest(body, manifest, error)) {
    std::fprintf(stderr, "manifest does not parse: %s\n", error.c_str());
    return 1;
  }
  const double end = now();
  std::printf("%u %llu %.3f %.3f\n", static_cast<unsigned>(manifest.files.size()),
              static_cast<unsigned long long>(body.size()), end - start, fetchedAt - start);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring verb = argc > 1 ? argv[1] : L"";
  if (verb == L"hash" && argc >= 3) {
    openSha256Provider();
    const double start = now();
    std::string digest;
    uint64_t bytes = 0;
    if (!hashFileSha256(argv[2], digest, nullptr, [&](uint64_t n) { bytes = n; })) {
      std::fprintf(stderr, "hash failed: %s\n", errorText(GetLastError()).c_str());
      return 1;
    }
    std::printf("%s %llu %.3f\n", digest.c_str(), static_cast<unsigned long long>(bytes), now() - start);
    return 0;
  }
  if (verb == L"fetch-loop" && argc >= 7)
    return fetchLoop(argv[2], _wtoi(argv[3]), argv[4], _wtoi(argv[5]), argv[6],
                     argc >= 8 && std::wstring(argv[7]) == L"flush");
  if (verb == L"stat-loop" && argc >= 3) return statLoop(argv[2]);
  if (verb == L"hash-loop" && argc >= 3) return hashLoop(argv[2], argc >= 4 ? _wtoi(argv[3]) : 1);
  if (verb == L"compact-half" && argc >= 3) return compactHalf(argv[2]);
  if (verb == L"copy-flush" && argc >= 4) return copyFlush(argv[2], argv[3]);
  if (verb == L"manifest" && argc >= 4) return manifestFetch(argv[2], _wtoi(argv[3]));
  std::fprintf(stderr, "usage: see the top of bench/kvbench.cpp\n");
  return 2;
}
