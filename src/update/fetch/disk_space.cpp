/*
 * Sums what a pass still has to write, taking each entry's size with whatever earlier attempts
 * left on disk, then has roomToSpare and roomShortfall turn that sum and the free space into the
 * bytes missing. Nothing is reserved or deleted here, so the answer holds only for the moment of
 * the check. A shortfall is logged, sent to the sink and returned as false.
 */
#include "update/fetch/disk_space.h"

#include <windows.h>

#include <set>

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/disk_room.h"
#include "packs/packing.h"
#include "update/transfer/download.h"
#include "update/fetch/scheduler.h"
#include "update/report/update_sink.h"

namespace {

// Yields 0 for a file whose info cannot be read, so an absent temporary file leaves the entry's
// whole size to write.
uint64_t fileBytes(const std::wstring& path) {
  uint64_t size = 0;
  return getFileInfo(path, &size) ? size : 0;
}

// What earlier attempts left of the entry: a one-piece temporary or a part file (which is
// as long as the highest byte written, and takes that room).
uint64_t bytesOnDisk(const ManifestFile& file, bool packed) {
  const uint64_t whole = fileBytes(downloadTempPath(file, packed));
  const uint64_t parts = fileBytes(partsTempPath(file, packed));
  // The larger of the two is used, not their sum: with 3 MB in one and 5 MB in the other, 5 MB
  // count as present.
  return whole > parts ? whole : parts;
}

}  // namespace

bool roomForDownloads(const PatchManifest& manifest, const std::vector<size_t>& list, bool packsInUse,
                      IUpdateSink& sink) {
  if (list.empty()) return true;
  uint64_t toWrite = 0, largestPacked = 0;
  std::set<std::string> packedContent;  // packed content is written once, whoever shares it
  for (size_t index : list) {
    const ManifestFile& file = manifest.files[index];
    const bool packed = packsInUse && isPackable(file);
    // Two packed entries of 10 MB with one digest add 10 MB; two loose ones add 20 MB, since the
    // set is consulted for packed entries only.
    if (packed && !packedContent.insert(file.sha256).second) continue;
    if (packed && file.size > largestPacked) largestPacked = file.size;
    toWrite += bytesStillToWrite(file.size, bytesOnDisk(file, packed));
  }
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(baseDir.c_str(), &available, nullptr, nullptr)) {
    logPrintf("disk space: cannot read the free space of the game folder's disk: %s",
              errorText(GetLastError()).c_str());
    return true;
  }
  const uint64_t freeBytes = available.QuadPart;
  const uint64_t spare = roomToSpare(toWrite, largestPacked);
  const uint64_t missing = roomShortfall(toWrite, spare, freeBytes);
  if (missing == 0) return true;
  logPrintf("disk space: %llu bytes to write and %llu to spare, %llu free on the game folder's disk: "
            "%llu bytes more needed; nothing is downloaded",
            static_cast<unsigned long long>(toWrite), static_cast<unsigned long long>(spare),
            static_cast<unsigned long long>(freeBytes), static_cast<unsigned long long>(missing));
  const std::string text = wideToUtf8(formatMegabytes(missing)) + " more needed (" +
                           wideToUtf8(formatMegabytes(toWrite + spare)) + " with room to spare, " +
                           wideToUtf8(formatMegabytes(freeBytes)) + " free)";
  // Rounded up, so 1 byte missing is reported as 1 KiB and 1025 bytes as 2, never as 0. The sink
  // takes a 32-bit number, hence the cap.
  const uint64_t kib = (missing + 1023) / 1024;
  sink.failed(UpdateStatus::NoRoom, kib > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kib), 0,
              Failure{Trouble::NoRoom, text});
  return false;
}
