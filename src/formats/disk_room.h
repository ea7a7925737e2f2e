// Whether a download pass fits on the game folder's disk: the bytes it still has to write
// (what earlier attempts left in temporary files is not written again) plus room to spare,
// against the free space. Pure; any thread.
#pragma once
#include <cstdint>

// The bytes a file of size still needs when onDisk of them stand in its temporary files.
uint64_t bytesStillToWrite(uint64_t size, uint64_t onDisk);

// Room kept beyond the files themselves: 256 KiB and a sixteenth of the bytes to write, at
// most 32 MiB (the hash cache, the pack index and the log are rewritten beside their old
// copies while the pass runs), plus the largest file fetched for the packs (its temporary
// stands beside the pack it is copied into).
uint64_t roomToSpare(uint64_t toWrite, uint64_t largestPacked);

// How many bytes more than freeBytes writing toWrite with spare to spare needs; 0 when it fits.
uint64_t roomShortfall(uint64_t toWrite, uint64_t spare, uint64_t freeBytes);
