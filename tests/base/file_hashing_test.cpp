/*
 * Runs hashFilesInOrder on real files in a temporary folder, with several threads in a HashPool,
 * and compares each result with sha256Hex over the bytes that were written. One test mixes good,
 * missing and wrongly sized files and follows results and progress to the end; the other starts
 * with the cancel event already set. openSha256Provider is called first in both.
 */
#include "base/file_hashing.h"

#include <gtest/gtest.h>

#include "base/handles.h"
#include "base/sha256.h"
#include "support/test_support.h"

namespace {

// i * 31 alone repeats every 256 bytes; i / 7919 shifts the pattern as it goes on, so blocks read
// twice or in the wrong order would change the digest.
std::string pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + seed + i / 7919);
  return bytes;
}

}  // namespace

// Files of every kind hashed on four threads: results in list order, each digest right,
// progress rising to exactly the expected bytes even where the files disagree with them.
TEST(FileHashing, ResultsInOrderAndProgressToTheEnd) {
  openSha256Provider();
  TempDir dir;
  struct Case {
    const wchar_t* name;
    size_t size;          // written; SIZE_MAX: no file
    uint64_t expected;    // what the caller expects
  } cases[] = {{L"empty", 0, 0},          {L"small", 1000, 1000},       {L"large", 1048576 + 5, 1048576 + 5},  // more than one read
               {L"missing", SIZE_MAX, 500}, {L"longer", 200000, 1000}, {L"shorter", 10, 100000}};
  std::vector<FileToHash> files;
  std::vector<std::string> contents;
  for (int round = 0; round < 10; ++round)  // enough files that the threads overtake each other
    for (const Case& c : cases) {
      FileToHash file;
      file.path = dir.file(std::wstring(c.name) + std::to_wstring(round));
      file.expectedSize = c.expected;
      // A missing file gets an empty entry too, so that contents[i] goes on matching files[i].
      contents.push_back(c.size == SIZE_MAX ? std::string() : pattern(c.size, round));
      if (c.size != SIZE_MAX) {
        ASSERT_TRUE(writeBytes(file.path, contents.back()));
      }
      files.push_back(file);
    }
  // One round expects 0 + 1000 + 1048581 + 500 + 1000 + 100000 = 1151081 bytes, ten rounds
  // 11510810. Progress must end there, whatever the files really hold.
  uint64_t expectedTotal = 0;
  for (const FileToHash& f : files) expectedTotal += f.expectedSize;

  HashPool pool(4);
  std::vector<uint64_t> progress;
  size_t next = 0;
  ASSERT_TRUE(hashFilesInOrder(
      pool, files, nullptr, [&](uint64_t bytes) { progress.push_back(bytes); },
      [&](size_t i, const FileHash& hash) {
        EXPECT_EQ(i, next++);
        // There are six cases to a round, so index 9 is case 3 of the second round, the missing
        // file.
        const Case& c = cases[i % 6];
        if (c.size == SIZE_MAX) {
          EXPECT_FALSE(hash.hashed);
          EXPECT_EQ(hash.readError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
          return;
        }
        EXPECT_TRUE(hash.hashed) << i;
        EXPECT_EQ(hash.digest, sha256Hex(contents[i].data(), contents[i].size())) << i;
        EXPECT_TRUE(hash.unchanged);
        EXPECT_EQ(hash.size, c.size);
        EXPECT_GT(hash.lastWriteTime, 0u);
      }));
  EXPECT_EQ(next, files.size());
  ASSERT_FALSE(progress.empty());
  // Strictly rising: a report that repeats the previous value, as an empty file might cause, would
  // fail here.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  EXPECT_EQ(progress.back(), expectedTotal);
}

TEST(FileHashing, CancelledHandsBackNothingMore) {
  openSha256Provider();
  TempDir dir;
  std::vector<FileToHash> files(50);
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].path = dir.file(L"f" + std::to_wstring(i));
    files[i].expectedSize = 100;
    ASSERT_TRUE(writeBytes(files[i].path, pattern(100, static_cast<int>(i))));
  }
  // A manual-reset event created as set: it stays set however many threads look at it, whereas an
  // auto-reset one would be used up by the first wait.
  UniqueHandle cancel(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HashPool pool(3);
  size_t results = 0;
  EXPECT_FALSE(hashFilesInOrder(pool, files, cancel.get(), nullptr, [&](size_t, const FileHash&) { ++results; }));
  EXPECT_EQ(results, 0u);
}
