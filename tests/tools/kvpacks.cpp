// A Windows helper for the end-to-end pack tests, run under wine beside the launcher:
//   kvpacks read <folder>   for each relative path on stdin (one a line) reads the game
//                           file as the launcher's own readers do (loose file first, else
//                           its packed entry) and prints "<sha256> <size> <path>", or
//                           "MISSING <path>" when it cannot be read.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "base/files.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/wintext.h"
#include "packs/pack_store.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring verb = argv[1];
  if (verb != L"read") return 2;
  baseDir = argv[2];
  openSha256Provider();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string bytes;
    if (readGameFile(baseDirPath(utf8ToWide(line)), bytes, 1ull << 30))
      std::printf("%s %llu %s\n", sha256Hex(bytes.data(), bytes.size()).c_str(),
                  static_cast<unsigned long long>(bytes.size()), line.c_str());
    else
      std::printf("MISSING %s\n", line.c_str());
  }
  return 0;
}
