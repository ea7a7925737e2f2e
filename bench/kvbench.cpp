// Benchmark driver run under wine by the scripts in bench/:
//   kvbench hash <file>   hashes the file with the launcher's hashFileSha256, prints
//                         "<digest> <bytes> <seconds>"
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/sha256.h"
#include "base/wintext.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || std::wstring(argv[1]) != L"hash") {
    std::fprintf(stderr, "usage: kvbench hash <file>\n");
    return 2;
  }
  openSha256Provider();
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  std::string digest;
  uint64_t bytes = 0;
  bool ok = hashFileSha256(argv[2], digest, nullptr, [&](uint64_t n) { bytes = n; });
  QueryPerformanceCounter(&end);
  if (!ok) {
    std::fprintf(stderr, "hash failed: %s\n", errorText(GetLastError()).c_str());
    return 1;
  }
  const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
  std::printf("%s %llu %.3f\n", digest.c_str(), static_cast<unsigned long long>(bytes), seconds);
  return 0;
}
