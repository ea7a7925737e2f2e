/*
 * Parses the text index of resource forms and applies it to a manifest, turning entries from their
 * HD form into the standard one. parseStdIndex keeps records in file order, and
 * applyStandardChoice depends on that: an 'a' record belongs to the nearest 'r' record before it
 * and is added only if that one was switched. Entries are edited in place and additions appended,
 * so the indexes kept in the swap record stay valid. installSize measures a file list by distinct
 * content.
 */
#include "formats/std_index.h"

#include <cstdio>

#include "base/text.h"
#include "formats/safe_path.h"

namespace {

// Splits `count` blank-ended fields off the front of `rest`; what follows is left in `rest`.
bool splitFields(std::string& rest, size_t count, std::vector<std::string>& fields) {
  fields.clear();
  for (size_t i = 0; i < count; ++i) {
    const size_t blank = rest.find(' ');
    if (blank == std::string::npos) return false;
    fields.push_back(rest.substr(0, blank));
    rest.erase(0, blank + 1);
  }
  return true;
}

bool parseGroup(const std::string& text, int& group) {
  // '1' to '3' become 0 to 2, which keeps the later uses as an index into three-element arrays in
  // range.
  if (text.size() != 1 || text[0] < '1' || text[0] > '3') return false;
  group = text[0] - '1';
  return true;
}

std::string lineError(unsigned line, const char* kind) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "line %u: bad %s line", line, kind);
  return buffer;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

bool parseStdIndex(const std::string& text, StdIndex& index, std::string& error) {
  // Cleared first; when a later line fails, the records read before it remain in index although
  // the result is false.
  index = StdIndex();
  const std::vector<std::string> lines = nonEmptyLines(text);
  // The closing "end" line is what reveals a file cut short.
  if (lines.empty() || lines.front() != "KVSTD 1" || lines.back() != "end") {
    error = "not an KVSTD 1 file, or cut off";
    return false;
  }
  std::vector<std::string> f;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const unsigned number = static_cast<unsigned>(i + 1);
    if (startsWith(line, "base ")) {
      uint64_t value = 0;
      // A base that does not parse leaves 0 without failing the file, unlike a bad group or record
      // line.
      if (parseDecimalU64(line.substr(5), value)) index.base = value;
    } else if (startsWith(line, "group ")) {
      std::string rest = line.substr(6);
      int g = 0;
      uint64_t hd = 0, standard = 0;
      if (!splitFields(rest, 3, f) || !parseGroup(f[0], g) || !parseDecimalU64(f[1], hd) ||
          !parseDecimalU64(f[2], standard)) {
        error = lineError(number, "group");
        return false;
      }
      index.hdBytes[g] = hd;
      index.standardBytes[g] = standard;
    } else if (startsWith(line, "r ")) {
      std::string rest = line.substr(2);
      StdRecord r;
      r.kind = 'r';
      // The path comes last and is whatever the split leaves over, so blanks in it do not break it
      // up.
      if (!splitFields(rest, 5, f) || !parseGroup(f[0], r.group) || !isLowerHexDigest(f[1]) ||
          !parseDecimalU64(f[2], r.hdSize) || !isLowerHexDigest(f[3]) || !parseDecimalU64(f[4], r.standardSize) ||
          !isSafeRelativePath(rest)) {
        error = lineError(number, "r");
        return false;
      }
      r.hdDigest = f[1];
      r.standardDigest = f[3];
      r.path = rest;
      index.records.push_back(r);
    } else if (startsWith(line, "a ")) {
      std::string rest = line.substr(2);
      StdRecord r;
      r.kind = 'a';
      if (!splitFields(rest, 3, f) || !parseGroup(f[0], r.group) || !isLowerHexDigest(f[1]) ||
          !parseDecimalU64(f[2], r.standardSize) || !isSafeRelativePath(rest)) {
        error = lineError(number, "a");
        return false;
      }
      r.standardDigest = f[1];
      r.path = rest;
      index.records.push_back(r);
    }
  }
  return true;
}

void applyStandardChoice(PatchManifest& manifest, const StdIndex& index, const int choice[3],
                         StandardSwap* swap, unsigned& switched, unsigned& added,
                         const std::function<bool(const ManifestFile&)>& packable) {
  switched = added = 0;
  std::map<std::string, size_t> byKey;
  for (size_t i = 0; i < manifest.files.size(); ++i) byKey[std::string(manifest.files[i].key)] = i;
  ManifestTexts texts(4096);
  bool applied = false;
  size_t appliedEntry = 0;
  for (const StdRecord& r : index.records) {
    if (r.kind == 'r') {
      // Reset before any check, so the companions of a skipped record are not added.
      applied = false;
      if (choice[r.group] != 0) continue;
      const auto found = byKey.find(asciiLower(r.path));
      if (found == byKey.end()) continue;
      ManifestFile& f = manifest.files[found->second];
      // Switches only an entry that is exactly the indexed HD form; a manifest with other content
      // at that path keeps it.
      if (f.sha256 != r.hdDigest || f.size != r.hdSize || f.keepLocal || f.isLauncher || f.flags != "-" ||
          !packable(f))
        continue;
      if (swap) {
        // Saved before the assignments below overwrite the HD digest and size.
        swap->hdOf[found->second] = std::make_pair(f.sha256, f.size);
        swap->standardFiles.insert(found->second);
      }
      f.sha256 = r.standardDigest;
      f.size = r.standardSize;
      ++switched;
      applied = true;
      appliedEntry = found->second;
    } else if (applied) {
      ManifestFile f = makeManifestFile(r.standardDigest, r.standardSize, "-", r.path, &texts);
      // A key already in the manifest is not added twice; registering the new key below extends
      // this to later records.
      if (byKey.count(std::string(f.key)) || !packable(f)) continue;
      const size_t at = manifest.files.size();
      manifest.files.push_back(f);
      byKey[std::string(f.key)] = at;
      ++added;
      if (swap) {
        swap->companionOf[at] = appliedEntry;
        swap->standardFiles.insert(at);
      }
    }
  }
}

uint64_t installSize(const std::vector<ManifestFile>& files) {
  std::set<std::string> seen;
  uint64_t total = 0;
  // insert reports whether the digest is new: sizes 100, 100 and 50, the first two sharing a
  // digest, total 150.
  for (const ManifestFile& f : files)
    if (seen.insert(std::string(f.sha256)).second) total += f.size;
  return total;
}
