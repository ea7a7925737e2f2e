// Finding the download temporaries below the game folder. Listing every folder costs more
// than comparing every file, so each run keeps Ini/KVLauncher.swept: every folder with the
// last-write time it had just before it was listed. Making, renaming or deleting anything
// in a folder moves that time, whoever does it (another build, another program, a run
// killed half-way), so a later run lists only the folders whose time moved, and those
// new below them. The record is trusted only where the file system keeps such times
// (NTFS, ReFS); anything wrong with it (gone, unreadable, damaged, left by another build)
// makes the walk whole, and one that cannot be rewritten only leaves more to list.
#pragma once
#include <string>
#include <vector>

#include "formats/swept_record.h"

struct SweepRecord {
  bool keep = false;                 // this game folder can keep one
  std::string text;                  // as read; empty when there is none to trust
  std::vector<SweptFolder> folders;  // empty: every folder is listed
};

// At the start of a run (update run's thread). ignore: a repair, which lists every folder.
SweepRecord loadSweepRecord(bool ignore);

struct TemporariesFound {
  std::vector<std::string> paths;    // relative, "/" separated, as on disk
  std::vector<SweptFolder> folders;  // the record for the next run
  bool recordable = true;            // false when the folders cannot be told apart by name
  uint64_t settling = 0;             // the newest folder time too recent to keep, 0 when none
};

// Lists the folders the record does not vouch for; any thread, while the files are compared.
TemporariesFound findDownloadTemporaries(const SweepRecord& previous);

// The record for the next run, unless it is what record holds (which it then holds). Sound
// whatever the run does next: what it changes moves the times of the folders it changes.
// Update run's thread.
void saveSweepRecord(SweepRecord& record, const TemporariesFound& found);
// At the good end of a run that changed files: the folders it changed are listed now, while
// the downloads still dwarf the cost, so that the next start lists none of them.
void refreshSweepRecord(SweepRecord& record);
