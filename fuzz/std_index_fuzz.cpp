// The standard-resources index on any bytes: kept records are well formed, and switching a
// manifest to the standard forms keeps it a manifest (unique keys, safe paths) with a
// consistent record of what was switched.
#include <set>

#include "base/text.h"
#include "fuzz_check.h"
#include "formats/std_index.h"
#include "formats/safe_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the groups and what may be packed; the rest is the index.
  const uint8_t options = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  StdIndex index;
  std::string error;
  if (!parseStdIndex(text, index, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  for (const StdRecord& r : index.records) {
    FUZZ_CHECK(r.kind == 'r' || r.kind == 'a');
    FUZZ_CHECK(r.group >= 0 && r.group <= 2);
    FUZZ_CHECK(isSafeRelativePath(r.path));
    FUZZ_CHECK(fuzzIsLowerHex64(r.standardDigest));
    FUZZ_CHECK(r.kind == 'a' ? r.hdDigest.empty() : fuzzIsLowerHex64(r.hdDigest));
  }

  // A manifest holding the HD form of every 'r' record (the first of a key) and one of the
  // 'a' paths, so that both the switch and the "already listed" rule are reached.
  PatchManifest manifest;
  manifest.version = 1;
  std::set<std::string> keys;
  bool tookCompanion = false;
  for (const StdRecord& r : index.records) {
    const ManifestFile f = makeManifestFile(r.kind == 'r' ? r.hdDigest : r.standardDigest,
                                            r.kind == 'r' ? r.hdSize : r.standardSize, "-", r.path);
    if (r.kind == 'a') {
      if (tookCompanion || !(options & 8)) continue;
      tookCompanion = true;
    }
    if (keys.insert(f.key).second) manifest.files.push_back(f);
  }
  const size_t before = manifest.files.size();
  const int choice[3] = {options & 1, (options >> 1) & 1, (options >> 2) & 1};
  const bool packOdd = (options & 16) != 0;
  auto packable = [packOdd](const ManifestFile& f) { return !packOdd || f.path.size() % 2 == 0; };
  StandardSwap swap;
  unsigned switched = 0, added = 0;
  applyStandardChoice(manifest, index, choice, &swap, switched, added, packable);

  FUZZ_CHECK(manifest.files.size() == before + added);
  FUZZ_CHECK(swap.companionOf.size() == added);
  FUZZ_CHECK(swap.hdOf.size() <= switched);
  FUZZ_CHECK(swap.standardFiles.size() == swap.hdOf.size() + swap.companionOf.size());
  keys.clear();
  for (const ManifestFile& f : manifest.files) {
    FUZZ_CHECK(keys.insert(f.key).second);
    FUZZ_CHECK(f.key == asciiLower(f.path));
    FUZZ_CHECK(isSafeRelativePath(f.path));
    FUZZ_CHECK(fuzzIsLowerHex64(f.sha256));
  }
  for (const auto& item : swap.hdOf) {
    FUZZ_CHECK(item.first < before);
    FUZZ_CHECK(packable(manifest.files[item.first]));
  }
  for (const auto& item : swap.companionOf) {
    FUZZ_CHECK(item.first >= before && item.first < manifest.files.size());
    FUZZ_CHECK(swap.hdOf.count(item.second));
    FUZZ_CHECK(packable(manifest.files[item.first]));
  }
  // A group kept in HD form changes nothing.
  if (choice[0] && choice[1] && choice[2]) FUZZ_CHECK(switched == 0 && added == 0);
  return 0;
}
