// The outcome of an update run: its result, and what it reports besides, filled in by the
// run and its download passes. One run's thread.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "formats/manifest.h"

// The numbers are those the console mode and the window act on.
enum class RunResult : int {
  UpToDate = 0,    // the game folder matches the manifest
  NoManifest = 1,  // the manifest was not fetched or was rejected
  Failed = 2,      // a file or the self-update failed
  Cancelled = 3,
  Replaced = 4,    // the launcher replaced itself; the caller relaunches
};

// What a step of the run returns: nothing to go on, or the run's result.
using PhaseResult = std::optional<RunResult>;

// What a repair run checked and found.
struct RepairSummary {
  uint32_t filesHashed = 0;
  uint32_t filesDamaged = 0;  // wrong or unreadable
  uint32_t entriesChecked = 0;
  uint32_t entriesDamaged = 0;
  uint32_t filesToFetch = 0;  // the damaged and the missing
};

// What a repair run found, one line (the console prints it, the window logs it).
std::string repairSummaryLine(const RepairSummary& repair);

// The content choices the run applied, so that the pre-download of the next release fetches
// the forms this player's update will take.
struct ContentChoice {
  bool applied = false;       // false: the packs are not in use, every file in HD, every voice pack
  int32_t hd[3] = {1, 1, 1};  // per group: 0 the standard form, 1 HD
  int32_t voice[2] = {1, 1};  // per voice pack: 0 not installed
};

// The release a run left in the folder, and the choices that shaped it.
struct InstalledRelease {
  PatchManifest manifest;
  ContentChoice choice;
};

struct UpdateResult {
  bool skinImagesUpdated = false;
  bool screenListUpdated = false;
  std::string relaunchDigest;  // set with RunResult::Replaced: digest of the launcher just installed
  RepairSummary repair;        // a repair run's findings
  ContentChoice choice;        // as the run applied it
  // Set when the run ended up to date: the release now in the folder (the pre-download
  // leaves what it has in place alone).
  std::shared_ptr<const InstalledRelease> installed;
};
