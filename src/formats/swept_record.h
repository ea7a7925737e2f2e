// The sweep record, Ini/KVLauncher.swept: every folder of the game folder with the
// last-write time it had just before it was last listed for download temporaries. Making,
// renaming or deleting an entry in a folder changes that time, whoever does it, so a folder
// whose time is still the recorded one holds no temporary the listing did not see, and the
// next run need not list it again. Time 0 means "list it again". Pure, any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kSweptRecordLimit = 16777216;  // 16 MiB

struct SweptFolder {
  std::string path;  // relative to the game folder, "/" separated, as on disk; "" for the top
  uint64_t writeTime = 0;
};

// "KVSWEPT 1", one "<16 hex digits> /<path>" line per folder ("/" alone for the top), "end".
std::string formatSweptRecord(const std::vector<SweptFolder>& folders);
// False for anything else, including a folder path that no release could name and a
// record without the top folder: such a record is worth nothing and the walk is whole.
bool parseSweptRecord(const std::string& text, std::vector<SweptFolder>& folders);
