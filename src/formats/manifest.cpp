#include "formats/manifest.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"
#include "formats/safe_path.h"
#include "formats/working_files.h"

namespace {

// 1 to 16 of [0-9A-Za-z._-]; anything else is not shown as a version label.
bool isValidLabel(std::string_view text) {
  if (text.empty() || text.size() > 16) return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// One "file " line into an entry; false with the error text of the first broken rule.
bool parseFileLine(std::string_view line, unsigned number, const std::string& ownExeKey, ManifestTexts& texts,
                   ManifestFile& file, std::string& error) {
  const size_t n = line.size();
  const size_t npos = std::string_view::npos;
  size_t blank1 = n < 6 ? npos : line.find(' ', 5);
  size_t blank2 = blank1 == npos || blank1 + 1 >= n ? npos : line.find(' ', blank1 + 1);
  size_t blank3 = blank2 == npos ? npos : line.find(' ', blank2 + 1);
  if (blank3 == npos) {
    error = formatString("line %u: malformed file line", number);
    return false;
  }
  const std::string size(line.substr(blank1 + 1, blank2 - blank1 - 1));
  const std::string_view flags = line.substr(blank2 + 1, blank3 - blank2 - 1);
  // Upper-case digits are taken and stored lower-cased.
  const std::string_view digest = line.substr(5, blank1 - 5);
  uint64_t fileSize = 0;
  if (digest.size() != 64 || !parseDecimalU64(size, fileSize) || flags.empty()) {
    error = formatString("line %u: bad sha/size/flags", number);
    return false;
  }
  char lowered[64];
  bool hex = true;
  for (size_t i = 0; i < 64; ++i) {
    lowered[i] = asciiLowerChar(digest[i]);
    hex = hex && ((lowered[i] >= '0' && lowered[i] <= '9') || (lowered[i] >= 'a' && lowered[i] <= 'f'));
  }
  if (!hex) {
    error = formatString("line %u: bad sha/size/flags", number);
    return false;
  }
  const std::string path(line.substr(blank3 + 1));
  if (!isSafeRelativePath(path)) {
    error = formatString("line %u: unsafe path '%s'", number, path.c_str());
    return false;
  }
  if (isLauncherWorkingFile(asciiLower(path), ownExeKey)) {
    error = formatString("line %u: '%s' is one of the launcher's working files", number, path.c_str());
    return false;
  }
  file = makeManifestFile(std::string_view(lowered, 64), fileSize, flags, path, &texts);
  return true;
}

// The first entry, in line order, whose key an earlier entry has, if its line is before
// `beforeLine`: then the entries from it on and the lines ignored after it are dropped, as
// reading stopped there, and the error says which. Sorting numbers costs 4 bytes an entry.
bool duplicateBefore(PatchManifest& manifest, std::vector<unsigned>& lineOf, unsigned beforeLine,
                     std::string& error) {
  std::vector<uint32_t> order(manifest.files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  const auto keyOf = [&manifest](uint32_t i) -> std::string_view { return manifest.files[i].key; };
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keyOf(a) < keyOf(b); });
  size_t first = SIZE_MAX;
  for (size_t i = 1; i < order.size(); ++i)
    if (keyOf(order[i]) == keyOf(order[i - 1]) && order[i] < first) first = order[i];
  if (first == SIZE_MAX || lineOf[first] >= beforeLine) return false;
  const unsigned number = lineOf[first];
  error = formatString("line %u: duplicate path '%s'", number, manifest.files[first].path.c_str());
  manifest.files.resize(first);
  lineOf.resize(first);
  auto& ignored = manifest.ignored;
  while (!ignored.empty() && ignored.back().number > number) ignored.pop_back();
  return true;
}

}  // namespace

DigestText& DigestText::operator=(std::string_view text) {
  const size_t n = text.size() < 64 ? text.size() : 64;
  text.copy(hex_, n);
  hex_[n] = 0;
  static_cast<std::string_view&>(*this) = std::string_view(hex_, n);
  return *this;
}

void ManifestTexts::reserve(size_t bytes) {
  if (bytes <= left_) return;
  // More than a block gets one of its own; what is left of the current block stays unused.
  const size_t size = bytes > blockBytes_ ? bytes : blockBytes_;
  std::shared_ptr<char> block(new char[size], std::default_delete<char[]>());
  free_ = block.get();
  left_ = size;
  block_ = std::move(block);
}

ManifestText ManifestTexts::add(std::string_view text, bool lower) {
  const size_t need = text.size() + 1;
  reserve(need);
  char* at = free_;
  for (size_t i = 0; i < text.size(); ++i) at[i] = lower ? asciiLowerChar(text[i]) : text[i];
  at[text.size()] = 0;
  free_ += need;
  left_ -= need;
  return ManifestText(at, text.size());
}

ManifestFile makeManifestFile(std::string_view sha256, uint64_t size, std::string_view flags,
                              std::string_view path, ManifestTexts* texts) {
  ManifestTexts own(0);
  ManifestTexts& into = texts ? *texts : own;
  ManifestFile file;
  file.sha256 = sha256;
  file.size = size;
  bool lowerAlready = true;
  for (char c : path) lowerAlready = lowerAlready && asciiLowerChar(c) == c;
  // One block holds all of an entry's texts, so the one it keeps is enough. A lower-case
  // path, the most common, is its own key.
  into.reserve(flags.size() + 1 + (path.size() + 1) * (lowerAlready ? 1 : 2));
  file.flags = into.add(flags);
  file.path = into.add(path);
  file.key = lowerAlready ? file.path : into.add(path, true);
  file.keepLocal = flags.find('k') != std::string_view::npos;
  file.isLauncher = flags.find('L') != std::string_view::npos;
  file.texts = into.block();
  return file;
}

// The largest 19-digit number, 9999999999999999999, still fits in 64 bits; with 20 digits a value
// could overflow.
bool parseDecimalU64(const std::string& text, uint64_t& value) { return parseDecimal(text, value, 19); }

bool parseManifest(const std::string& text, PatchManifest& manifest, std::string& error,
                   const std::string& ownExeKey) {
  manifest = PatchManifest();
  error.clear();
  if (text.size() > kManifestMaxBytes) {
    error = "manifest larger than 64 MiB";
    return false;
  }

  std::string_view doc(text);
  if (doc.size() > 2 && doc.compare(0, 3, "\xEF\xBB\xBF") == 0) doc.remove_prefix(3);

  // The text is read in place, a line at a time: a list of its lines or a set of its keys
  // would cost a manifest of many entries megabytes beside its records.
  const auto lineAt = [&doc](size_t start, size_t end) {
    std::string_view line = doc.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  // The last line that is not empty, and where it starts.
  size_t lastStart = 0, lastEnd = doc.size();
  for (;;) {
    const size_t cut = lastEnd == 0 ? std::string_view::npos : doc.rfind('\n', lastEnd - 1);
    lastStart = cut == std::string_view::npos ? 0 : cut + 1;
    if (!lineAt(lastStart, lastEnd).empty() || lastStart == 0) break;
    lastEnd = lastStart - 1;
  }
  const size_t firstEnd = std::min(doc.find('\n'), doc.size());
  if (lineAt(0, firstEnd) != "KVPATCH 1") {
    error = "first line is not 'KVPATCH 1'";
    return false;
  }
  if (lastStart == 0 || lineAt(lastStart, lastEnd) != "end") {
    error = "last line is not 'end' (incomplete manifest)";
    return false;
  }

  ManifestTexts texts;
  uint64_t total = 0;
  manifest.files.reserve(static_cast<size_t>(std::count(doc.begin(), doc.begin() + lastStart, '\n')));
  std::vector<unsigned> lineOf;  // each entry's line number, for a duplicate found later
  lineOf.reserve(manifest.files.capacity());
  // Before any error of a later line: a duplicate of the lines so far wins, as it would
  // reading line after line.
  const auto failAt = [&](unsigned number) {
    duplicateBefore(manifest, lineOf, number, error);
    return false;
  };
  unsigned number = 1;
  for (size_t start = firstEnd + 1; start < lastStart;) {
    const size_t end = doc.find('\n', start);
    const std::string_view line = lineAt(start, end);
    start = end + 1;
    ++number;
    if (line.empty()) continue;
    if (startsWith(line, "version ")) {
      uint64_t value = 0;
      if (!parseDecimalU64(std::string(line.substr(8)), value)) {
        error = formatString("line %u: bad version", number);
        return failAt(number);
      }
      // 2^63 and above turn negative here and are refused as a missing version below.
      manifest.version = static_cast<int64_t>(value);
    } else if (startsWith(line, "client_version ")) {
      manifest.clientVersion.assign(line.substr(15));
    } else if (startsWith(line, "label ")) {
      const std::string_view label = line.substr(6);
      if (isValidLabel(label))
        manifest.label.assign(label);
      else
        manifest.label.clear();
    } else if (startsWith(line, "file ")) {
      ManifestFile file;
      if (!parseFileLine(line, number, ownExeKey, texts, file, error)) return failAt(number);
      manifest.files.push_back(std::move(file));
      lineOf.push_back(number);
      const ManifestFile& added = manifest.files.back();
      if (added.size > UINT64_MAX - total) {
        error = formatString("line %u: the file sizes add up to more than 64 bits hold", number);
        // A duplicate on this very line came first.
        if (!duplicateBefore(manifest, lineOf, number + 1, error)) manifest.files.pop_back();
        return false;
      }
      total += added.size;
    } else if (line == "end") {
      error = formatString("line %u: data after 'end'", number);
      return failAt(number);
    } else {
      manifest.ignored.push_back({number, std::string(line.substr(0, 80))});
    }
  }
  if (duplicateBefore(manifest, lineOf, number + 1, error)) return false;
  if (manifest.version < 0) {
    error = "missing 'version'";
    return false;
  }
  return true;
}
