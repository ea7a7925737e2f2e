/*
 * Checks the text form of a bundle map, the list of which blobs lie where in which bundle file,
 * and the two things done with a parsed map: finding a blob by digest and planning which byte
 * ranges to fetch. Valid maps are built in memory by mapOf and sent through the formatter and
 * parser. Broken ones are put together line by line as text, because the formatter starts from a
 * map and the faults lie in the text. Both use one-byte numbers for digests, so expectations stay
 * readable.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "formats/bundle_map.h"

namespace {

BlobDigest digestNumber(uint8_t n) {
  BlobDigest digest{};
  digest.fill(n);
  return digest;
}

// The digest of digestNumber(n) as lower-case hex, which is the form the map's text and the lookup
// take.
std::string hexOf(uint8_t n) {
  const BlobDigest digest = digestNumber(n);
  return hexLower(digest.data(), digest.size());
}

// Bundles of blobs of these sizes; blob digests numbered 1, 2, ... across the map, bundle
// digests 0xb0, 0xb1, ...
BundleMap mapOf(const std::vector<std::vector<uint32_t>>& bundles) {
  BundleMap map;
  // Counts on across bundles, so each digest in the map is different as long as there are at most
  // 255 blobs.
  uint8_t blobNumber = 1;
  for (size_t b = 0; b < bundles.size(); ++b) {
    BundleFile bundle;
    bundle.digest = digestNumber(static_cast<uint8_t>(0xb0 + b));
    bundle.first = static_cast<uint32_t>(map.blobs.size());
    for (const uint32_t size : bundles[b]) {
      BundleBlob blob;
      blob.digest = digestNumber(blobNumber++);
      // The bundle's size so far is the next blob's offset, so the size may grow only after this
      // line. Sizes 100, 2000 and 7 give offsets 0, 100 and 2100.
      blob.offset = bundle.size;
      blob.size = size;
      blob.bundle = static_cast<uint32_t>(b);
      map.blobs.push_back(blob);
      bundle.size += size;
      ++bundle.count;
    }
    map.bundles.push_back(bundle);
  }
  return map;
}

// Takes size and count as given, without checking them against any blobs, so that a case can state
// wrong ones.
std::string bundleLine(uint8_t n, uint64_t size, uint64_t count) {
  return "bundle " + hexOf(n) + " " + std::to_string(size) + " " + std::to_string(count) + "\n";
}
std::string blobLine(uint8_t n, uint64_t offset, uint64_t size) {
  return hexOf(n) + " " + std::to_string(offset) + " " + std::to_string(size) + "\n";
}

}  // namespace

TEST(BundleMap, RoundTrip) {
  // The last blob has the largest size allowed: the limit itself is refused in the test below.
  const BundleMap map = mapOf({{100, 2000, 7}, {kBundleBlobMax - 1}});
  const std::string bytes = formatBundleMap(map);
  EXPECT_EQ(bytes.substr(0, 16), "KVBUNDLES 1 2 4\n");
  BundleMap back;
  std::string reason;
  ASSERT_TRUE(parseBundleMap(bytes, back, reason)) << reason;
  ASSERT_EQ(back.blobs.size(), 4u);
  ASSERT_EQ(back.bundles.size(), 2u);
  // Blob numbers run through the whole map, so the second bundle starts at 3, after the three
  // blobs of the first.
  EXPECT_EQ(back.bundles[1].first, 3u);
  EXPECT_EQ(back.blobs[2].offset, 2100u);
  EXPECT_EQ(back.blobs[3].bundle, 1u);
  EXPECT_EQ(formatBundleMap(back), bytes);
}

TEST(BundleMap, RefusesWhatIsNotAMap) {
  // A sound body of one bundle, 30 bytes in two blobs of 10 and 20. The cases below either put a
  // wrong header or ending around it or rebuild it with a single fault.
  const std::string good = bundleLine(0xb0, 30, 2) + blobLine(1, 0, 10) + blobLine(2, 10, 20);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // The huge counts still fit in 64 bits, but multiplied by a line's length they would overflow,
  // so the length check has to refuse them without wrapping. The spaces after the too-small blob
  // count keep that case from failing for its length instead.
  const std::vector<Case> cases = {
      {"no magic", "KVBUNDLES 2 1 2\n" + good + "end\n", "not a bundle map"},
      {"header with a third count", "KVBUNDLES 1 1 2 3\n" + good + "end\n", "a malformed header"},
      {"leading zero", "KVBUNDLES 1 01 2\n" + good + "end\n", "a malformed header"},
      {"more bundles than blobs", "KVBUNDLES 1 3 2\n" + good + "end\n", "more bundles than blobs"},
      {"counts past the length", "KVBUNDLES 1 1 200\n" + good + "end\n", "counts the map's length cannot hold"},
      {"huge counts", "KVBUNDLES 1 9999999999999999999 9999999999999999999\n" + good + "end\n",
       "counts the map's length cannot hold"},
      {"blob count over the header's", "KVBUNDLES 1 1 1\n" + good + "end\n" + std::string(200, ' '),
       "a bundle count that does not add up"},
      {"gap between blobs", "KVBUNDLES 1 1 2\n" + bundleLine(0xb0, 31, 2) + blobLine(1, 0, 10) + blobLine(2, 11, 20) +
                                "end\n",
       "blobs do not follow one another"},
      {"bundle longer than its blobs", "KVBUNDLES 1 1 2\n" + bundleLine(0xb0, 40, 2) + blobLine(1, 0, 10) +
                                           blobLine(2, 10, 20) + "end\n",
       "blobs end before their bundle does"},
      {"blob past the bundle", "KVBUNDLES 1 1 2\n" + bundleLine(0xb0, 25, 2) + blobLine(1, 0, 10) +
                                   blobLine(2, 10, 20) + "end\n",
       "blobs run past their bundle's end"},
      {"blob too large", "KVBUNDLES 1 1 1\n" + bundleLine(0xb0, kBundleBlobMax, 1) + blobLine(1, 0, kBundleBlobMax) +
                             "end\n",
       "a blob size outside the bounds"},
      {"empty blob", "KVBUNDLES 1 1 2\n" + bundleLine(0xb0, 10, 2) + blobLine(1, 0, 10) + blobLine(2, 10, 0) +
                         "end\n",
       "a blob size outside the bounds"},
      {"bundle too large", "KVBUNDLES 1 1 2\n" + bundleLine(0xb0, kBundleMax + 1, 2) + blobLine(1, 0, 10) +
                               blobLine(2, 10, 20) + "end\n",
       "a bundle size outside the bounds"},
      {"upper-case digest", "KVBUNDLES 1 1 2\n" + bundleLine(0xb0, 30, 2) + blobLine(1, 0, 10) +
                                "AA" + blobLine(2, 10, 20).substr(2) + "end\n",
       "a malformed blob line"},
      {"bundle word missing", "KVBUNDLES 1 1 2\n" + bundleLine(0xb0, 30, 2).substr(7) + blobLine(1, 0, 10) +
                                  blobLine(2, 10, 20) + "end\n",
       "a malformed bundle line"},
      {"no end", "KVBUNDLES 1 1 2\n" + good, "no end line after the last bundle"},
      {"bytes after end", "KVBUNDLES 1 1 2\n" + good + "end\nx", "no end line after the last bundle"},
      {"truncated", ("KVBUNDLES 1 1 2\n" + good).substr(0, 200) + std::string(20, '0'), "a malformed blob line"},
  };
  for (const Case& c : cases) {
    BundleMap map;
    std::string reason;
    EXPECT_FALSE(parseBundleMap(c.bytes, map, reason)) << c.name;
    // The exact reason is compared, so a case that is refused by some other check than the one it
    // is meant for fails.
    EXPECT_EQ(reason, c.reason) << c.name;
    // A refused map leaves nothing behind, not even the bundles read before the fault.
    EXPECT_TRUE(map.blobs.empty() && map.bundles.empty()) << c.name;
  }
  BundleMap map;
  std::string reason;
  // The same body with a correct header and ending is accepted, which shows that the refusals
  // above come from the faults. A map with no bundles is valid too.
  EXPECT_TRUE(parseBundleMap("KVBUNDLES 1 1 2\n" + good + "end\n", map, reason)) << reason;
  EXPECT_TRUE(parseBundleMap("KVBUNDLES 1 0 0\nend\n", map, reason)) << reason;
}

TEST(BundleMap, RefusesAMapOverTheCap) {
  BundleMap map;
  std::string reason;
  EXPECT_FALSE(parseBundleMap(std::string(kBundleMapCap + 1, ' '), map, reason));
  // The bytes are not a map either, so this reason shows that the length is checked before the
  // content.
  EXPECT_EQ(reason, "larger than any map the launcher takes");
}

TEST(BundleMap, LooksBlobsUpByDigest) {
  const BundleMap map = mapOf({{10, 20}, {30}});
  // The lookup is a separate index over this map's blobs, and both are passed to each search, so
  // they have to belong together.
  const std::vector<uint32_t> lookup = bundleLookup(map);
  // Digests are numbered from 1 and blobs from 0, so digest 3 is blob 2. An unknown digest and
  // text that is no digest both give -1.
  EXPECT_EQ(bundleBlobOf(map, lookup, hexOf(3)), 2);
  EXPECT_EQ(bundleBlobOf(map, lookup, hexOf(1)), 0);
  EXPECT_EQ(bundleBlobOf(map, lookup, hexOf(9)), -1);
  EXPECT_EQ(bundleBlobOf(map, lookup, "not hex"), -1);
}

TEST(BundleMap, PlansRunsOverNeededBlobs) {
  // Bundle 0: blobs 0..4 of 1000 bytes, blob 5 of 100000; bundle 1: blobs 6, 7.
  const BundleMap map = mapOf({{1000, 1000, 1000, 1000, 1000, 100000}, {500, 500}});
  struct Case {
    const char* name;
    std::vector<uint32_t> needed;
    // gap is the most unneeded bytes a run may fetch to reach the next needed blob; runMax is the
    // most bytes in one run.
    uint64_t gap, runMax;
    std::vector<std::vector<uint64_t>> runs;  // {bundle, start, length, blobs...}
  };
  // Needed blobs 0 and 2 have blob 1, 1000 bytes, between them. A gap of 1000 just allows one run
  // of 3000 bytes that lists only 0 and 2; a gap of 999 gives two runs of 1000. The needed numbers
  // may come in any order, and those past the map's end are dropped.
  const std::vector<Case> cases = {
      {"all of a bundle in one", {4, 0, 1, 2, 3, 5}, 65536, kBundleRunMax, {{0, 0, 105000, 0, 1, 2, 3, 4, 5}}},
      {"a small gap is fetched through", {0, 2}, 1000, kBundleRunMax, {{0, 0, 3000, 0, 2}}},
      {"a larger gap splits", {0, 2}, 999, kBundleRunMax, {{0, 0, 1000, 0}, {0, 2000, 1000, 2}}},
      {"never across bundles", {4, 6}, 65536, kBundleRunMax, {{0, 4000, 1000, 4}, {1, 0, 500, 6}}},
      {"a run stays within its most", {0, 1, 2, 3}, 65536, 2000, {{0, 0, 2000, 0, 1}, {0, 2000, 2000, 2, 3}}},
      {"nothing needed", {}, 65536, kBundleRunMax, {}},
      {"numbers past the map are left out", {99, 7}, 65536, kBundleRunMax, {{1, 500, 500, 7}}},
  };
  for (const Case& c : cases) {
    const std::vector<BundleRun> runs = planBundleRuns(map, c.needed, c.gap, c.runMax);
    // Runs are flattened into rows of numbers so that one comparison covers every field and a
    // failure prints them.
    std::vector<std::vector<uint64_t>> got;
    for (const BundleRun& run : runs) {
      std::vector<uint64_t> row = {run.bundle, run.start, run.length};
      row.insert(row.end(), run.blobs.begin(), run.blobs.end());
      got.push_back(row);
    }
    EXPECT_EQ(got, c.runs) << c.name;
  }
}
