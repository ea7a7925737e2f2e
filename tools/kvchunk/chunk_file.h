// Reads one file once and, from the same bytes, computes its SHA-256, cuts its chunks with
// the launcher's own chunker and hashes them on several threads, and copies it into a
// temporary file: what the publisher needs of a client file. Linux only (the publisher's
// machine); any thread, each call on its own file.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "formats/chunk_index.h"
#include "formats/content_chunks.h"

// The threads that may compute at once, shared by every file being read: each worker
// computes on its own thread, and a file's helpers (its whole-file digest, its chunks'
// digests) take only what the workers left, so the helper never runs more computing
// threads than it was given cores however many files are read at once.
class ThreadBudget {
 public:
  explicit ThreadBudget(unsigned spare) : spare_(spare) {}
  // Up to want more threads, maybe none.
  unsigned take(unsigned want) {
    std::lock_guard<std::mutex> hold(lock_);
    const unsigned got = want < spare_ ? want : spare_;
    spare_ -= got;
    return got;
  }
  void give(unsigned count) {
    std::lock_guard<std::mutex> hold(lock_);
    spare_ += count;
  }

 private:
  std::mutex lock_;
  unsigned spare_;
};

struct ChunkJob {
  std::string path;
  int copyTo = -1;           // a file open for writing to copy the content into; -1: no copy
  uint64_t indexFrom = UINT64_MAX;  // cut and hash the chunks of a file of this size or more
  ChunkSizes sizes = kChunkSizes;
  ThreadBudget* threads = nullptr;  // more threads for a large file; none: its own thread only
  // Called with the bytes read so far after each window of a large file.
  void (*progress)(void* context, uint64_t bytesDone) = nullptr;
  void* context = nullptr;
};

struct ChunkResult {
  std::string sha256;  // 64 lower-case hex digits
  uint64_t size = 0;
  struct stat opened = {};  // the file as it was when opened
  bool indexed = false;     // chunks holds every chunk of the file
  std::vector<ChunkEntry> chunks;
};

// False with one line of error text (naming the path) when the file cannot be read, the
// copy cannot be written, or the file changed while it was read.
bool chunkFile(const ChunkJob& job, ChunkResult& result, std::string& error);

// The index file's bytes: "KVCHUNKS 1 <sha256> <size> <count> <min> <avg> <max>" LF, then
// 28 bytes an entry (offset and length little-endian, then the digest).
std::string indexBytes(const ChunkResult& result, const ChunkSizes& sizes);
// Version 2 of it, the chunks in groups (src/formats/chunk_groups.h).
std::string groupedIndexBytes(const ChunkResult& result);
