/*
 * Detects links below the game folder by comparing where a path really leads with where it should
 * lead. linkOnPath walks the parts of a path from the game folder down, asking first the
 * attributes and then the final path. handleIsAt makes the same comparison for an open handle, and
 * isLink compares a path with its own parent. A final path that cannot be found out counts as no
 * link.
 */
#include "base/links.h"

#include <windows.h>

#include <mutex>

#include "base/handles.h"
#include "base/process.h"
#include "base/wintext.h"

namespace {

// Where a path really leads, without the "\\?\" prefix, lower-cased; empty when it cannot
// be told.
std::wstring finalPathOf(HANDLE h) {
  std::wstring out(1024, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, &out[0], static_cast<DWORD>(out.size()), 0);
  // On a buffer that is too short the call returns the size it needs, so a longer path counts as
  // unknown instead of being cut.
  if (n == 0 || n >= out.size()) return std::wstring();
  out.resize(n);
  // "\\?\UNC\server\share" becomes "\\server\share": the cut at 7 keeps one backslash and the
  // other is put in front.
  if (out.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    out = L"\\" + out.substr(7);
  else if (out.compare(0, 4, L"\\\\?\\") == 0)
    out = out.substr(4);
  return lowerCopy(out);
}

std::wstring finalPath(const std::wstring& path) {
  // Access 0 is enough to ask for the path, and the backup flag is needed to open a folder. The
  // open follows links, which is what makes the final path differ.
  UniqueHandle h = openFile(path.c_str(), 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  return h ? finalPathOf(h.get()) : std::wstring();
}

// The game folder's own final path, worked out again only when the folder changes.
std::wstring gameFolderFinalPath() {
  static std::mutex lock;
  static std::wstring folder, path;
  std::lock_guard<std::mutex> hold(lock);
  if (folder != baseDir) {
    folder = baseDir;
    path = finalPath(baseDir);
  }
  return path;
}

bool isReparsePoint(DWORD attributes) {
  // INVALID_FILE_ATTRIBUTES has all bits set and would pass for a reparse point without the first
  // test.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string relativeShown(const std::wstring& relative) {
  std::string out = wideToUtf8(relative);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace

bool ProvenFolders::has(const std::wstring& relative) {
  std::lock_guard<std::mutex> hold(lock_);
  return folders_.count(relative) != 0;
}

void ProvenFolders::add(const std::wstring& relative) {
  std::lock_guard<std::mutex> hold(lock_);
  folders_.insert(relative);
}

std::string linkOnPath(const std::wstring& path, ProvenFolders* proven) {
  const std::wstring root = baseDir + L"\\";
  if (path.size() <= root.size() || lowerCopy(path.substr(0, root.size())) != lowerCopy(root)) return std::string();
  std::wstring relative = path.substr(root.size());
  for (wchar_t& c : relative)
    if (c == L'/') c = L'\\';
  const std::wstring folder = gameFolderFinalPath();
  // Each part that exists, outermost first: a reparse point says so in its attributes; a
  // link that does not leads somewhere else than its own path.
  for (size_t end = 0; end != std::wstring::npos;) {
    // For "data\hd\a.pak" the parts are "data", "data\hd" and the whole; the last search gives
    // npos, which takes everything and ends the loop.
    end = relative.find(L'\\', end + 1);
    const std::wstring part = relative.substr(0, end);
    const bool isFolderPart = end != std::wstring::npos;
    const DWORD attributes = GetFileAttributesW((root + part).c_str());
    // Nothing can exist below a missing part.
    if (attributes == INVALID_FILE_ATTRIBUTES) break;
    if (isReparsePoint(attributes)) return relativeShown(part);
    if (folder.empty()) continue;
    // A folder turned into a link since its real path was looked at shows as a reparse
    // point above.
    if (proven && isFolderPart && proven->has(lowerCopy(part))) continue;
    const std::wstring real = finalPath(root + part);  // empty: cannot tell
    if (!real.empty() && real != lowerCopy(folder + L"\\" + part)) return relativeShown(part);
    // Files and folders with an unknown real path are not remembered, so they are asked again next
    // time.
    if (proven && isFolderPart && !real.empty() && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      proven->add(lowerCopy(part));
  }
  return std::string();
}

bool handleIsAt(void* handle, const std::wstring& path) {
  const std::wstring root = baseDir + L"\\";
  const std::wstring folder = gameFolderFinalPath();
  const std::wstring real = finalPathOf(static_cast<HANDLE>(handle));
  // Only the length is compared with the root, so the caller must pass a path inside the game
  // folder.
  if (folder.empty() || real.empty() || path.size() <= root.size()) return true;
  std::wstring relative = path.substr(root.size());
  for (wchar_t& c : relative)
    if (c == L'/') c = L'\\';
  return real == lowerCopy(folder + L"\\" + relative);
}

bool isLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (isReparsePoint(attributes)) return true;
  const size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return false;
  // Measured from the parent's real path, so a link higher up does not count: with C:\g leading to
  // D:\h, C:\g\a leads to d:\h\a and is no link.
  const std::wstring parent = finalPath(path.substr(0, cut));
  const std::wstring self = finalPath(path);
  return !parent.empty() && !self.empty() && self != parent + L"\\" + lowerCopy(path.substr(cut + 1));
}

bool removeLinkItself(const std::wstring& path) {
  // The first flag opens the link instead of its target; the second lets links that are folders be
  // opened.
  UniqueHandle h = openFile(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) return false;
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;  // the handle is not the link itself
  // Marks the link for deletion; it goes when its last handle is closed.
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}
