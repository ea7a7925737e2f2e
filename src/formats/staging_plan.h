// What the pre-download of an upcoming release fetches into its staging folder, what it
// already holds there and what goes: the staging folder holds content by digest
// ("<sha256>", with the download temporaries beside it while it comes). Pure: no file or
// network access, any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/manifest.h"

// A file found in the staging folder: its name, lower-cased, and its size.
struct StagedName {
  std::string name;
  uint64_t size = 0;
};

struct StagedContent {
  std::string sha256;
  uint64_t size = 0;
};

struct StagingPlan {
  std::vector<StagedContent> toFetch;  // distinct contents not staged yet, in the manifest's order
  uint64_t fetchBytes = 0;
  uint64_t stagedBytes = 0;          // of the contents already staged whole
  uint32_t stagedCount = 0;
  std::vector<std::string> toDelete;  // names of the folder no content of the upcoming release needs
};

// upcoming: the upcoming release (null when the server has none: everything staged goes);
// installed: the release just installed in full, whose content at the same path needs no
// pre-download. Names the folder holds that are not content or its temporaries are left
// alone.
StagingPlan planStaging(const PatchManifest* upcoming, const PatchManifest& installed,
                        const std::vector<StagedName>& present);

// "Pre-downloading version 43: 45%, 120 MB left" (decimal megabytes, one decimal below 10).
std::string predownloadLine(int64_t version, uint64_t done, uint64_t total);
// The share done (0-100, 100 with nothing to do) and the bytes left as "120 MB" or "5.0 MB".
uint32_t predownloadPercent(uint64_t done, uint64_t total);
std::string megabytesLeft(uint64_t done, uint64_t total);

// The content digest a staging folder name belongs to ("<sha256>" or it with a download
// temporary's ending), or empty for any other name.
std::string stagedDigestOf(const std::string& lowerName);
