#include "formats/release_state.h"

#include <vector>

#include "base/text.h"

namespace {

const char kHeader[] = "KVRELEASE 1";
const char kVersionKey[] = "highest_version ";

}  // namespace

bool parseReleaseState(const std::string& text, int64_t& highestVersion, std::string& error) {
  if (text.size() > kReleaseStateLimit) {
    error = "too large";
    return false;
  }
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
  if (lines.size() != 2 || lines[1].compare(0, key.size(), key) != 0 ||
      !parseDecimal(lines[1].substr(key.size()), value) || value > static_cast<uint64_t>(INT64_MAX)) {
    error = "no highest_version line";
    return false;
  }
  highestVersion = static_cast<int64_t>(value);
  return true;
}

std::string formatReleaseState(int64_t highestVersion) {
  return formatString("%s\r\n%s%lld\r\n", kHeader, kVersionKey, static_cast<long long>(highestVersion));
}
