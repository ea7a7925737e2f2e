/*
 * Compares what a pass must write, plus spare room, with the free space; sums stop at UINT64_MAX,
 * so huge sizes cannot wrap into a small need.
 */
#include "formats/disk_room.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

uint64_t saturatedSum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

uint64_t bytesStillToWrite(uint64_t size, uint64_t onDisk) { return onDisk >= size ? 0 : size - onDisk; }

uint64_t roomToSpare(uint64_t toWrite, uint64_t largestPacked) {
  // 100 MiB to write keep 6.5 MiB; the cap is reached at 508 MiB.
  const uint64_t files = kMiB / 4 + toWrite / 16;
  return saturatedSum(files < 32 * kMiB ? files : 32 * kMiB, largestPacked);
}

uint64_t roomShortfall(uint64_t toWrite, uint64_t spare, uint64_t freeBytes) {
  const uint64_t need = saturatedSum(toWrite, spare);
  return need > freeBytes ? need - freeBytes : 0;
}
