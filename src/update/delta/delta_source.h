// Older content of a file that must be fetched again: the chunk index of the new content
// from the server, and the chunks the older content already holds copied into the new
// file, so only the rest crosses the network. Any worker thread; each call owns its files.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/chunk_index.h"
#include "formats/delta_plan.h"
#include "formats/manifest.h"
#include "update/transfer/retry.h"
#include "update/transfer/transfer_result.h"

struct LauncherSettings;
class MirrorSet;
class Sha256Hasher;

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

// The memory every chunk index in use may take together, the workers of a pass and the
// self-update alike: sixteen large files set up at once must not take a 32-bit process
// near its end.
constexpr uint64_t kChunkIndexBudget = 80ull << 20;

// A share of that memory, held while one file's index is fetched and used. Taken before
// anything is fetched or allocated; while others hold too much it waits (ending on cancel).
class ChunkIndexMemory {
 public:
  ChunkIndexMemory() = default;
  ~ChunkIndexMemory();
  ChunkIndexMemory(const ChunkIndexMemory&) = delete;
  ChunkIndexMemory& operator=(const ChunkIndexMemory&) = delete;
  // False with the reason when bytes are more than the whole budget or on cancel.
  bool take(uint64_t bytes, HANDLE cancel, std::string& reason);
  void release();

 private:
  uint64_t held_ = 0;
};

// The index's time allowed: a floor for the round trips, and then what the file itself
// would take at the rate a link is assumed to give (or the transfer limit, when lower).
// An index is a few thousandths of its file: one slower than that is not worth waiting for.
constexpr uint64_t kChunkIndexFloorMs = 10000;
constexpr uint64_t kAssumedBytesPerSecond = 1048576;
uint64_t chunkIndexTimeMs(uint64_t fileSize, uint32_t maxKBps);

// GET "/chunks/<digest>" from the server the blobs come from, within memory (its share
// of the budget taken) and chunkIndexTimeMs; busy answers are waited out as for blobs.
// With mirrors, each mirror in use is asked first (once, all within one chunkIndexTimeMs;
// one without a usable index is passed over), the patch server last. False with the
// reason the whole file is fetched instead: not on the server, malformed, too large, too
// slow, or the transfer.
bool fetchChunkIndex(const LauncherSettings& settings, bool useDownloadServer, const ManifestFile& entry,
                     HANDLE cancel, ChunkIndexMemory& memory, ChunkIndex& index, std::string& reason,
                     MirrorSet* mirrors = nullptr);

// The first 16 bytes of the SHA-256 of bytes; false when the system cannot hash.
bool digestPrefix(Sha256Hasher& hasher, const uint8_t* bytes, size_t length, ChunkDigest& digest);

// Cuts one older content into chunks as the publisher does and hands each to seen: its
// offset in the content's file, its bytes, length and digest; seen's false ends the scan
// with error. Content that cannot be read is passed over with a log line (what was seen
// of it counts); false with error on cancel or when a chunk cannot be hashed.
using ChunkSeen = std::function<bool(uint64_t offset, const uint8_t* bytes, uint32_t length, const ChunkDigest& digest,
                                     std::string& error)>;
bool scanChunks(const OldContent& source, HANDLE cancel, const ChunkSeen& seen, std::string& error);

// Where a file's chunk indexes come from: the server its blobs come from.
LauncherSettings chunkIndexServer(const LauncherSettings& settings, bool useDownloadServer, HANDLE cancel);
// One answer to an index's request as the retry driver reads it: busy answers are waited
// out, anything else ends the attempts (the whole file is fetched instead).
Verdict indexVerdict(const TransferResult& fetched);

// Cuts each older content into chunks as the publisher does, hashes each, and writes the
// bytes of every chunk the index has (those very bytes, so each is checked before use) to
// each of its places in target; filled marks them. Content that cannot be read is passed
// over with a log line; false with error when target cannot be written or on cancel.
bool copyKnownChunks(const ChunkIndex& index, const std::vector<OldContent>& sources, HANDLE target, HANDLE cancel,
                     std::vector<bool>& filled, std::string& error);

// As copyKnownChunks, leaving the chunks filled marks (one a chunk) as they are.
bool copyMoreChunks(const ChunkIndex& index, const std::vector<OldContent>& sources, HANDLE target, HANDLE cancel,
                    std::vector<bool>& filled, std::string& error);

// The one delta set-up of a pass and of the self-update: the index fetched (version 2,
// "chunks2/<digest>", where the server has it; else version 1), target opened
// (openTarget: a handle the caller owns, or null with its own line), the chunks the older
// contents hold copied into it and flushed, and the spans left laid out. False when no
// delta is worth it or it cannot be set up, with the line "<path>: fetching the whole file
// (...)" logged (none on cancel); target may then hold chunks.
bool planDelta(const LauncherSettings& settings, bool useDownloadServer, const ManifestFile& entry,
               const std::vector<OldContent>& sources, const std::function<HANDLE()>& openTarget, HANDLE cancel,
               DeltaLayout& layout, MirrorSet* mirrors = nullptr);
