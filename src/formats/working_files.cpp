#include "formats/working_files.h"

#include "base/text.h"

namespace {

// Top-level and Ini/ and Log/ names, lower-case.
const char* const kNames[] = {
    "kvres.idx",           "kvres.idx.tmp",      // the pack index and its temporary file
    "ini/kvlauncher.cache", "ini/kvlauncher.cache.tmp",  // the hash cache
    "ini/kvlauncher.release", "ini/kvlauncher.release.tmp",  // the highest release accepted here
    "log/kvlauncher.log",  "log/kvlauncher.log.1",
};
// One-piece downloads, parts and their control files, wherever they are.
const char* const kSuffixes[] = {".kvdl", ".kvpart", ".kvctl"};

}  // namespace

bool isLauncherWorkingFile(const std::string& key, const std::string& ownExeKey) {
  for (const char* name : kNames)
    if (key == name) return true;
  for (const char* suffix : kSuffixes)
    if (endsWith(key, suffix)) return true;
  // The packs: every top-level KVRes*.pak is taken for one (a stray one is deleted).
  if (key.find('/') == std::string::npos && startsWith(key, "kvres") && endsWith(key, ".pak")) return true;
  return !ownExeKey.empty() && (key == ownExeKey + ".new" || key == ownExeKey + ".old");
}
