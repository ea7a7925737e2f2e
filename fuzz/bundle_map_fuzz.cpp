// The bundle map on any bytes: what it accepts tiles every bundle exactly with blobs inside
// the bounds, reads back the same once written again, and plans runs inside its bundles.
#include "formats/bundle_map.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  BundleMap map;
  std::string reason;
  if (!parseBundleMap(bytes, map, reason)) {
    FUZZ_CHECK(!reason.empty() && map.blobs.empty() && map.bundles.empty());
    return 0;
  }
  std::vector<uint32_t> all;
  for (const BundleFile& bundle : map.bundles) {
    uint64_t next = 0;
    FUZZ_CHECK(bundle.size > 0 && bundle.size <= kBundleMax && bundle.count > 0);
    for (uint32_t i = bundle.first; i < bundle.first + bundle.count; ++i) {
      FUZZ_CHECK(i < map.blobs.size() && map.blobs[i].offset == next && map.blobs[i].size < kBundleBlobMax);
      next += map.blobs[i].size;
      all.push_back(i);
    }
    FUZZ_CHECK(next == bundle.size);
  }
  FUZZ_CHECK(all.size() == map.blobs.size());
  FUZZ_CHECK(formatBundleMap(map) == bytes);
  for (const BundleRun& run : planBundleRuns(map, all, size % 5000, 1 + size % 70000)) {
    FUZZ_CHECK(run.bundle < map.bundles.size() && run.start + run.length <= map.bundles[run.bundle].size);
    FUZZ_CHECK(!run.blobs.empty());
  }
  return 0;
}
