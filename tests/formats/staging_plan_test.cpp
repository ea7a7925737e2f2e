/*
 * Checks the planning behind a pre-download: which contents of an upcoming release must still be
 * fetched, which staged files go, and what the progress line says. Manifests with one-letter
 * digests go into planStaging together with a list of staged names and sizes, and the plan is
 * boiled down to short strings for comparison. The staged files exist here as names and sizes
 * only.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/staging_plan.h"

namespace {

// Repeating one hex digit 64 times gives a well-formed digest whose first character is enough to
// tell contents apart.
std::string digest(char c) { return std::string(64, c); }

ManifestFile file(const std::string& path, char content, uint64_t size, bool keepLocal = false) {
  ManifestFile f = makeManifestFile(digest(content), size, keepLocal ? "k" : "-", path);
  return f;
}

PatchManifest release(std::vector<ManifestFile> files) {
  PatchManifest m;
  m.files = std::move(files);
  return m;
}

// Letters come out in plan order, so the comparison also pins the order of fetching and would show
// a content listed twice.
std::string fetched(const StagingPlan& plan) {
  std::string out;
  for (const StagedContent& c : plan.toFetch) out += c.sha256[0];
  return out;
}

// Only the first digest letter and what follows its 64 characters remain, so a .kvctl.tmp of
// content 8 reads "8.kvctl.tmp". substr(64) throws on a shorter name: a plan that deleted
// readme.txt would end the test with an exception.
std::string deleted(const StagingPlan& plan) {
  std::string out;
  for (const std::string& name : plan.toDelete) out += (out.empty() ? "" : ",") + name.substr(0, 1) + name.substr(64);
  return out;
}

}  // namespace

TEST(StagingPlan, WhatIsFetchedKeptAndDeleted) {
  const PatchManifest installed = release({file("a", 'a', 10), file("b", 'b', 20), file("k", 'c', 5)});
  const PatchManifest upcoming =
      release({file("a", 'a', 10),                 // installed as it is: nothing to stage
               file("b", 'd', 30),                 // changed
               file("moved", 'b', 20),             // installed content under another path
               file("k", 'e', 7, true),            // kept by the player: never replaced
               file("copy", 'd', 30), file("n", 'f', 40)});
  struct Case {
    const char* what;
    const PatchManifest* upcoming;
    std::vector<StagedName> present;
    const char* fetch;
    const char* drop;
    uint32_t stagedCount;
    uint64_t fetchBytes;
  };
  // With nothing staged the need is d 30 + b 20 + f 40 = 90: d counts once though two paths name
  // it, and b is fetched though it is installed under another path. Content staged in parts still
  // counts in full, so having d whole leaves 20 + 40 = 60. A staged a goes because its path
  // already has that content.
  const Case cases[] = {
      {"nothing staged yet", &upcoming, {}, "dbf", "", 0, 90},
      {"one staged whole, one in parts",
       &upcoming,
       {{digest('d'), 30}, {digest('f') + ".kvpart", 40}, {digest('f') + ".kvctl", 100}},
       "bf",
       "",
       1,
       60},
      {"whole at the wrong size is fetched again", &upcoming, {{digest('d'), 29}}, "dbf", "d", 0, 90},
      {"content no longer named goes with its temporaries",
       &upcoming,
       {{digest('9'), 5}, {digest('8') + ".kvctl.tmp", 1}, {digest('a'), 10}},
       "dbf",
       "9,8.kvctl.tmp,a",
       0,
       90},
      {"the temporaries of content staged whole go", &upcoming, {{digest('f'), 40}, {digest('f') + ".kvdl", 3}},
       "db", "f.kvdl", 1, 50},
      {"other names are left alone",
       &upcoming,
       {{"readme.txt", 4}, {digest('d') + ".bak", 30}, {std::string(63, 'd'), 1}},
       "dbf",
       "",
       0,
       90},
      {"no upcoming release: everything staged goes", nullptr, {{digest('d'), 30}, {digest('f') + ".kvpart", 9}},
       "", "d,f.kvpart", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StagingPlan plan = planStaging(c.upcoming, installed, c.present);
    EXPECT_EQ(fetched(plan), c.fetch);
    EXPECT_EQ(deleted(plan), c.drop);
    EXPECT_EQ(plan.stagedCount, c.stagedCount);
    EXPECT_EQ(plan.fetchBytes, c.fetchBytes);
  }
}

TEST(StagingPlan, DigestOfNames) {
  const std::string d = digest('7');
  // A digest comes back only for 64 hex digits followed by nothing or by a known ending as a
  // whole; otherwise the result is empty.
  const std::pair<std::string, std::string> cases[] = {
      {d, d}, {d + ".kvpart", d}, {d + ".kvctl", d}, {d + ".kvctl.tmp", d}, {d + ".kvdl", d},
      {d + ".kvpartx", ""}, {d + "0", ""}, {std::string(64, 'g'), ""}, {"upcoming", ""}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stagedDigestOf(c.first), c.second) << c.first;
}

TEST(StagingPlan, ProgressLine) {
  // Percentages round down: 295000000 of 300000000 is 98.33% and shows 98%, and one missing byte
  // still shows 99%. A megabyte is 1000000 bytes. A zero total, or more done than the total, reads
  // as complete.
  struct Case {
    uint64_t done, total;
    const char* line;
  } const cases[] = {
      {0, 300000000, "Pre-downloading version 43: 0%, 300 MB left"},
      {135000000, 300000000, "Pre-downloading version 43: 45%, 165 MB left"},
      {299999999, 300000000, "Pre-downloading version 43: 99%, 0.0 MB left"},
      {295000000, 300000000, "Pre-downloading version 43: 98%, 5.0 MB left"},
      {300000000, 300000000, "Pre-downloading version 43: 100%, 0.0 MB left"},
      {7, 5, "Pre-downloading version 43: 100%, 0.0 MB left"},
      {0, 0, "Pre-downloading version 43: 100%, 0.0 MB left"},
      {0, 9000000000000ull, "Pre-downloading version 43: 0%, 9000000 MB left"},
  };
  for (const Case& c : cases) EXPECT_EQ(predownloadLine(43, c.done, c.total), c.line);
}
