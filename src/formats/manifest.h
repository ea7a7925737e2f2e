// The patch manifest ("KVPATCH 1"): its record and its parser. Pure: no file or network
// access, any thread; the update run owns the parsed record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ManifestFile {
  std::string sha256;  // 64 lower-case hex digits
  uint64_t size = 0;
  std::string flags;  // as written, never empty; "-" for none
  std::string path;   // relative, "/" separators, printable ASCII
  std::string key;    // path lower-cased in ASCII; unique
  bool keepLocal = false;   // flag 'k'
  bool isLauncher = false;  // flag 'L'
};

// A line the parser does not know and skipped: its number and its first 80 bytes.
struct IgnoredManifestLine {
  unsigned number = 0;
  std::string shown;
};

struct PatchManifest {
  int64_t version = -1;
  std::string clientVersion;
  std::string label;
  std::vector<ManifestFile> files;
  std::vector<IgnoredManifestLine> ignored;  // for the caller to log, also when parsing failed
};

// The largest manifest the launcher takes, in bytes (byte-order mark and line ends
// included): about 600,000 entries of typical paths. A longer text is refused before it is
// looked at; the fetch stops at the same size.
constexpr size_t kManifestMaxBytes = 67108864;  // 64 MiB

// ownExeKey: the running launcher's file name, lower-cased; its ".new" and ".old" are
// among the working files no entry may name.
bool parseManifest(const std::string& text, PatchManifest& manifest, std::string& error,
                   const std::string& ownExeKey = "kvlauncher.exe");
// 1 to 19 decimal digits, nothing else.
bool parseDecimalU64(const std::string& text, uint64_t& value);
