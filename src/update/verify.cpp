#include "update/verify.h"

#include <algorithm>
#include <memory>

#include "base/file_hashing.h"
#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "ini/graphics_ini.h"
#include "packs/packing.h"
#include "update/own_files.h"

namespace {

constexpr DWORD kCacheSaveInterval = 30000;
constexpr uint64_t kCacheLimit = 67108864;  // 64 MiB
const wchar_t kCacheFile[] = L"Ini/KVLauncher.cache";

// The folder is cut off, so this can match only a manifest key that has no folder part.
std::string runningExecutableKey() {
  size_t cut = exePath.find_last_of(L"\\/");
  return asciiLower(wideToUtf8(cut == std::wstring::npos ? exePath : exePath.substr(cut + 1)));
}

LooseFile queryLoose(const std::string& path) {
  LooseFile file;
  file.exists = isPlainFile(baseDirPathAscii(path), &file.size, &file.lastWriteTime);
  return file;
}

// The cheapest evidence comes first: the file's own pack entry, then the same content under
// another key, then the loose copy's size, then its cached digest. Loose packable files get no
// entry in plan.newCache.
void classifyPackable(const VerifyInput& in, size_t index, const LooseFile& loose, VerifyPlan& plan) {
  const ManifestFile& f = in.manifest->files[index];
  plan.packableKeys.insert(f.key);
  const PackEntry* packed = in.store ? in.store->findEntry(f.key) : nullptr;
  if (packed && packed->sha256 == f.sha256 && packed->size == f.size) {
    if (loose.exists) plan.looseToDelete.push_back(f.path);
    return;
  }
  // If a.bin and b.bin have the same digest and size and only a.bin is packed, b.bin lands here
  // and needs no download.
  if (in.packedContent && in.packedContent->count(contentKey(f.sha256, f.size))) {
    plan.sharedContent.push_back(index);
    if (loose.exists) plan.looseToDelete.push_back(f.path);
    return;
  }
  // A different size proves different content without a read: 900 bytes on disk against 1000 in
  // the manifest goes straight to download.
  if (!loose.exists || loose.size != f.size) {
    plan.toDownload.push_back(index);
    if (loose.exists) plan.looseToDelete.push_back(f.path);
    return;
  }
  const HashCacheEntry* cached = trustedCacheEntry(*in.oldCache, f.key, loose.size, loose.lastWriteTime);
  if (!cached) {
    plan.toHash.push_back(index);
    plan.toHashBytes += f.size;
  } else if (cached->sha256 == f.sha256) {
    // The loose file stays off looseToDelete, since it is the source for packing.
    plan.toPack.push_back(index);
  } else {
    plan.toDownload.push_back(index);
    plan.looseToDelete.push_back(f.path);
  }
}

void classifyLoose(const VerifyInput& in, size_t index, const LooseFile& loose, VerifyPlan& plan) {
  const ManifestFile& f = in.manifest->files[index];
  if (!loose.exists) {
    plan.toDownload.push_back(index);
    return;
  }
  // An existing keepLocal file is not compared with the manifest, so local edits survive; only a
  // marked graphics ini is fetched.
  if (f.keepLocal) {
    if (isMarkedGraphicsIniEntry(f.key)) {
      logPrintf("p955 (ini): %s was made by the launcher (marked): the shipped file is downloaded "
                "and merged with its keys", f.path.c_str());
      plan.toDownload.push_back(index);
    }
    return;
  }
  if (loose.size != f.size) {
    plan.toDownload.push_back(index);
    return;
  }
  const HashCacheEntry* cached = trustedCacheEntry(*in.oldCache, f.key, loose.size, loose.lastWriteTime);
  if (!cached) {
    plan.toHash.push_back(index);
    plan.toHashBytes += f.size;
    return;
  }
  // The record describes what is on disk, not what the manifest wants. It is kept even when the
  // digest is wrong, so a run cut short before the download need not hash the file again.
  HashCacheEntry& kept = plan.newCache[f.key];
  kept.size = cached->size;
  kept.lastWriteTime = cached->lastWriteTime;
  kept.sha256 = cached->sha256;
  kept.path = f.path;
  if (cached->sha256 != f.sha256) plan.toDownload.push_back(index);
}

}  // namespace

namespace {
std::atomic<unsigned> cacheSaves{0};  // saves begun by this process
}  // namespace

// Members are initialised in declaration order, so the cache and the save count are ready before
// the thread starts. Moving thread_ ahead of them would let it fill an unconstructed map.
EarlyCacheLoad::EarlyCacheLoad() : savesBefore_(cacheSaves.load()), thread_([this] { loadHashCache(cache_); }) {}

EarlyCacheLoad::~EarlyCacheLoad() {
  if (thread_.joinable()) thread_.join();
}

// The join must precede any use of cache_. A count that went from 0 to 1 means the early read may
// be older than the file, so it is read again. Call this once: the swap leaves the caller's former
// contents in cache_.
void EarlyCacheLoad::take(HashCache& cache) {
  if (thread_.joinable()) thread_.join();
  if (cacheSaves.load() != savesBefore_) {
    loadHashCache(cache);
    return;
  }
  cache.swap(cache_);
}

void loadHashCache(HashCache& cache) {
  cache.clear();
  std::string text;
  const std::wstring path = baseDirPath(kCacheFile);
  if (!ownFileUsable(path) || !readWholeFile(path, text, kCacheLimit)) return;
  parseHashCache(text, cache);
}

bool saveHashCache(const HashCache& cache) {
  ++cacheSaves;
  std::wstring path = baseDirPath(kCacheFile);
  if (!ownFileUsable(path)) return false;
  std::string text = formatHashCache(cache);
  // A re-check that found everything as it was would rewrite the same bytes, and wait for
  // them to reach the disk, on every start.
  std::string onDisk;
  if (readWholeFile(path, onDisk, text.size()) && onDisk == text) return true;
  if (!ensureParentDir(path) || !writeFileAtomic(path, text)) {
    logPrintf("cannot write hash cache: %s", errorText(GetLastError()).c_str());
    return false;
  }
  return true;
}

PackContentMap buildPackContentMap(const PackStore& store) {
  PackContentMap map;
  for (const auto& item : store.entries)
    map.emplace(contentKey(item.second.sha256, item.second.size), item.second);
  return map;
}

// The results are sized before any thread starts and never resized, so workers write separate
// elements without a lock. The manifest is held by reference and must stay alive and unchanged
// until wait() returns.
LooseQueries::LooseQueries(const PatchManifest& manifest) : loose_(manifest.files.size()) {
  const unsigned threads = std::min(4u, defaultHashThreads());
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, &manifest] { work(manifest); });
}

void LooseQueries::work(const PatchManifest& manifest) {
  constexpr size_t kBatch = 64;  // files taken at a time
  const size_t count = loose_.size();
  // With 150 files the batches start at 0, 64 and 128, the last holding 22; the next start, 192,
  // ends the loop.
  for (size_t start = next_.fetch_add(kBatch); start < count; start = next_.fetch_add(kBatch))
    for (size_t i = start; i < count && i < start + kBatch; ++i) loose_[i] = queryLoose(manifest.files[i].path);
}

const std::vector<LooseFile>& LooseQueries::wait() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  return loose_;
}

void classifyFiles(const VerifyInput& in, VerifyPlan& plan) {
  static const HashCache kNoCache;
  VerifyInput input = in;
  // Without a cache every size comparison that succeeds leads to hashing, apart from keepLocal
  // files and content already packed.
  if (!input.oldCache) input.oldCache = &kNoCache;
  const std::string self = runningExecutableKey();
  const std::vector<ManifestFile>& files = input.manifest->files;
  for (size_t i = 0; i < files.size(); ++i) {
    const ManifestFile& f = files[i];
    // The launcher's own entries end up in no list and no cache record.
    if (i == input.launcherIndex || f.isLauncher || f.key == self) continue;
    bool packable = input.packsInUse && isPackable(f);
    // The prepared results are matched by index, so they must come from this same manifest.
    const LooseFile loose = input.loose ? (*input.loose)[i] : queryLoose(f.path);
    if (packable)
      classifyPackable(input, i, loose, plan);
    else
      classifyLoose(input, i, loose, plan);
  }
  logPrintf("verify: %u files to hash (%llu bytes), %u cached, %u packed entries",
            static_cast<unsigned>(plan.toHash.size()), static_cast<unsigned long long>(plan.toHashBytes),
            static_cast<unsigned>(plan.newCache.size()),
            static_cast<unsigned>(input.store ? input.store->entries.size() : 0));
}

namespace {

// One hashed file into the plan's lists and the new cache, as its digest says.
void applyHash(const ManifestFile& f, size_t index, const FileHash& hash, VerifyPlan& plan) {
  const bool packable = plan.packableKeys.count(f.key) > 0;
  if (!hash.hashed) {
    logPrintf("cannot read %s (%s); it will be downloaded again", f.path.c_str(), errorText(hash.readError).c_str());
    plan.toDownload.push_back(index);
    if (packable) plan.looseToDelete.push_back(f.path);
    ++plan.damaged;
  } else if (packable) {
    if (hash.digest == f.sha256) {
      plan.toPack.push_back(index);
    } else {
      plan.toDownload.push_back(index);
      plan.looseToDelete.push_back(f.path);
      ++plan.damaged;
    }
  } else {
    // A file that changed while it was read is hashed again next time.
    if (hash.unchanged) {
      HashCacheEntry entry;
      entry.size = hash.size;
      entry.lastWriteTime = hash.lastWriteTime;
      entry.sha256 = hash.digest;
      entry.path = f.path;
      plan.newCache[f.key] = entry;
    }
    if (hash.digest != f.sha256) {
      plan.toDownload.push_back(index);
      ++plan.damaged;
    }
  }
}

}  // namespace

bool hashPendingFiles(const VerifyInput& input, VerifyPlan& plan, IUpdateSink& sink, HANDLE cancel) {
  if (!plan.toHash.empty()) {
    sink.status(UpdateStatus::Verifying, 0, static_cast<int32_t>(plan.toHash.size()), std::string());
    const std::vector<ManifestFile>& files = input.manifest->files;
    // Only files whose size on disk matched the manifest were queued, so this sum fits the bytes
    // to be read.
    const uint64_t total = plan.toHashBytes;
    std::vector<FileToHash> list(plan.toHash.size());
    for (size_t i = 0; i < list.size(); ++i) {
      list[i].path = baseDirPathAscii(files[plan.toHash[i]].path);
      list[i].expectedSize = files[plan.toHash[i]].size;
    }
    std::unique_ptr<HashPool> ownPool(input.pool ? nullptr : new HashPool());
    HashPool& pool = input.pool ? *input.pool : *ownPool;
    DWORD lastSave = GetTickCount();
    const bool finished = hashFilesInOrder(
        pool, list, cancel, [&](uint64_t bytes) { sink.progress(ProgressKind::Work, bytes, total); },
        [&](size_t i, const FileHash& hash) {
          applyHash(files[plan.toHash[i]], plan.toHash[i], hash, plan);
          // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x100 gives
          // 512 ms. The test runs only when a file's result arrives.
          if (GetTickCount() - lastSave > kCacheSaveInterval) {
            saveHashCache(plan.newCache);
            lastSave = GetTickCount();
          }
        },
        input.afterRead);
    // Files not reached have no record in the new cache and are hashed next time; finished ones
    // are not repeated.
    if (!finished) {
      saveHashCache(plan.newCache);
      return false;
    }
  }
  saveHashCache(plan.newCache);
  return true;
}

bool verifyFiles(const VerifyInput& input, VerifyPlan& plan, IUpdateSink& sink, HANDLE cancel) {
  classifyFiles(input, plan);
  return hashPendingFiles(input, plan, sink, cancel);
}
