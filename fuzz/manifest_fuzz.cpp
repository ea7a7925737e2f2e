// The manifest parser on any bytes: what it accepts is safe to act on, and reads back the same.
#include <set>

#include "base/text.h"
#include "fuzz_check.h"
#include "formats/manifest.h"
#include "formats/safe_path.h"

namespace {

// Compares the files by position, so a changed order counts as a difference. The key and the two
// flag booleans are compared too, though reformat never writes them: the second parse has to
// derive them again.
bool sameFiles(const PatchManifest& a, const PatchManifest& b) {
  if (a.files.size() != b.files.size()) return false;
  for (size_t i = 0; i < a.files.size(); ++i) {
    const ManifestFile& x = a.files[i];
    const ManifestFile& y = b.files[i];
    if (x.sha256 != y.sha256 || x.size != y.size || x.flags != y.flags || x.path != y.path ||
        x.key != y.key || x.keepLocal != y.keepLocal || x.isLauncher != y.isLauncher)
      return false;
  }
  return true;
}

// The manifest written out again, one field a line.
std::string reformat(const PatchManifest& m) {
  // The client version and label lines are left out when empty, so the second parse must also
  // leave those fields empty.
  std::string text = "KVPATCH 1\r\nversion " + std::to_string(m.version) + "\r\n";
  if (!m.clientVersion.empty()) text += "client_version " + m.clientVersion + "\r\n";
  if (!m.label.empty()) text += "label " + m.label + "\r\n";
  for (const ManifestFile& f : m.files)
    text += "file " + std::string(f.sha256) + " " + std::to_string(f.size) + " " + std::string(f.flags) + " " +
            std::string(f.path) + "\r\n";
  return text + "end\r\n";
}

// 1 to 16 characters, each an ASCII letter, a digit, a dot, an underscore or a hyphen.
bool isLabel(const std::string& s) {
  if (s.empty() || s.size() > 16) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

// 1 to 19 decimal digits and nothing else, read as the number they write.
void checkDecimal(const std::string& text) {
  // A start value that shows whether a refused text leaves the output untouched, as checked below.
  uint64_t value = 12345;
  const bool ok = parseDecimalU64(text, value);
  // 19 digits always fit: the largest, 9999999999999999999, is below 2^64, about 1.8e19.
  bool digits = !text.empty() && text.size() <= 19;
  uint64_t want = 0;
  for (char c : text) {
    digits = digits && c >= '0' && c <= '9';
    // May wrap on longer texts or other characters, which is defined for unsigned numbers and
    // harmless: want is used only when the text was accepted.
    want = want * 10 + static_cast<uint64_t>(c - '0');
  }
  FUZZ_CHECK(ok == digits);
  FUZZ_CHECK(value == (ok ? want : 12345));
  // Leading zeros are accepted but not written back: "007" reads as 7 and prints as "7".
  if (ok) FUZZ_CHECK(std::to_string(value) == text || text[0] == '0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // 21 characters, two over the limit, so that digit runs that are too long are tried as well.
  checkDecimal(text.substr(0, 21));
  PatchManifest m;
  std::string error;
  const bool ok = parseManifest(text, m, error);
  FUZZ_CHECK(ok == error.empty());
  if (!ok) return 0;

  FUZZ_CHECK(m.version >= 0);
  FUZZ_CHECK(m.label.empty() || isLabel(m.label));
  std::set<std::string> keys;
  for (const ManifestFile& f : m.files) {
    FUZZ_CHECK(isSafeRelativePath(f.path));
    FUZZ_CHECK(f.key == asciiLower(f.path));
    // Keys are lower case, so two paths that differ only in ASCII case, such as "A.txt" and
    // "a.txt", count as a duplicate and must have been refused.
    FUZZ_CHECK(keys.insert(f.key).second);
    FUZZ_CHECK(fuzzIsLowerHex64(f.sha256));
    // A blank ends the flags and a line feed ends the line, so either one inside the flags would
    // shift the path when reformat writes them.
    FUZZ_CHECK(!f.flags.empty() && f.flags.find(' ') == std::string::npos &&
               f.flags.find('\n') == std::string::npos);
    // Case matters: "K" or "l" must set neither boolean.
    FUZZ_CHECK(f.keepLocal == (f.flags.find('k') != std::string::npos));
    FUZZ_CHECK(f.isLauncher == (f.flags.find('L') != std::string::npos));
  }

  PatchManifest again;
  std::string againError;
  FUZZ_CHECK(parseManifest(reformat(m), again, againError));
  FUZZ_CHECK(again.version == m.version && again.clientVersion == m.clientVersion &&
             again.label == m.label && sameFiles(again, m));
  return 0;
}
