// Runs the launcher's manifest parser on a file, for the end-to-end tests of published
// releases:
//   kvmanifest parse <file> [<folder>]
// prints "OK version=<v> files=<n>", then "label=<label>", "client_version=<text>" and one
// line "file <sha256> <size> <flags> k=<0|1> L=<0|1> <path>" per entry, and exits 0; or
// prints "ERROR <text>" and exits 1. With a folder, the parser's log lines go to that
// folder's Log\KVLauncher.log. Output is raw bytes with LF line ends.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "formats/manifest.h"
#include "update/local/manifest_read.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || std::wstring(argv[1]) != L"parse") return 2;
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc >= 4) {
    baseDir = argv[3];
    openLog();
  }
  std::string text;
  if (!readWholeFile(argv[2], text, 1ull << 32)) {
    std::printf("ERROR read: %s\n", errorText(GetLastError()).c_str());
    return 1;
  }
  PatchManifest manifest;
  std::string error;
  if (!readManifestLogged(text, manifest, error, "kvlauncher.exe")) {
    std::printf("ERROR %s\n", error.c_str());
    return 1;
  }
  std::printf("OK version=%lld files=%u\n", static_cast<long long>(manifest.version),
              static_cast<unsigned>(manifest.files.size()));
  std::printf("label=%s\nclient_version=%s\n", manifest.label.c_str(), manifest.clientVersion.c_str());
  for (const ManifestFile& f : manifest.files)
    std::printf("file %s %llu %s k=%d L=%d %s\n", f.sha256.c_str(), static_cast<unsigned long long>(f.size),
                f.flags.c_str(), f.keepLocal ? 1 : 0, f.isLauncher ? 1 : 0, f.path.c_str());
  return 0;
}
