#include "formats/working_files.h"

#include "base/text.h"

namespace {

// Top-level and Ini/ and Log/ names, lower-case.
const char* const kNames[] = {
    "kvres.idx",           "kvres.idx.tmp",      // the pack index and its temporary file
    "ini/kvlauncher.cache", "ini/kvlauncher.cache.tmp",  // the hash cache
    "ini/kvlauncher.release", "ini/kvlauncher.release.tmp",  // the highest release accepted here
    "ini/kvlauncher.swept",  // the folders the last walk for download temporaries listed
    "log/kvlauncher.log",  "log/kvlauncher.log.1",
};
// One-piece downloads, parts and their control files, wherever they are.
const char* const kSuffixes[] = {".kvdl", ".kvpart", ".kvctl", ".kvctl.tmp"};

}  // namespace

bool isLauncherWorkingFile(const std::string& key, const std::string& ownExeKey) {
  for (const char* name : kNames)
    if (key == name) return true;
  for (const char* suffix : kSuffixes)
    if (endsWith(key, suffix)) return true;
  // The pre-download's staging folder, and a file that would stand in its place.
  if (key == "ini/kvstage" || startsWith(key, "ini/kvstage/")) return true;
  // The packs: every top-level KVRes*.pak is taken for one (a stray one is deleted).
  if (key.find('/') == std::string::npos && startsWith(key, "kvres") && endsWith(key, ".pak")) return true;
  // ownExeKey + ".new" or ".old", compared without building either.
  return !ownExeKey.empty() && key.size() == ownExeKey.size() + 4 && key.compare(0, ownExeKey.size(), ownExeKey) == 0 &&
         (endsWith(key, ".new") || endsWith(key, ".old"));
}

DownloadTempName downloadTempName(const std::string& key) {
  using Kind = DownloadTempName::Kind;
  static const struct {
    const char* suffix;
    Kind kind;
  } kLoose[] = {{".kvdl", Kind::Whole},
                {".kvpart", Kind::Parts},
                {".kvctl", Kind::Control},
                {".kvctl.tmp", Kind::ControlScratch}};
  static const struct {
    const char* tail;
    Kind kind;
  } kPacked[] = {{"p.kvdl", Kind::Parts},
                 {"p.kvctl", Kind::Control},
                 {"p.kvctl.tmp", Kind::ControlScratch},
                 {".kvdl", Kind::Whole}};
  DownloadTempName name;
  if (startsWith(key, "kvres_") && key.find('/') == std::string::npos) {
    const std::string digits = key.substr(6, 16);
    bool hex = digits.size() == 16;
    for (char c : digits) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    for (const auto& form : kPacked)
      if (hex && key.substr(22) == form.tail) {
        name.kind = form.kind;
        name.packed = true;
        name.owner = digits;
        return name;
      }
  }
  for (const auto& form : kLoose)
    if (endsWith(key, form.suffix) && key.size() > std::string(form.suffix).size() &&
        key[key.size() - std::string(form.suffix).size() - 1] != '/') {
      name.kind = form.kind;
      name.owner = key.substr(0, key.size() - std::string(form.suffix).size());
      return name;
    }
  return name;
}
