/*
 * Runs a table of sizes through three disk-room calculations in sequence: the bytes still to write
 * feed the spare, and both then feed the shortfall against the free space. The cases fix the spare
 * at 256 KiB plus a sixteenth of what is left, capped at 32 MiB, with the largest packed size
 * added.
 */
#include <gtest/gtest.h>

#include "formats/disk_room.h"

TEST(DiskRoom, StillToWriteSpareAndShortfall) {
  constexpr uint64_t K = 1024, M = 1024 * K, G = 1024 * M;
  const struct {
    const char* what;
    uint64_t size, onDisk, largestPacked, freeBytes, spare, shortfall;
  } cases[] = {
      {"a small update keeps a quarter megabyte spare", 400 * K, 0, 0, 6 * M, 256 * K + 25 * K, 0},
      {"exactly room with the spare", 160 * M, 0, 0, 160 * M + 10 * M + 256 * K, 10 * M + 256 * K, 0},
      {"one byte short", 160 * M, 0, 0, 170 * M + 256 * K - 1, 10 * M + 256 * K, 1},
      {"the spare stops at 32 MiB", 4 * G, 0, 0, 4 * G, 32 * M, 32 * M},
      {"a packed file's temporary comes on top", 16 * M, 0, 16 * M, 20 * M, M + 256 * K + 16 * M, 13 * M + 256 * K},
      {"a part file already holds most of it", 5 * G, 4 * G, 0, G + 33 * M, 32 * M, 0},
      {"a temporary longer than the file counts as all of it", 100, 500, 0, M, 256 * K, 0},
      {"nothing to write still keeps the spare", 0, 0, 0, 256 * K - 10, 256 * K, 10},
      {"past 4 GiB, nothing free", 6 * G, G, 0, 0, 32 * M, 5 * G + 32 * M},
      {"the largest sizes do not wrap", UINT64_MAX, 0, UINT64_MAX, 0, UINT64_MAX, UINT64_MAX},
  };
  for (const auto& c : cases) {
    // More on disk than the file's size gives 0, not a wrapped difference.
    const uint64_t write = bytesStillToWrite(c.size, c.onDisk);
    const uint64_t spare = roomToSpare(write, c.largestPacked);
    EXPECT_EQ(spare, c.spare) << c.what;
    // 16 MiB to write plus 17.25 MiB spare, with 20 MiB free, is 13.25 MiB short.
    EXPECT_EQ(roomShortfall(write, spare, c.freeBytes), c.shortfall) << c.what;
  }
}
