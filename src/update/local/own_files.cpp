#include "update/local/own_files.h"

#include <mutex>
#include <set>

#include "base/links.h"
#include "base/log.h"

namespace {

// Ini found to be its own folder once is only asked for its attributes again (a folder
// turned into a link shows as a reparse point): a run asks about these files a few times.
ProvenFolders proven;
std::mutex reportedLock;
std::set<std::string> reported;  // links refused in this run, each logged once

}  // namespace

void startOwnFilesRun() {
  std::lock_guard<std::mutex> hold(reportedLock);
  reported.clear();
}

bool ownFileUsable(const std::wstring& path) {
  const std::string link = linkOnPath(path, &proven);
  if (link.empty()) return true;
  std::lock_guard<std::mutex> hold(reportedLock);
  if (reported.insert(link).second)
    logPrintf("%s is a link, left alone: the launcher reads and writes no hash cache, release record or sweep "
              "record through it (every file is hashed)",
              link.c_str());
  return false;
}
