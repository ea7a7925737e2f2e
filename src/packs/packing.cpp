/*
 * Decides which manifest files can go into packs and moves content between loose files and the
 * pack store. Packing runs in two steps joined by an open handle: the source is checked first,
 * then its bytes are appended and an entry is put in the store. Content that is already packed
 * gains another name without copying, and unpacking goes the other way through a temporary file.
 * Nothing here calls saveIndex, so new entries reach KVRes.idx only when the caller saves.
 */
#include "packs/packing.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "packs/compaction.h"

namespace {

const char* const kLooseFolders[] = {"dlss/", "ini/", "log/", "data/", "screenshot/",
                                     "sound/miles/", "language/", "fsr/", "xess/"};
// Compared whole and without the dot, so a new item is written the same way and in the case the
// manifest keys use.
const char* const kLooseExtensions[] = {"exe", "dll", "ini", "opt", "bat", "cmd", "pak", "asi",
                                        "m3d", "flt", "mix", "sys", "log", "kvdl", "tmp", "idx"};
constexpr DWORD kBlock = 1048576;  // 1 MiB

}  // namespace

bool isPackable(const ManifestFile& file) {
  if (file.keepLocal || file.isLauncher) return false;
  const std::string& key = file.key;
  if (key == kWorkCopyMarker) return false;
  for (const char* folder : kLooseFolders)
    if (startsWith(key, folder)) return false;
  // Holds only at the top level: "launcher-news.html" stays loose, while "launcher-news/a.png"
  // goes on to the extension test.
  if (startsWith(key, "launcher-news") && key.find('/') == std::string::npos) return false;
  size_t dot = key.rfind('.');
  size_t slash = key.rfind('/');
  // A dot counts only after the last slash: "maps.pak/readme" has no extension and is packable,
  // "maps/a.b.ini" gives "ini" and stays loose.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string extension = key.substr(dot + 1);
    for (const char* loose : kLooseExtensions)
      if (extension == loose) return false;
  }
  return true;
}

bool isWorkCopy() {
  return GetFileAttributesW((baseDir + L"\\" + widenAscii(kWorkCopyMarker)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool hasVfsMarker(const std::wstring& exePath, bool& present, std::string& error) {
  present = false;
  error.clear();
  UniqueHandle file = openFile(exePath.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) {
    const DWORD code = GetLastError();
    // Absence needs both signs, the open error and a failed attribute query. If the path can still
    // be seen, the open error is reported instead of "no marker". The code is saved first because
    // the query can overwrite it.
    if (isMissingError(code) && GetFileAttributesW(exePath.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    error = "open: " + errorText(code);
    return false;
  }
  return streamContains(file.get(), kVfsMarker, present, error);
}

bool checkPackSource(const ManifestFile& file, uint64_t size, const std::wstring& source, HANDLE cancel,
                     UniqueHandle& checked, std::string& error, bool* digestWrong) {
  error.clear();
  if (digestWrong) *digestWrong = false;
  // Sharing only reads also blocks deletion and renaming while the handle lives, and the open
  // fails if someone already has the file open for writing.
  UniqueHandle in = openFile(source.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!in) {
    error = "open " + wideToUtf8(source) + ": " + errorText(GetLastError());
    return false;
  }
  LARGE_INTEGER actual;
  // Compared before hashing, so a wrong length costs no read. digestWrong stays false here: it
  // reports a digest mismatch, not every unusable source.
  if (!GetFileSizeEx(in.get(), &actual) || static_cast<uint64_t>(actual.QuadPart) != size) {
    error = "size differs from the manifest";
    return false;
  }
  if (!sha256Available()) {
    error = "sha256: cannot start a hash";
    return false;
  }
  std::string digest;
  if (!hashOpenFileSha256(in.get(), digest, cancel)) {
    // Saved before isSignalled, which may change the last error. A cancelled hash also comes back
    // as a failure, so the event tells the two apart.
    const DWORD failure = GetLastError();
    error = isSignalled(cancel) ? "cancelled" : "read: " + errorText(failure);
    return false;
  }
  if (digest != file.sha256) {
    error = "sha256 mismatch";
    if (digestWrong) *digestWrong = true;
    return false;
  }
  checked = std::move(in);
  return true;
}

bool packCheckedSource(PackStore& store, const std::string& path, const ManifestFile& file, uint64_t size,
                       HANDLE checked, HANDLE cancel, std::string& error) {
  error.clear();
  // appendToPack copies from the handle's current position, which hashing may have left at the end
  // of the file.
  if (!seekTo(checked, 0)) {
    error = "seek: " + errorText(GetLastError());
    return false;
  }
  // Avoids no pack and sets no minimum. A result of -1 needs no test here, since openPackForWrite
  // refuses it with an error.
  const int32_t number = store.choosePackFor(size, -1, 0);
  if (!store.openPackForWrite(number, error)) return false;
  uint64_t offset = 0;
  if (!store.appendToPack(checked, size, nullptr, cancel, offset, error)) return false;
  // Recorded only after the whole append succeeded, so no entry names bytes that are not in the
  // pack.
  store.putEntry(PackEntry{number, offset, size, file.sha256, path});
  return true;
}

bool packLooseFile(PackStore& store, const std::string& path, const ManifestFile& file, uint64_t size,
                   const std::wstring& source, HANDLE cancel, std::string& error) {
  UniqueHandle checked;
  return checkPackSource(file, size, source, cancel, checked, error) &&
         packCheckedSource(store, path, file, size, checked.get(), cancel, error);
}

bool shareExistingContent(PackStore& store, const std::string& path, const ManifestFile& file, uint64_t size) {
  for (const auto& item : store.entries) {
    const PackEntry& e = item.second;
    if (e.size == size && e.sha256 == file.sha256) {
      // Copied before putEntry changes the map that e refers into. With a match in pack 3 at
      // offset 4096, the new path gets the same pack and offset, and no bytes are added.
      PackEntry shared = e;
      shared.path = path;
      store.putEntry(shared);
      return true;
    }
  }
  return false;
}

bool unpackEntry(const PackStore& store, const PackEntry& entry, const std::wstring& target, std::string& error) {
  error.clear();
  if (!ensureParentDir(target)) {
    error = "create directory: " + errorText(GetLastError());
    return false;
  }
  const std::wstring packPath = store.packPath(entry.pack);
  UniqueHandle pack;
  if (packPath.empty()) {
    // Gives the shared failure branch below a fitting code instead of whatever an earlier call
    // left.
    SetLastError(ERROR_FILE_NOT_FOUND);
  } else {
    pack = openFile(packPath.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  }
  if (!pack) {
    error = "open pack: " + errorText(GetLastError());
    return false;
  }
  const std::wstring temp = target + kDownloadTempSuffix;
  UniqueHandle out = openFile(temp.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (!out) {
    error = "create: " + errorText(GetLastError());
    return false;
  }
  bool ok = seekTo(pack.get(), entry.offset);
  DWORD failure = ok ? 0 : GetLastError();
  // An empty entry skips the copy and still produces an empty target file.
  if (ok && entry.size > 0) {
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    ok = copyBlocks(pack.get(), out.get(), entry.size, buffer.get(), kBlock, nullptr, nullptr) == CopyStep::Done;
    if (!ok) failure = GetLastError();
  }
  // Flushed before the rename, so the target name is not given to data the disk has not taken.
  if (ok && !FlushFileBuffers(out.get())) {
    failure = GetLastError();
    ok = false;
  }
  // Both handles close before the rename or delete: the temporary file was opened with no sharing,
  // so either would fail while it is open.
  out.reset();
  pack.reset();
  if (!ok) {
    // A zero code means the copy stopped without a system error, as when the pack ends before
    // entry.size bytes; it is reported as end of file.
    error = "copy: " + errorText(failure ? failure : ERROR_HANDLE_EOF);
    DeleteFileW(temp.c_str());
    return false;
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "rename: " + errorText(GetLastError());
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

bool deleteAllPacks(PackStore& store) {
  if (store.indexUnreadable()) {
    logPrintf("KVRes: KVRes.idx could not be read; no pack is deleted");
    return false;
  }
  // A handle still open on a pack could make its deletion fail or leave it pending.
  store.closePack();
  for (size_t i = 0; i < store.packNames.size(); ++i) {
    const std::wstring path = store.packPath(static_cast<int32_t>(i));
    // A pack that cannot be deleted is logged and the loop goes on, so the final true means the
    // deletion was carried out, not that every file is gone.
    if (!path.empty() && !DeleteFileW(path.c_str()) && !isMissingError(GetLastError()))
      logPrintf("KVRes: cannot delete %s: %s", wideToUtf8(store.packNames[i]).c_str(),
                errorText(GetLastError()).c_str());
  }
  const std::wstring index = baseDir + L"\\KVRes.idx";
  if (!DeleteFileW(index.c_str()) && !isMissingError(GetLastError()))
    logPrintf("KVRes: cannot delete KVRes.idx: %s", errorText(GetLastError()).c_str());
  DeleteFileW((index + L".tmp").c_str());  // left when a save of the index was interrupted
  store.clearEntries();
  // clearEntries keeps the names, so they are dropped separately, and before deleteStrayPacks,
  // which then sees a store that names no pack.
  store.packNames.clear();
  deleteStrayPacks(store);
  return true;
}
