#include "chunk_file.h"

#include "formats/chunk_groups.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// A window is read while the one before it is hashed, copied and cut. Windows are large
// enough that the threads of each start seldom, small enough for a dozen files at once.
constexpr size_t kWindow = 16u << 20;
// Below this a window is handled on the calling thread alone.
constexpr size_t kSmallWindow = 4u << 20;
// The fewest chunks worth another thread.
constexpr size_t kChunksPerThread = 64;

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const uint8_t* bytes, size_t length) { EVP_DigestUpdate(ctx_, bytes, length); }
  void finish(uint8_t out[32]) {
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, out, &length);
    EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
  }

 private:
  EVP_MD_CTX* ctx_;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// The window's bytes: room for a chunk carried over from the window before, then the fresh
// bytes read for this window. bytes[begin] is at file offset start.
struct Window {
  std::vector<uint8_t> bytes;
  uint64_t start = 0;
  size_t begin = 0, fresh = 0, end = 0;
  bool eof = false;
  int readError = 0;
  uint64_t endOffset() const { return start + (end - begin); }
};

std::string systemText(int error) { return std::strerror(error); }

// Reads until want bytes or the end of the file; errno-style code in error.
size_t readFull(int fd, uint8_t* to, size_t want, int& error) {
  size_t got = 0;
  while (got < want) {
    const ssize_t n = read(fd, to + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

int writeFull(int fd, const uint8_t* from, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, from, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    from += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// A window of a large file on its way to the disk as soon as it is written, so the flush
// at the end waits for the last one only.
int writeWindow(int fd, const uint8_t* from, size_t length, uint64_t at) {
  const int error = writeFull(fd, from, length);
  if (!error) sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  return error;
}

void fill(int fd, Window& window, size_t room, size_t capacity) {
  window.bytes.resize(room + capacity);
  window.fresh = room;
  const size_t got = readFull(fd, window.bytes.data() + room, capacity, window.readError);
  window.end = room + got;
  window.eof = got < capacity;
}

void hashChunks(const Window& window, ChunkEntry* first, ChunkEntry* last) {
  Sha256 sha;
  uint8_t digest[32];
  for (ChunkEntry* entry = first; entry != last; ++entry) {
    sha.update(window.bytes.data() + window.begin + (entry->offset - window.start), entry->length);
    sha.finish(digest);
    std::memcpy(entry->digest.data(), digest, entry->digest.size());
  }
}

// Cuts the chunks that start in the window and end in it (all of them at the end of the
// file), from pos on, and hashes them on this thread and those the budget spares; pos moves
// past them.
void cutWindow(const Window& window, uint64_t& pos, std::vector<ChunkEntry>& chunks, const ChunkSizes& sizes,
               ThreadBudget* budget) {
  const size_t first = chunks.size();
  const uint64_t end = window.endOffset();
  while (pos < end) {
    const uint64_t available = end - pos;
    if (available < sizes.max && !window.eof) break;
    const uint8_t* at = window.bytes.data() + window.begin + (pos - window.start);
    const uint32_t length = nextChunkLength(at, static_cast<size_t>(available), sizes);
    chunks.push_back(ChunkEntry{pos, length, {}});
    pos += length;
  }
  const size_t count = chunks.size() - first;
  const size_t wanted = std::min<size_t>(count / kChunksPerThread, 256);
  const unsigned extra = budget && wanted > 1 ? budget->take(static_cast<unsigned>(wanted - 1)) : 0;
  const size_t parts = 1 + extra;
  std::vector<std::thread> helpers;
  ChunkEntry* base = chunks.data() + first;
  for (size_t part = 1; part < parts; ++part)
    helpers.emplace_back(hashChunks, std::cref(window), base + count * part / parts, base + count * (part + 1) / parts);
  hashChunks(window, base, base + count / parts);
  for (std::thread& helper : helpers) helper.join();
  if (extra) budget->give(extra);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_ino == b.st_ino && a.st_dev == b.st_dev &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::string hex(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Hashes, copies and cuts every window of the open file; false with error text.
bool readWindows(int in, int out, const ChunkJob& job, ChunkResult& result, std::string& error) {
  const bool index = result.indexed;
  const size_t room = index ? job.sizes.max : 0;
  const size_t capacity = static_cast<size_t>(
      std::clamp<uint64_t>(static_cast<uint64_t>(result.opened.st_size) + 1, 1, kWindow));
  Window windows[2];
  Window* cur = &windows[0];
  Window* next = &windows[1];
  fill(in, *cur, room, capacity);
  cur->begin = room;
  Sha256 whole;
  uint64_t pos = 0;
  for (;;) {
    if (cur->readError) {
      error = "cannot read " + job.path + ": " + systemText(cur->readError);
      return false;
    }
    const uint8_t* fresh = cur->bytes.data() + cur->fresh;
    const size_t freshLength = cur->end - cur->fresh;
    int writeError = 0;
    if (freshLength < kSmallWindow && cur->eof) {
      whole.update(fresh, freshLength);
      if (out >= 0) writeError = writeFull(out, fresh, freshLength);
      if (index) cutWindow(*cur, pos, result.chunks, job.sizes, nullptr);
    } else {
      std::thread reader;
      if (!cur->eof) reader = std::thread(fill, in, std::ref(*next), room, capacity);
      // The whole file's digest beside the cutting when a thread is spare, else after it.
      const bool beside = job.threads && job.threads->take(1) == 1;
      std::thread hasher;
      if (beside) hasher = std::thread([&] { whole.update(fresh, freshLength); });
      std::thread writer;
      if (out >= 0) writer = std::thread([&] { writeError = writeWindow(out, fresh, freshLength, result.size); });
      if (index) cutWindow(*cur, pos, result.chunks, job.sizes, job.threads);
      if (beside) {
        hasher.join();
        job.threads->give(1);
      } else {
        whole.update(fresh, freshLength);
      }
      if (writer.joinable()) writer.join();
      if (reader.joinable()) reader.join();
    }
    if (writeError) {
      error = "cannot write the copy of " + job.path + ": " + systemText(writeError);
      return false;
    }
    result.size += freshLength;
    if (cur->eof) break;
    if (job.progress) job.progress(job.context, result.size);
    // What is left after the last whole chunk opens the next window.
    const uint64_t carryStart = index ? pos : cur->endOffset();
    const size_t carry = static_cast<size_t>(cur->endOffset() - carryStart);
    std::memcpy(next->bytes.data() + room - carry, cur->bytes.data() + cur->end - carry, carry);
    next->begin = room - carry;
    next->start = carryStart;
    std::swap(cur, next);
  }
  uint8_t digest[32];
  whole.finish(digest);
  result.sha256 = hex(digest, sizeof digest);
  return true;
}

}  // namespace

bool chunkFile(const ChunkJob& job, ChunkResult& result, std::string& error) {
  Fd in;
  in.fd = open(job.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0 || fstat(in.fd, &result.opened) != 0) {
    error = "cannot open " + job.path + ": " + systemText(errno);
    return false;
  }
  if (!S_ISREG(result.opened.st_mode)) {
    error = job.path + " is not a regular file";
    return false;
  }
  result.indexed = static_cast<uint64_t>(result.opened.st_size) >= job.indexFrom;
  bool ok = readWindows(in.fd, job.copyTo, job, result, error);
  struct stat after = {};
  if (ok && (fstat(in.fd, &after) != 0 || !sameFile(result.opened, after) ||
             result.size != static_cast<uint64_t>(after.st_size))) {
    error = job.path + " changed while it was being published; try again";
    ok = false;
  }
  return ok;
}

std::string indexBytes(const ChunkResult& result, const ChunkSizes& sizes) {
  char head[200];
  std::snprintf(head, sizeof head, "KVCHUNKS 1 %s %llu %zu %u %u %u\n", result.sha256.c_str(),
                static_cast<unsigned long long>(result.size), result.chunks.size(), sizes.min, sizes.avg,
                sizes.max);
  std::string bytes = head;
  bytes.reserve(bytes.size() + result.chunks.size() * 28);
  for (const ChunkEntry& entry : result.chunks) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(entry.offset >> (8 * i));
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(entry.length >> (8 * i));
    bytes.append(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size());
  }
  return bytes;
}

std::string groupedIndexBytes(const ChunkResult& result) {
  Sha256 sha;
  return formatChunkIndex2(result.sha256, result.size, result.chunks, [&](std::string_view list) {
    uint8_t digest[32];
    sha.update(reinterpret_cast<const uint8_t*>(list.data()), list.size());
    sha.finish(digest);
    ChunkDigest first;
    std::memcpy(first.data(), digest, first.size());
    return first;
  });
}
