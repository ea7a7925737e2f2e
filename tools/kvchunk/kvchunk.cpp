// The publisher's native helper: reads client files on every core and gives back, for each,
// its SHA-256, its copy into the release folder and its chunk index, cut by the launcher's
// own chunker (src/formats/content_chunks.cpp).
//
//   kvchunk index [--sizes MIN,AVG,MAX | --grouped] FILE
//       writes FILE's chunk index (the bytes of chunks/<sha256>) to standard output, or
//       with --grouped its version 2 (the bytes of chunks2/<sha256>)
//   kvchunk publish --temp-dir DIR [--index-min BYTES] [--jobs N]
//       reads jobs from standard input, one a line: "<id> <flags> <path>", flags one word of
//       'c' (copy the file into a new temporary file in DIR), 'k' (drop that copy again
//       when DIR already holds <sha256> of that size) and 'i' (write the chunk index into a
//       temporary file in DIR when the file has at least BYTES, and its version 2 in another),
//       or '-'. Answers a line
//       each, in the order they finish:
//         "<id> progress <bytes read>"   now and then while a large file is read
//         "<id> done <sha256> <size> <dev> <ino> <mtime_ns> <ctime_ns> <copy|-> <index|-> <index2|->"
//       (the temporary files by their names inside DIR, which may hold spaces itself)
//         "<id> error <text>"
//       after the first error no job is started. The temporary files are flushed to the
//       disk together once every job is done (one flush a file as it is written costs a
//       journal commit each); the exit code is 0 only when every job is done and every
//       file flushed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chunk_file.h"

namespace {

struct Options {
  std::string tempDir;
  uint64_t indexMin = 1 << 20;
  unsigned jobs = 0;
  ChunkSizes sizes = kChunkSizes;
  bool grouped = false;
};

struct Job {
  std::string id, flags, path;
};

std::mutex outputLock;
std::atomic<bool> failed{false};
std::atomic<uint64_t> temporaryCount{0};

// The temporary files written and not yet flushed, with their jobs' ids.
struct Written {
  std::string id, path;
};
std::mutex writtenLock;
std::vector<Written> written;

void flushLater(const std::string& id, const std::string& path) {
  std::lock_guard<std::mutex> hold(writtenLock);
  written.push_back(Written{id, path});
}

void say(const std::string& line) {
  std::lock_guard<std::mutex> hold(outputLock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Named like the publisher's own temporary files, which pruning clears away when a killed
// run leaves them.
std::string temporaryName(const Options& options, const char* what) {
  static const std::string pid = std::to_string(getpid());
  return options.tempDir + "/." + what + ".tmp-" + pid + "-" + std::to_string(temporaryCount++);
}

// A temporary file's name inside the temporary folder, or "-": the folder's own path may
// hold spaces, which the answer line cannot carry.
std::string nameInTempDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes a new file and starts its way to the disk; flushWritten() waits for it.
bool writeNewFile(const std::string& path, const std::string& bytes, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  for (size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    at += ok ? static_cast<size_t>(n) : 0;
  }
  if (ok) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
  if (fd >= 0) close(fd);
  if (!ok) unlink(path.c_str());
  return ok;
}

bool alreadyThere(const Options& options, const ChunkResult& result) {
  struct stat there = {};
  const std::string path = options.tempDir + "/" + result.sha256;
  return stat(path.c_str(), &there) == 0 && S_ISREG(there.st_mode) &&
         static_cast<uint64_t>(there.st_size) == result.size;
}

void reportProgress(void* context, uint64_t bytes) {
  say(*static_cast<const std::string*>(context) + " progress " + std::to_string(bytes));
}

long long nanoseconds(const struct timespec& at) { return at.tv_sec * 1000000000LL + at.tv_nsec; }

// One job, its answer line said; false when it failed.
bool runJob(const Options& options, const Job& job, ThreadBudget& threads) {
  const bool copy = job.flags.find('c') != std::string::npos;
  ChunkJob work;
  work.path = job.path;
  work.sizes = options.sizes;
  work.threads = &threads;
  work.progress = reportProgress;
  work.context = const_cast<std::string*>(&job.id);
  if (job.flags.find('i') != std::string::npos) work.indexFrom = options.indexMin;
  std::string copyName = copy ? temporaryName(options, "blob") : "-";
  std::string error;
  if (copy) {
    work.copyTo = open(copyName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (work.copyTo < 0) error = "cannot create " + copyName + ": " + std::strerror(errno);
  }
  ChunkResult result;
  bool ok = (!copy || work.copyTo >= 0) && chunkFile(work, result, error);
  if (ok && copy && job.flags.find('k') != std::string::npos && alreadyThere(options, result)) {
    unlink(copyName.c_str());  // before any flush: its bytes need never reach the disk
    copyName = "-";
  } else if (ok && copy) {
    sync_file_range(work.copyTo, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  if (work.copyTo >= 0) close(work.copyTo);
  std::string indexName = "-", groupedName = "-";
  if (ok && result.indexed) {
    indexName = temporaryName(options, "index");
    ok = writeNewFile(indexName, indexBytes(result, options.sizes), error);
    // Version 2 names this program's chunk sizes only.
    const bool usual = options.sizes.min == kChunkMin && options.sizes.avg == kChunkAvg && options.sizes.max == kChunkMax;
    if (ok && usual) {
      groupedName = temporaryName(options, "index");
      ok = writeNewFile(groupedName, groupedIndexBytes(result), error);
      if (!ok) groupedName = "-";
    }
  }
  if (!ok) {
    if (copy && copyName != "-") unlink(copyName.c_str());
    if (indexName != "-") unlink(indexName.c_str());
    say(job.id + " error " + error);
    return false;
  }
  for (const std::string* name : {&copyName, &indexName, &groupedName})
    if (*name != "-") flushLater(job.id, *name);
  char line[400];
  std::snprintf(line, sizeof line, " done %s %llu %llu %llu %lld %lld ", result.sha256.c_str(),
                static_cast<unsigned long long>(result.size), static_cast<unsigned long long>(result.opened.st_dev),
                static_cast<unsigned long long>(result.opened.st_ino), nanoseconds(result.opened.st_mtim),
                nanoseconds(result.opened.st_ctim));
  say(job.id + line + nameInTempDir(copyName) + " " + nameInTempDir(indexName) + " " + nameInTempDir(groupedName));
  return true;
}

bool parseSizes(const char* text, ChunkSizes& sizes) {
  unsigned min = 0, avg = 0, max = 0;
  char end = 0;
  if (std::sscanf(text, "%u,%u,%u%c", &min, &avg, &max, &end) != 3) return false;
  if (min < 64 || !(min < avg && avg < max) || (avg & (avg - 1)) != 0 || max > (64u << 20)) return false;
  sizes = ChunkSizes{min, avg, max};
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: kvchunk index [--sizes MIN,AVG,MAX | --grouped] FILE\n"
               "       kvchunk publish --temp-dir DIR [--index-min BYTES] [--jobs N] < jobs\n");
  return 2;
}

int indexMain(const Options& options, const std::string& path) {
  ChunkJob work;
  work.path = path;
  work.indexFrom = 0;
  work.sizes = options.sizes;
  ThreadBudget threads(options.jobs - 1);
  work.threads = &threads;
  ChunkResult result;
  std::string error;
  if (!chunkFile(work, result, error)) {
    std::fprintf(stderr, "kvchunk: %s\n", error.c_str());
    return 1;
  }
  const std::string bytes = options.grouped ? groupedIndexBytes(result) : indexBytes(result, options.sizes);
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

bool readJobs(std::vector<Job>& jobs) {
  std::string line;
  while (std::getline(std::cin, line)) {
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || second + 1 >= line.size()) {
      std::fprintf(stderr, "kvchunk: not a job line: %s\n", line.c_str());
      return false;
    }
    jobs.push_back(Job{line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return true;
}

// Flushes every file written, on `threads` threads; false (its job's error said) when one fails.
bool flushWritten(unsigned threads) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> flushers;
  for (unsigned i = 0; i < threads; ++i) {
    flushers.emplace_back([&] {
      for (size_t at; !failed && (at = next++) < written.size();) {
        const Written& file = written[at];
        const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0) {
          say(file.id + " error cannot write " + file.path + ": " + std::strerror(errno));
          failed = true;
        }
        if (fd >= 0) close(fd);
      }
    });
  }
  for (std::thread& flusher : flushers) flusher.join();
  return !failed;
}

// Every job on `options.jobs` threads, in the order given (the publisher puts the largest
// first, so the long ones start at once and the small ones fill the other cores). A worker
// with no job left gives its thread to the files still being read.
int publishMain(const Options& options) {
  std::vector<Job> jobs;
  if (options.tempDir.empty() || !readJobs(jobs)) return usage();
  std::atomic<size_t> nextJob{0};
  ThreadBudget threads(0);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < options.jobs; ++i) {
    workers.emplace_back([&] {
      for (size_t at; !failed && (at = nextJob++) < jobs.size();)
        if (!runJob(options, jobs[at], threads)) failed = true;
      threads.give(1);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return !failed && flushWritten(options.jobs) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  Options options;
  options.jobs = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> rest;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = i + 1 < argc;
    if (arg == "--sizes" && valued) {
      if (!parseSizes(argv[++i], options.sizes)) return usage();
    } else if (arg == "--grouped") {
      options.grouped = true;
    } else if (arg == "--temp-dir" && valued) {
      options.tempDir = argv[++i];
    } else if (arg == "--index-min" && valued) {
      options.indexMin = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--jobs" && valued) {
      options.jobs = static_cast<unsigned>(std::max(1L, std::min(256L, std::strtol(argv[++i], nullptr, 10))));
    } else {
      rest.push_back(arg);
    }
  }
  if (mode == "index" && rest.size() == 1) return indexMain(options, rest[0]);
  if (mode == "publish" && rest.empty()) return publishMain(options);
  return usage();
}
