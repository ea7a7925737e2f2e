/*
 * Writes and reads the text form of a bundle map, finds a blob in it by digest, and plans which
 * byte ranges of the bundles to fetch for a set of blobs. parseBundleMap reads the header, then
 * each bundle line with its blob lines, and refuses what formatBundleMap would not write, such as
 * a leading zero or a doubled space. The order it enforces, blobs end to end within their bundle,
 * is what planBundleRuns relies on when it sorts plain blob numbers. bundleBlobOf needs the index
 * that bundleLookup made from the same map.
 */
#include "formats/bundle_map.h"

#include <algorithm>

#include "base/text.h"

namespace {

constexpr std::string_view kMagic = "KVBUNDLES 1 ";
// The shortest lines: a blob's "<64 hex> 0 1", a bundle's "bundle <64 hex> 1 1".
constexpr uint64_t kBlobLineMin = 64 + 4 + 1;
// The 7 is "bundle " and the last 1 is the LF, which makes 76 bytes here and 69 for a blob's line.
constexpr uint64_t kBundleLineMin = 7 + 64 + 4 + 1;
// Counts the LF too. The longest line the number reader can accept, a bundle's with two 19-digit
// numbers, has 111 characters before it.
constexpr size_t kLineLimit = 120;

bool refuse(std::string& reason, const char* text) {
  reason = text;
  return false;
}

// The text's lines one by one, each without its LF.
struct Lines {
  // A view only: the caller's bytes must outlive this. at rests just past the last LF taken, so
  // the rest of the text can be checked from there.
  std::string_view bytes;
  size_t at = 0;
  bool next(std::string& line) {
    const size_t lf = bytes.substr(at, kLineLimit).find('\n');
    if (lf == std::string_view::npos) return false;
    line.assign(bytes.substr(at, lf));
    at += lf + 1;
    return true;
  }
};

// Space-separated fields, exactly `count` of them, with no empty one.
bool splitFields(const std::string& line, size_t count, std::vector<std::string>& fields) {
  fields.clear();
  size_t at = 0;
  for (;;) {
    const size_t space = line.find(' ', at);
    fields.push_back(line.substr(at, space == std::string::npos ? std::string::npos : space - at));
    // Stopping at the first field too many keeps a line full of spaces from being split to its
    // end.
    if (fields.back().empty() || fields.size() > count) return false;
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return fields.size() == count;
}

// One way to write a number: no leading zero.
bool number(const std::string& text, uint64_t& value) {
  // "0" passes, "007" does not.
  return !(text.size() > 1 && text[0] == '0') && parseDecimal(text, value);
}

bool digestOf(const std::string& text, BlobDigest& digest) {
  return isLowerHexDigest(text) && parseLowerHex(text, digest.data(), digest.size());
}

bool parseHeader(Lines& lines, uint64_t& bundles, uint64_t& blobs, std::string& reason) {
  std::string line;
  // The magic is compared first, so the line is at least as long as it and the substr below cannot
  // throw.
  if (lines.bytes.substr(0, kMagic.size()) != kMagic || !lines.next(line)) return refuse(reason, "not a bundle map");
  std::vector<std::string> fields;
  if (!splitFields(line.substr(kMagic.size()), 2, fields) || !number(fields[0], bundles) ||
      !number(fields[1], blobs))
    return refuse(reason, "a malformed header");
  // Each bundle holds at least one blob. The check also bounds bundles before the product below:
  // blobs is first held to length / 69, so neither product can overflow. A map of 690 bytes could
  // hold 10 blob lines, but not with a bundle line of 76 more.
  if (bundles > blobs) return refuse(reason, "more bundles than blobs");
  // Every count is bounded by the bytes before anything is allocated for it.
  if (blobs > lines.bytes.size() / kBlobLineMin ||
      bundles * kBundleLineMin + blobs * kBlobLineMin > lines.bytes.size())
    return refuse(reason, "counts the map's length cannot hold");
  return true;
}

bool parseBundle(Lines& lines, BundleMap& map, uint64_t blobsLeft, std::string& reason) {
  std::string line;
  std::vector<std::string> fields;
  BundleFile bundle;
  uint64_t count = 0;
  if (!lines.next(line) || !splitFields(line, 4, fields) || fields[0] != "bundle" ||
      !digestOf(fields[1], bundle.digest) || !number(fields[2], bundle.size) || !number(fields[3], count))
    return refuse(reason, "a malformed bundle line");
  if (bundle.size == 0 || bundle.size > kBundleMax) return refuse(reason, "a bundle size outside the bounds");
  // Held to what the header has left, so the blobs never outgrow the space reserved for them and
  // the caller's subtraction cannot wrap.
  if (count == 0 || count > blobsLeft) return refuse(reason, "a bundle count that does not add up");
  bundle.first = static_cast<uint32_t>(map.blobs.size());
  bundle.count = static_cast<uint32_t>(count);
  // The end of the blobs read so far, at which the next one must start: a bundle of 30 bytes may
  // hold "0 10" and "10 20". It never passes bundle.size, so bundle.size - next cannot wrap.
  uint64_t next = 0;
  for (uint64_t i = 0; i < count; ++i) {
    BundleBlob blob;
    uint64_t offset = 0, size = 0;
    if (!lines.next(line) || !splitFields(line, 3, fields) || !digestOf(fields[0], blob.digest) ||
        !number(fields[1], offset) || !number(fields[2], size))
      return refuse(reason, "a malformed blob line");
    if (size == 0 || size >= kBundleBlobMax) return refuse(reason, "a blob size outside the bounds");
    if (offset != next) return refuse(reason, "blobs do not follow one another");
    if (size > bundle.size - next) return refuse(reason, "blobs run past their bundle's end");
    blob.offset = offset;
    blob.size = static_cast<uint32_t>(size);
    // The bundle is appended only after its blobs, so the present size is its own index.
    blob.bundle = static_cast<uint32_t>(map.bundles.size());
    map.blobs.push_back(blob);
    next += size;
  }
  if (next != bundle.size) return refuse(reason, "blobs end before their bundle does");
  map.bundles.push_back(bundle);
  return true;
}

}  // namespace

// Checks nothing: first and count of each bundle must lie within map.blobs, and the bundles must
// cover all blobs in order, or parseBundleMap refuses the text.
std::string formatBundleMap(const BundleMap& map) {
  std::string out = std::string(kMagic) + std::to_string(map.bundles.size()) + " " +
                    std::to_string(map.blobs.size()) + "\n";
  for (const BundleFile& bundle : map.bundles) {
    out += "bundle " + hexLower(bundle.digest.data(), bundle.digest.size()) + " " + std::to_string(bundle.size) +
           " " + std::to_string(bundle.count) + "\n";
    for (uint32_t i = bundle.first; i < bundle.first + bundle.count; ++i) {
      const BundleBlob& blob = map.blobs[i];
      out += hexLower(blob.digest.data(), blob.digest.size()) + " " + std::to_string(blob.offset) + " " +
             std::to_string(blob.size) + "\n";
    }
  }
  return out + "end\n";
}

bool parseBundleMap(std::string_view bytes, BundleMap& map, std::string& reason) {
  // Emptied at once and filled only after the last check, so a refused text leaves an empty map,
  // never half of one.
  map = BundleMap();
  if (bytes.size() > kBundleMapCap) return refuse(reason, "larger than any map the launcher takes");
  Lines lines{bytes};
  uint64_t bundles = 0, blobs = 0;
  if (!parseHeader(lines, bundles, blobs, reason)) return false;
  BundleMap read;
  read.bundles.reserve(static_cast<size_t>(bundles));
  read.blobs.reserve(static_cast<size_t>(blobs));
  for (uint64_t i = 0; i < bundles; ++i)
    if (!parseBundle(lines, read, blobs - read.blobs.size(), reason)) return false;
  if (read.blobs.size() != blobs) return refuse(reason, "fewer blobs than the header counts");
  // Both a cut-off text and extra bytes after the end line fail here.
  if (bytes.substr(lines.at) != "end\n") return refuse(reason, "no end line after the last bundle");
  map = std::move(read);
  return true;
}

std::vector<uint32_t> bundleLookup(const BundleMap& map) {
  std::vector<uint32_t> lookup(map.blobs.size());
  for (uint32_t i = 0; i < lookup.size(); ++i) lookup[i] = i;
  // Blobs with equal digests keep their map order, so a search finds the one with the lowest
  // number.
  std::stable_sort(lookup.begin(), lookup.end(),
                   [&](uint32_t a, uint32_t b) { return map.blobs[a].digest < map.blobs[b].digest; });
  return lookup;
}

int64_t bundleBlobOf(const BundleMap& map, const std::vector<uint32_t>& lookup, const std::string& sha256) {
  BlobDigest digest;
  if (!digestOf(sha256, digest)) return -1;
  // Valid only while the lookup is sorted by this same digest order; a changed map needs a new
  // one.
  const auto at = std::lower_bound(lookup.begin(), lookup.end(), digest,
                                   [&](uint32_t blob, const BlobDigest& d) { return map.blobs[blob].digest < d; });
  if (at == lookup.end() || map.blobs[*at].digest != digest) return -1;
  return *at;
}

std::vector<BundleRun> planBundleRuns(const BundleMap& map, std::vector<uint32_t> needed, uint64_t gapBridge,
                                      uint64_t runMax) {
  std::sort(needed.begin(), needed.end());  // blob numbers follow bundle and offset order
  std::vector<BundleRun> runs;
  for (const uint32_t number : needed) {
    if (number >= map.blobs.size()) continue;
    const BundleBlob& blob = map.blobs[number];
    const uint64_t end = blob.offset + blob.size;
    if (!runs.empty()) {
      BundleRun& run = runs.back();
      const uint64_t runEnd = run.start + run.length;
      // The offset test comes first, so the subtraction cannot wrap. With blobs at 0-100, 100-150
      // and 150-300, needing the first and third under a gapBridge of 50 gives one run of 300
      // bytes that lists only those two; 49 gives two runs.
      if (run.bundle == blob.bundle && blob.offset >= runEnd && blob.offset - runEnd <= gapBridge &&
          end - run.start <= runMax) {
        run.length = end - run.start;
        run.blobs.push_back(number);
        continue;
      }
    }
    // runMax limits joining only, so a single blob larger than it still gets its own run. A number
    // given twice also lands here and opens a second run.
    runs.push_back(BundleRun{blob.bundle, blob.offset, blob.size, {number}});
  }
  return runs;
}
