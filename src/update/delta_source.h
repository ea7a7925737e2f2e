// Older content of a file that must be fetched again: the chunk index of the new content
// from the server, and the chunks the older content already holds copied into the new
// file, so only the rest crosses the network. Any worker thread; each call owns its files.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/chunk_index.h"
#include "formats/manifest.h"

struct LauncherSettings;

// The publisher indexes files of 1 MiB and more; smaller ones are fetched whole.
constexpr uint64_t kDeltaThreshold = 1048576;
// Spans of one file in parts at most: its control file stays small.
constexpr size_t kDeltaMaxSpans = 1024;

// Older content of a path: a byte span of a local file (a loose file, a pack, an earlier
// run's one-piece download).
struct OldContent {
  std::wstring path;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// GET "/chunks/<digest>" from the server the blobs come from. False with the reason the
// whole file is fetched instead: not on the server, malformed, too large, or the transfer.
bool fetchChunkIndex(const LauncherSettings& settings, bool useDownloadServer, const ManifestFile& entry,
                     HANDLE cancel, ChunkIndex& index, std::string& reason);

// Cuts each older content into chunks as the publisher does, hashes each, and writes the
// bytes of every chunk the index has (those very bytes, so each is checked before use) to
// each of its places in target; filled marks them. Content that cannot be read is passed
// over with a log line; false with error when target cannot be written or on cancel.
bool copyKnownChunks(const ChunkIndex& index, const std::vector<OldContent>& sources, HANDLE target, HANDLE cancel,
                     std::vector<bool>& filled, std::string& error);
