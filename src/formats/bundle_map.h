// The bundle map of a release ("bundlemap/<version>"): the small blobs the publisher also
// wrote concatenated into bundle files ("bundle/<sha256 of the bundle>"), so that a launcher
// fetches hundreds of small files with one range request instead of one request each.
//   "KVBUNDLES 1 <bundles> <blobs>" LF
//   per bundle: "bundle <sha256> <size> <count>" LF, then count lines
//     "<sha256 of the blob> <offset> <size>" LF, the blobs tiling the bundle in order
//   "end" LF
// And which byte ranges of the bundles to ask for, given the blobs a pass needs.
// Pure, any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using BlobDigest = std::array<uint8_t, 32>;

struct BundleBlob {
  BlobDigest digest{};
  uint64_t offset = 0;  // in its bundle
  uint32_t size = 0;
  uint32_t bundle = 0;  // its bundle's number in the map
};

struct BundleFile {
  BlobDigest digest{};
  uint64_t size = 0;
  uint32_t first = 0;  // its first blob's number in the map; its blobs follow in order
  uint32_t count = 0;
};

struct BundleMap {
  std::vector<BundleFile> bundles;
  std::vector<BundleBlob> blobs;  // bundle by bundle, each bundle's blobs in offset order
};

// Blobs of this size and more are never bundled: one request each costs little beside them.
constexpr uint32_t kBundleBlobMax = 262144;
// A bundle's size, at most, in the map the launcher takes; the publisher aims at 4 MiB.
constexpr uint64_t kBundleMax = 67108864;
// A map's bytes, at most: about 350,000 bundled blobs.
constexpr uint64_t kBundleMapCap = 33554432;

std::string formatBundleMap(const BundleMap& map);
// False with a short English reason for anything but a map as above: counts that do not
// match the lines, blobs that do not tile their bundle, a blob of kBundleBlobMax or more,
// a bundle over kBundleMax, more bytes than kBundleMapCap. Nothing is allocated before
// the counts are known to fit the bytes given.
bool parseBundleMap(std::string_view bytes, BundleMap& map, std::string& reason);

// The blob numbers of the map sorted by digest, for bundleBlobOf.
std::vector<uint32_t> bundleLookup(const BundleMap& map);
// The number of the blob with this digest (64 lower-case hex digits), or -1.
int64_t bundleBlobOf(const BundleMap& map, const std::vector<uint32_t>& lookup, const std::string& sha256);

// One request: bytes start..start+length-1 of a bundle, holding the blobs listed (in
// order; blobs between them that no one needs are fetched and dropped).
struct BundleRun {
  uint32_t bundle = 0;
  uint64_t start = 0;
  uint64_t length = 0;
  std::vector<uint32_t> blobs;
};

// A gap of unneeded blobs up to this size is fetched through rather than costing another
// request: 64 KiB take 5 ms at 100 Mbit/s, less than one round trip to any server abroad.
constexpr uint64_t kBundleGapBridge = 65536;
// A run ends at this size, so that a bundle's blobs spread over several workers when few
// bundles are needed.
constexpr uint64_t kBundleRunMax = 4194304;

// The runs covering the needed blobs (numbers in the map, any order, no repeats), bundle by
// bundle in map order; within a bundle neighbours join while the gap between them is at most
// gapBridge and the run stays within runMax.
std::vector<BundleRun> planBundleRuns(const BundleMap& map, std::vector<uint32_t> needed,
                                      uint64_t gapBridge = kBundleGapBridge, uint64_t runMax = kBundleRunMax);
