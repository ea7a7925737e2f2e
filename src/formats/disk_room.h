// Whether a download pass fits on the game folder's disk: the bytes it still has to write
// (what earlier attempts left in temporary files is not written again) plus a margin, against
// the free space. Pure; any thread.
#pragma once
#include <cstdint>

// Room kept beyond the files themselves: the hash cache, the pack index and the log are
// rewritten beside their old copies while the pass runs.
constexpr uint64_t kDiskRoomMargin = 32ull * 1024 * 1024;

// The bytes a file of size still needs when onDisk of them stand in its temporary files.
uint64_t bytesStillToWrite(uint64_t size, uint64_t onDisk);

// How many bytes more than freeBytes writing toWrite needs, the margin included; 0 when it fits.
uint64_t roomShortfall(uint64_t toWrite, uint64_t freeBytes);
