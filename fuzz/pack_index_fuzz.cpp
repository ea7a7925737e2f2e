// The pack index text on any bytes: kept lines are safe, and an index that loads, saved and
// loaded again, is the same index.
#include "base/text.h"
#include "fuzz_check.h"
#include "formats/pack_index.h"
#include "formats/safe_path.h"

namespace {

bool sameEntries(const PackEntryMap& a, const PackEntryMap& b) {
  if (a.size() != b.size()) return false;
  // Equal sizes, checked first, let j advance beside i without an end test of its own.
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    const PackEntry& x = i->second;
    const PackEntry& y = j->second;
    if (i->first != j->first || x.pack != y.pack || x.offset != y.offset || x.size != y.size ||
        x.sha256 != y.sha256 || x.path != y.path)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PackIndexText index;
  // Leftovers are planted so that a refusal which fails to clear both containers breaks the
  // emptiness check below.
  index.packNames.push_back("stale");
  index.entries["stale"] = PackEntry();
  if (!parsePackIndex(text, index)) {
    FUZZ_CHECK(index.entries.empty() && index.packNames.empty());
    return 0;
  }

  // Pack numbers start at 0 and serve as positions in the list, hence one more name than the
  // highest number.
  FUZZ_CHECK(index.packNames.size() <= static_cast<size_t>(kMaxPackNumber) + 1);
  // An empty name marks an unused number. Such gaps may stand before a used number but not at the
  // end of the list.
  FUZZ_CHECK(index.packNames.empty() || !index.packNames.back().empty());
  for (size_t i = 0; i < index.packNames.size(); ++i)
    FUZZ_CHECK(index.packNames[i].empty() || index.packNames[i] == packFileName(static_cast<int32_t>(i)));
  for (const auto& item : index.entries) {
    const PackEntry& e = item.second;
    FUZZ_CHECK(item.first == asciiLower(e.path));
    FUZZ_CHECK(isSafeRelativePath(e.path));
    FUZZ_CHECK(fuzzIsLowerHex64(e.sha256));
    FUZZ_CHECK(e.pack >= 0 && e.pack <= kMaxPackNumber);
  }

  const std::string saved = formatPackIndex(index.packNames, index.entries);
  FUZZ_CHECK(saved.compare(0, 9, "KVRES 1\r\n") == 0);
  // Fourteen is the 9-byte header plus the 5-byte end line, so the two cannot overlap. The size
  // test must come first, because size() - 5 would wrap on a shorter text.
  FUZZ_CHECK(saved.size() >= 14 && saved.compare(saved.size() - 5, 5, "end\r\n") == 0);
  // Each line feed must follow a carriage return; at > 0 guards the look back.
  for (size_t at = saved.find('\n'); at != std::string::npos; at = saved.find('\n', at + 1))
    FUZZ_CHECK(at > 0 && saved[at - 1] == '\r');
  PackIndexText again;
  FUZZ_CHECK(parsePackIndex(saved, again));
  FUZZ_CHECK(again.packNames == index.packNames);
  FUZZ_CHECK(sameEntries(again.entries, index.entries));
  // Saving the reloaded index must give the same bytes, so repeated load and save cycles do not
  // alter the text.
  FUZZ_CHECK(formatPackIndex(again.packNames, again.entries) == saved);
  return 0;
}
