#include "update/run/swept_folders.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/files.h"
#include "base/folder_walk.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/safe_path.h"
#include "formats/working_files.h"
#include "update/local/own_files.h"
#include "update/run/staging.h"

namespace {

const wchar_t kRecordFile[] = L"Ini/KVLauncher.swept";
// File systems set folder times from a clock of coarse ticks (a few milliseconds): a time
// this close to the walk may be shared by a change made just after the folder was listed,
// so such a folder is listed again next run.
constexpr uint64_t kSettleTicks = 1000000;  // 100 ms in FILETIME ticks

// Whether the game folder's file system moves a folder's last-write time with its entries.
bool folderTimesKept() {
  UniqueHandle folder = openFile(baseDir.c_str(), 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  wchar_t name[MAX_PATH + 1] = {};
  if (!folder || !GetVolumeInformationByHandleW(folder.get(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH))
    return false;
  return _wcsicmp(name, L"NTFS") == 0 || _wcsicmp(name, L"ReFS") == 0;
}

uint64_t nowTicks() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

std::string parentKey(const std::string& key) {
  const size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// The folder at relative (ASCII, "/"), not a link: its last-write time.
bool folderTime(const std::string& relative, uint64_t& time) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  const std::wstring path = relative.empty() ? baseDir : baseDirPathAscii(relative);
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  time = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  return true;
}

class Walk {
 public:
  explicit Walk(const std::vector<SweptFolder>& previous) : now_(nowTicks()) {
    for (const SweptFolder& folder : previous) known_.insert(asciiLower(folder.path));
  }

  // A folder the record vouches for: kept as it was.
  void keep(const std::string& path, uint64_t time) { add(path, time); }
  // A recorded folder that is gone or no longer a folder: its parent is listed next run.
  void drop(const std::string& path) {
    const auto parent = index_.find(parentKey(asciiLower(path)));
    if (parent != index_.end()) found.folders[parent->second].writeTime = 0;
  }
  bool hasParent(const std::string& path) const { return index_.count(parentKey(asciiLower(path))) != 0; }

  // Lists the folder, then the folders below it the record does not know, with all below them.
  void list(const std::string& path, uint64_t time) {
    const size_t slot = add(path, time);
    bool holdsTemporaries = false;
    std::vector<std::pair<std::string, uint64_t>> unknown;
    const bool listed = listFolder(baseDir, widenAscii(path), [&](const WalkEntry& entry) {
      std::string relative;
      for (wchar_t c : entry.relative) {
        if (c >= 128) return;  // no release names anything else
        relative += c == L'\\' ? '/' : static_cast<char>(c);
      }
      if (!entry.isFolder()) {
        if (downloadTempName(asciiLower(relative)).kind == DownloadTempName::Kind::None) return;
        found.paths.push_back(relative);
        holdsTemporaries = true;
      } else if (!entry.isReparsePoint() && isSafeRelativePath(relative) && !known_.count(asciiLower(relative)) &&
                 asciiLower(relative) != stagingKey_) {
        // The pre-download's temporaries resume across runs whatever the release names.
        unknown.emplace_back(relative, entry.lastWriteTime);  // read before it is listed
      }
    });
    // Kept or failing to go, what it holds is looked at again next run.
    if (!listed || holdsTemporaries) found.folders[slot].writeTime = 0;
    for (const auto& sub : unknown) list(sub.first, sub.second);
  }

  TemporariesFound found;

 private:
  size_t add(const std::string& path, uint64_t time) {
    if (time + kSettleTicks > now_) {
      found.settling = std::max(found.settling, time);
      time = 0;
    }
    if (!index_.emplace(asciiLower(path), found.folders.size()).second) found.recordable = false;
    found.folders.push_back({path, time});
    return found.folders.size() - 1;
  }

  const uint64_t now_;
  const std::string stagingKey_ = asciiLower(kStagingFolder);
  std::set<std::string> known_;           // lower-cased paths of the record read
  std::map<std::string, size_t> index_;   // lower-cased paths of found.folders
};

}  // namespace

SweepRecord loadSweepRecord(bool ignore) {
  SweepRecord record;
  const std::wstring path = baseDirPath(kRecordFile);
  record.keep = ownFileUsable(path) && folderTimesKept();
  if (!record.keep || ignore) return record;
  if (!readWholeFile(path, record.text, kSweptRecordLimit) || !parseSweptRecord(record.text, record.folders)) {
    record.text.clear();
    record.folders.clear();
  }
  return record;
}

TemporariesFound findDownloadTemporaries(const SweepRecord& previous) {
  Walk walk(previous.folders);
  uint64_t time = 0;
  if (previous.folders.empty()) {
    if (folderTime(std::string(), time)) walk.list(std::string(), time);
    return std::move(walk.found);
  }
  // Parents come first: a folder is looked at only while its parent is still a folder.
  for (const SweptFolder& folder : previous.folders) {
    if (!folder.path.empty() && !walk.hasParent(folder.path)) continue;
    if (!folderTime(folder.path, time))
      walk.drop(folder.path);
    else if (folder.writeTime != 0 && time == folder.writeTime)
      walk.keep(folder.path, time);
    else
      walk.list(folder.path, time);
  }
  return std::move(walk.found);
}

void saveSweepRecord(SweepRecord& record, const TemporariesFound& found) {
  if (!record.keep || !found.recordable || found.folders.empty()) return;
  const std::string text = formatSweptRecord(found.folders);
  if (text == record.text) return;
  const std::wstring path = baseDirPath(kRecordFile);
  // Not through a link; one cut short fails to parse and only makes the next walk whole.
  const bool usable = ownFileUsable(path);
  if (!usable || !ensureParentDir(path) || !writeFileFlushed(path, text)) {
    if (usable) logPrintf("cannot write Ini/KVLauncher.swept: %s", errorText(GetLastError()).c_str());
    record.keep = false;  // tried once a run
    return;
  }
  record.text = text;
  record.folders = found.folders;
}

void refreshSweepRecord(SweepRecord& record) {
  if (!record.keep) return;
  TemporariesFound found = findDownloadTemporaries(record);
  // The folders the last downloads changed a moment ago: again once their times have settled.
  const uint64_t settled = found.settling + kSettleTicks + 10000;
  const uint64_t now = nowTicks();
  if (found.settling && settled > now && settled - now <= kSettleTicks + 10000) {
    Sleep(static_cast<DWORD>((settled - now) / 10000) + 1);
    found = findDownloadTemporaries(record);
  }
  saveSweepRecord(record, found);
}
