#include <gtest/gtest.h>

#include "formats/disk_room.h"

TEST(DiskRoom, StillToWriteAndShortfall) {
  constexpr uint64_t M = kDiskRoomMargin, G = 1ull << 30;
  const struct {
    const char* what;
    uint64_t size, onDisk, freeBytes, shortfall;
  } cases[] = {
      {"nothing on disk, room to spare", 100, 0, 100 + M + 1, 0},
      {"exactly room with the margin", 100, 0, 100 + M, 0},
      {"one byte short", 100, 0, 100 + M - 1, 1},
      {"the margin alone does not fit", 0, 0, M - 10, 10},
      {"a part file already holds most of it", 5 * G, 4 * G, G + M, 0},
      {"a temporary longer than the file counts as all of it", 100, 500, M, 0},
      {"past 4 GiB, nothing free", 6 * G, G, 0, 5 * G + M},
      {"the largest size does not wrap", UINT64_MAX, 0, 0, UINT64_MAX},
  };
  for (const auto& c : cases) {
    const uint64_t write = bytesStillToWrite(c.size, c.onDisk);
    EXPECT_EQ(roomShortfall(write, c.freeBytes), c.shortfall) << c.what;
  }
}
