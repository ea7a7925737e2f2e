/*
 * Checks how a download pass is planned, using small manifests built in memory. Chosen entries are
 * grouped into jobs, a job's size, flag and sharing decide how many parts it gets, and a part
 * count is laid out as byte ranges. Further tables cover when splitting pays, reading a content
 * range, holding companions back and finding retired files that block a folder. Entries travel as
 * indices into the manifest's file list, so the expected numbers depend on the order in which each
 * manifest is filled.
 */
#include <gtest/gtest.h>

#include "formats/download_plan.h"

namespace {
// Each pair is a digest and a size. Keys come from a counter (f0, f1 and so on), so entries
// sharing a digest are still different files.
PatchManifest manifestOf(std::vector<std::pair<std::string, uint64_t>> files, bool keep = false) {
  PatchManifest m;
  m.version = 1;
  int n = 0;
  for (auto& f : files) {
    m.files.push_back(makeManifestFile(f.first, f.second, keep ? "k" : "-", "f" + std::to_string(n++)));
  }
  return m;
}
}  // namespace

TEST(DownloadPlan, JobsLargestFirstGroupedByDigest) {
  // Indices 1 and 3 share digest b and 0 and 5 share a, so six entries make four jobs; c and d tie
  // at 20 bytes.
  PatchManifest m = manifestOf({{"a", 10}, {"b", 30}, {"c", 20}, {"b", 30}, {"d", 20}, {"a", 10}});
  std::vector<DownloadJob> jobs = buildDownloadJobs(m, {0, 1, 2, 3, 4, 5});
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].entries, (std::vector<size_t>{1, 3}));
  EXPECT_EQ(jobs[1].entries, (std::vector<size_t>{2}));  // equal sizes keep list order
  EXPECT_EQ(jobs[2].entries, (std::vector<size_t>{4}));
  EXPECT_EQ(jobs[3].entries, (std::vector<size_t>{0, 5}));
  EXPECT_TRUE(buildDownloadJobs(m, {}).empty());
}

TEST(DownloadPlan, PartsAndRanges) {
  const uint64_t MiB = 1048576;
  struct Case { uint64_t size; int segments; bool keep; uint32_t parts; };
  const Case cases[] = {
      {4194303, 8, false, 0}, {4194304, 8, false, 4}, {4194304, 1, false, 0},
      {100 * MiB, 8, false, 8}, {100 * MiB, 24, false, 24}, {5 * MiB + 7, 24, false, 5},
      {100 * MiB, 8, true, 0}, {6ull << 30, 8, false, 8},
  };
  // From 4 MiB up, the count is the file's whole mebibytes, limited by the segments: 5 MiB + 7 on
  // 24 segments gives 5. A single segment or a "k" entry gives 0.
  for (const Case& c : cases) {
    PatchManifest m = manifestOf({{"x", c.size}}, c.keep);
    EXPECT_EQ(partsFor(m, buildDownloadJobs(m, {0})[0], c.segments), c.parts) << c.size;
  }
  // A job serving two entries gets no parts, even at a size that would otherwise give 8.
  PatchManifest shared = manifestOf({{"x", 100 * MiB}, {"x", 100 * MiB}});
  EXPECT_EQ(partsFor(shared, buildDownloadJobs(shared, {0, 1})[0], 8), 0u);

  std::vector<ByteRange> r = rangeLayout(4194304, 4);
  ASSERT_EQ(r.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(r[k].start, k * MiB);
    EXPECT_EQ(r[k].length, MiB);
  }
  r = rangeLayout(100 * MiB, 8);
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0].length, 100 * MiB / 8);
  r = rangeLayout(10, 3);  // 4 + 4 + 2
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].start, 8u);
  EXPECT_EQ(r[2].length, 2u);
  // The odd byte makes the division uneven, so the sum proves that rounding neither loses nor
  // repeats a byte.
  r = rangeLayout((6ull << 30) + 1, 8);  // offsets past 4 GiB
  uint64_t total = 0;
  for (const ByteRange& b : r) total += b.length;
  EXPECT_EQ(total, (6ull << 30) + 1);
  EXPECT_GT(r.back().start, 1ull << 32);
}

// A file goes in parts only while it would otherwise come after everything else left.
TEST(DownloadPlan, WhenPartsPayAndTheSmallEnd) {
  const uint64_t MiB = 1048576;
  const struct {
    uint64_t size, left;
    uint32_t workers;
    bool pays;
  } cases[] = {
      {200 * MiB, 489 * MiB, 24, true},    // the large file of a release: the tail otherwise
      {10 * MiB, 280 * MiB, 24, false},    // one of many: the others keep the link full
      {10 * MiB, 200 * MiB, 24, true},     // towards the end of the pass
      {6 * MiB, 6 * MiB, 6, true},         // alone in its pass
      {6 * MiB, 36 * MiB, 6, false},       // exactly its share
      {6 * MiB + 1, 36 * MiB, 6, true},
      {UINT64_MAX, UINT64_MAX, 24, true},  // no overflow
      {5, 0, 0, true},
  };
  // Parts pay when the size is strictly above left / workers: 280 MiB over 24 is about 11.7 MiB,
  // so 10 MiB stays whole, but 200 MiB over 24 is about 8.3 MiB, so it splits. Zero workers must
  // still give an answer.
  for (const auto& c : cases)
    EXPECT_EQ(partsPay(c.size, c.left, c.workers), c.pays) << c.size << " of " << c.left << " on " << c.workers;
  // With more jobs than workers, a third of the workers, rounded down, take the small end: 24
  // gives 8, 3 gives 1 and 2 gives 0.
  EXPECT_EQ(smallEndWorkers(2021, 24), 8u);
  EXPECT_EQ(smallEndWorkers(24, 24), 0u);  // every job has a worker anyway
  EXPECT_EQ(smallEndWorkers(5, 2), 0u);
  EXPECT_EQ(smallEndWorkers(100, 3), 1u);
}

TEST(DownloadPlan, ContentRange) {
  struct Case { const char* text; bool ok; uint64_t first, last, size; };
  const Case cases[] = {
      {"bytes 0-9/10", true, 0, 9, 10},
      {"bytes 5000000000-5000000099/6000000000", true, 5000000000ull, 5000000099ull, 6000000000ull},
      {"bytes 0-9/*", false, 0, 0, 0},    {"bytes 0-10/10", false, 0, 0, 0},
      {"bytes 9-0/10", false, 0, 0, 0},   {"bytes  0-9/10", false, 0, 0, 0},
      {"items 0-9/10", false, 0, 0, 0},   {"bytes 0-9/10 ", false, 0, 0, 0},
      {"bytes -9/10", false, 0, 0, 0},    {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint64_t f = 1, l = 1, s = 1;
    // The last position is inclusive, so 0-9/10 is a whole ten-byte file and 0-10/10 is refused.
    // Outputs are compared only on success.
    EXPECT_EQ(parseContentRange(c.text, f, l, s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(f, c.first);
      EXPECT_EQ(l, c.last);
      EXPECT_EQ(s, c.size);
    }
  }
}

TEST(DownloadPlan, CompanionsWaitForTheirStandardFile) {
  // companionOf: 5 goes with 1, 6 with 2, 7 with 9 (9 is not being fetched).
  const std::map<size_t, size_t> companions = {{5, 1}, {6, 2}, {7, 9}};
  struct Case {
    std::vector<size_t> list, first, deferred;
  };
  const Case cases[] = {
      {{1, 5, 2, 6, 7}, {1, 2, 7}, {5, 6}},
      {{5, 1}, {1}, {5}},           // order of the list does not matter
      {{5, 6, 7}, {5, 6, 7}, {}},   // their standard files are current: fetched now
      {{3, 4}, {3, 4}, {}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    // The call rewrites the list in place, so each case works on a copy.
    std::vector<size_t> list = c.list, deferred;
    deferCompanions(list, companions, deferred);
    EXPECT_EQ(list, c.first);
    EXPECT_EQ(deferred, c.deferred);
  }
  std::vector<size_t> list = {5, 1}, deferred;
  deferCompanions(list, {}, deferred);
  EXPECT_EQ(list, (std::vector<size_t>{5, 1}));
  EXPECT_TRUE(deferred.empty());
}

TEST(DownloadPlan, AbsentEntriesAndRetiredFilesInTheWay) {
  // The survivors keep their list order, and 9, which is not in the list, is ignored.
  EXPECT_EQ(withoutEntries({4, 1, 7, 2}, {7, 9, 4}), (std::vector<size_t>{1, 2}));
  EXPECT_EQ(withoutEntries({4, 1}, {}), (std::vector<size_t>{4, 1}));
  EXPECT_TRUE(withoutEntries({}, {1}).empty());

  PatchManifest m;
  for (const char* key : {"data/a.bin", "data/sub/b.bin", "database.bin", "x/y/z.bin"}) {
    m.files.push_back(makeManifestFile("", 3, "-", key));
  }
  struct Case {
    std::set<std::string> retired;
    std::vector<size_t> list;
    std::set<std::string> inTheWay;
  };
  const Case cases[] = {
      {{"data", "x/y", "x"}, {0, 1, 2, 3}, {"data", "x/y", "x"}},
      {{"data"}, {2}, {}},                    // "database.bin" is no file below "data"
      {{"data/sub"}, {0}, {}},                // only what is being fetched counts
      {{"data/sub"}, {1}, {"data/sub"}},
      {{"data/a.bin"}, {0}, {}},              // the same path is no folder
      {{}, {0, 1}, {}},
  };
  // A retired path counts when a listed key begins with it plus a slash, because a file there
  // would occupy the folder's name. Fetching x/y/z.bin therefore reports both x and x/y.
  for (const Case& c : cases) EXPECT_EQ(retiredFilesInTheWay(c.retired, m, c.list), c.inTheWay);
  // A repeated index is counted again: three entries of 3 bytes make 9.
  EXPECT_EQ(listBytes(m, {0, 1, 1}), 9u);
  EXPECT_EQ(listBytes(m, {}), 0u);
}
