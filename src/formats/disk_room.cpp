#include "formats/disk_room.h"

uint64_t bytesStillToWrite(uint64_t size, uint64_t onDisk) { return onDisk >= size ? 0 : size - onDisk; }

uint64_t roomShortfall(uint64_t toWrite, uint64_t freeBytes) {
  const uint64_t need = toWrite > UINT64_MAX - kDiskRoomMargin ? UINT64_MAX : toWrite + kDiskRoomMargin;
  return need > freeBytes ? need - freeBytes : 0;
}
