/*
 * Reads and writes the small text that records the highest accepted manifest version and, if
 * known, its digest. The parser checks all lines before it touches the state, so a refused file
 * leaves the caller's values alone. The writer leaves out the digest line when there is no digest,
 * and the parser accepts that shorter form.
 */
#include "formats/release_state.h"

#include <vector>

#include "base/text.h"

namespace {

const char kHeader[] = "KVRELEASE 1";
const char kVersionKey[] = "highest_version ";
const char kDigestKey[] = "manifest_sha256 ";

}  // namespace

bool parseReleaseState(const std::string& text, ReleaseState& state, std::string& error) {
  if (text.size() > kReleaseStateLimit) {
    error = "too large";
    return false;
  }
  // A file cut inside its last line has no final LF and is refused, rather than read with a
  // shortened number.
  if (text.empty() || text.back() != '\n') {
    error = "truncated";
    return false;
  }
  const std::vector<std::string> lines = nonEmptyLines(text);
  if (lines.empty() || lines[0] != kHeader) {
    error = "not a release state file";
    return false;
  }
  const std::string key(kVersionKey);
  uint64_t value = 0;
  // Values above INT64_MAX are refused because the cast below would not keep them.
  if (lines.size() < 2 || lines.size() > 3 || !startsWith(lines[1], key) ||
      !parseDecimal(lines[1].substr(key.size()), value) || value > static_cast<uint64_t>(INT64_MAX)) {
    error = "no highest_version line";
    return false;
  }
  const std::string digestKey(kDigestKey);
  std::string digest;
  if (lines.size() == 3) {
    if (!startsWith(lines[2], digestKey) || !isLowerHexDigest(lines[2].substr(digestKey.size()))) {
      error = "no manifest_sha256 line";
      return false;
    }
    digest = lines[2].substr(digestKey.size());
  }
  state.highestVersion = static_cast<int64_t>(value);
  // A two-line file clears any digest the state held before.
  state.manifestSha256 = digest;
  return true;
}

std::string formatReleaseState(const ReleaseState& state) {
  std::string text =
      formatString("%s\r\n%s%lld\r\n", kHeader, kVersionKey, static_cast<long long>(state.highestVersion));
  if (!state.manifestSha256.empty()) text += kDigestKey + state.manifestSha256 + "\r\n";
  return text;
}
