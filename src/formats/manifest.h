// The patch manifest ("KVPATCH 1"): its record and its parser. Pure: no file or network
// access, any thread; the update run owns the parsed record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A text of a manifest entry: a view of NUL-terminated bytes the entry keeps alive, so it
// also gives c_str(). Only makeManifestFile points one at bytes: it cannot be set to a string
// that goes away.
class ManifestText : public std::string_view {
 public:
  ManifestText() : std::string_view("", 0) {}
  const char* c_str() const { return data(); }
  // For the many callers that take a std::string: a copy, made only where it is asked for.
  operator std::string() const { return std::string(data(), size()); }

 private:
  ManifestText(const char* text, size_t length) : std::string_view(text, length) {}
  friend class ManifestTexts;
};

// A digest held in the entry itself: up to 64 characters, no allocation of its own.
class DigestText : public std::string_view {
 public:
  DigestText() : std::string_view(hex_, 0) {}
  DigestText(std::string_view text) { *this = text; }
  DigestText(const DigestText& other) : DigestText(std::string_view(other)) {}
  DigestText& operator=(const DigestText& other) { return *this = std::string_view(other); }
  DigestText& operator=(std::string_view text);
  const char* c_str() const { return hex_; }
  operator std::string() const { return std::string(hex_, size()); }

 private:
  char hex_[65] = {};
};

// The texts of many entries, a block at a time: one allocation per 64 KiB of paths instead of
// several per entry. Each entry keeps its block alive, so entries copied out stay sound.
class ManifestTexts {
 public:
  explicit ManifestTexts(size_t blockBytes = 65536) : blockBytes_(blockBytes) {}
  // Room for `bytes` more in the current block, or a new block.
  void reserve(size_t bytes);
  // Copies text with a NUL after it, lower-cased in ASCII when `lower`.
  ManifestText add(std::string_view text, bool lower = false);
  const std::shared_ptr<const char>& block() const { return block_; }

 private:
  std::shared_ptr<const char> block_;
  char* free_ = nullptr;
  size_t left_ = 0;
  size_t blockBytes_;
};

struct ManifestFile {
  DigestText sha256;  // 64 lower-case hex digits
  uint64_t size = 0;
  ManifestText flags;  // as written, never empty; "-" for none
  ManifestText path;   // relative, "/" separators, printable ASCII
  ManifestText key;    // path lower-cased in ASCII; unique
  bool keepLocal = false;   // flag 'k'
  bool isLauncher = false;  // flag 'L'
  std::shared_ptr<const char> texts;  // the bytes flags, path and key show
};

// An entry with its texts copied into `texts` (into a block of its own when null); key,
// keepLocal and isLauncher follow from path and flags. The digest is taken as given.
ManifestFile makeManifestFile(std::string_view sha256, uint64_t size, std::string_view flags,
                              std::string_view path, ManifestTexts* texts = nullptr);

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
