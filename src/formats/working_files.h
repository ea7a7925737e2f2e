// The files the launcher keeps in the game folder for itself. A release file with one of
// these names would be overwritten, deleted or taken for the launcher's own state, so a
// manifest that lists one is refused. Pure, any thread.
#pragma once
#include <string>

// key: a manifest path lower-cased. ownExeKey: the running launcher's file name,
// lower-cased (its ".new" and ".old" are working files).
bool isLauncherWorkingFile(const std::string& key, const std::string& ownExeKey);

// A temporary file of a download, told by its key: beside a loose file "<file>.kvdl" (in
// one piece), "<file>.kvpart" and "<file>.kvctl" (in parts, and their control file, written through
// "<file>.kvctl.tmp"); at
// the top for the packs "kvres_<16 digest digits>.kvdl", "...p.kvdl" and "...p.kvctl".
struct DownloadTempName {
  // ControlScratch: a control file's temporary, left only by a run killed while writing it.
  enum class Kind { None, Whole, Parts, Control, ControlScratch };
  Kind kind = Kind::None;
  bool packed = false;
  std::string owner;  // the loose file's key, or the 16 digest digits of packed content
};
DownloadTempName downloadTempName(const std::string& key);
