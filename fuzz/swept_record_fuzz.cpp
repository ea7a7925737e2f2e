// The sweep record on any bytes: what it accepts starts with the top folder, names each
// folder after its parent and only once, and reads back the same once written again.
#include <set>

#include "base/text.h"
#include "formats/safe_path.h"
#include "formats/swept_record.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<SweptFolder> folders;
  if (!parseSweptRecord(text, folders)) return 0;
  FUZZ_CHECK(!folders.empty() && folders.front().path.empty());
  std::set<std::string> seen;
  for (const SweptFolder& folder : folders) {
    const std::string key = asciiLower(folder.path);
    if (!key.empty()) {
      FUZZ_CHECK(isSafeRelativePath(folder.path));
      const size_t slash = key.rfind('/');
      FUZZ_CHECK(seen.count(slash == std::string::npos ? std::string() : key.substr(0, slash)) == 1);
    }
    FUZZ_CHECK(seen.insert(key).second);
  }
  std::vector<SweptFolder> again;
  FUZZ_CHECK(parseSweptRecord(formatSweptRecord(folders), again));
  FUZZ_CHECK(formatSweptRecord(again) == formatSweptRecord(folders));
  return 0;
}
