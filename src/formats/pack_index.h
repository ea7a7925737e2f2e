// The text of the pack index, KVRes.idx: its entry record, parsing and formatting.
// Pure: no file access, any thread. The store that mirrors the index is pack_store.h.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PackEntry {
  int32_t pack = -1;
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
  std::string path;    // as the manifest spells it: "/" separators, case kept
};

// Key (path lower-cased in ASCII) to entry, in byte order of the key.
using PackEntryMap = std::map<std::string, PackEntry>;

// Pack numbers are written to and read from the index only within this range.
constexpr int32_t kMaxPackNumber = 255;
// An append joins a non-empty pack only while the pack stays at or below this size.
constexpr uint64_t kPackSizeLimit = 1610612736ull;

// "KVRes%d.pak"; empty for a number outside 0..255.
std::string packFileName(int32_t number);

struct PackIndexText {
  PackEntryMap entries;
  std::vector<std::string> packNames;  // UTF-8, indexed by pack number; empty = free number
};

// False when the header "KVRES 1" or the closing "end" is missing (nothing is kept then).
// Lines that break a rule are skipped. A pack line must name exactly the file of its own
// number, since that name later decides which file is rewritten or deleted.
bool parsePackIndex(const std::string& text, PackIndexText& out);

// The index text with CR LF line ends: pack lines by number, file lines in key order.
std::string formatPackIndex(const std::vector<std::string>& packNames, const PackEntryMap& entries);
