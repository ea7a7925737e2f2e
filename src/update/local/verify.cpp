#include "update/local/verify.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/file_hashing.h"
#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "ini/graphics_ini.h"
#include "packs/packing.h"
#include "update/local/own_files.h"

namespace {

constexpr DWORD kCacheSaveInterval = 30000;
constexpr uint64_t kCacheLimit = 67108864;  // 64 MiB
const wchar_t kCacheFile[] = L"Ini/KVLauncher.cache";

std::string runningExecutableKey() {
  size_t cut = exePath.find_last_of(L"\\/");
  return asciiLower(wideToUtf8(cut == std::wstring::npos ? exePath : exePath.substr(cut + 1)));
}

LooseFile queryLoose(const std::string& path) {
  LooseFile file;
  file.exists = isPlainFile(baseDirPathAscii(path), &file.size, &file.lastWriteTime);
  return file;
}

void classifyPackable(const VerifyInput& in, size_t index, const LooseFile& loose, VerifyPlan& plan) {
  const ManifestFile& f = in.manifest->files[index];
  plan.packable[index] = true;
  const PackEntry* packed = in.store ? in.store->findEntry(f.key) : nullptr;
  if (packed && packed->sha256 == f.sha256 && packed->size == f.size) {
    if (loose.exists) plan.looseToDelete.push_back(index);
    return;
  }
  if (in.packedContent && in.packedContent->count(contentKey(f.sha256, f.size))) {
    plan.sharedContent.push_back(index);
    if (loose.exists) plan.looseToDelete.push_back(index);
    return;
  }
  if (!loose.exists || loose.size != f.size) {
    plan.toDownload.push_back(index);
    if (loose.exists) plan.looseToDelete.push_back(index);
    return;
  }
  const auto cached = trustedCacheEntry(*in.oldCache, f.key, loose.size, loose.lastWriteTime);
  if (!cached) {
    plan.toHash.push_back(index);
    plan.toHashBytes += f.size;
  } else if (cached->sha256 == f.sha256) {
    plan.toPack.push_back(index);
  } else {
    plan.toDownload.push_back(index);
    plan.looseToDelete.push_back(index);
  }
}

void classifyLoose(const VerifyInput& in, size_t index, const LooseFile& loose, VerifyPlan& plan) {
  const ManifestFile& f = in.manifest->files[index];
  if (!loose.exists) {
    plan.toDownload.push_back(index);
    return;
  }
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
  const auto cached = trustedCacheEntry(*in.oldCache, f.key, loose.size, loose.lastWriteTime);
  if (!cached) {
    plan.toHash.push_back(index);
    plan.toHashBytes += f.size;
    return;
  }
  if (cached->sha256 != f.sha256) plan.toDownload.push_back(index);
  // Moved, not copied: a re-check of many files holds each entry once.
  in.oldCache->moveTo(f.key, f.path, plan.newCache);
}

}  // namespace

namespace {
std::atomic<unsigned> cacheSaves{0};  // saves begun by this process
}  // namespace

EarlyCacheLoad::EarlyCacheLoad() : savesBefore_(cacheSaves.load()), thread_([this] { loadHashCache(cache_); }) {}

EarlyCacheLoad::~EarlyCacheLoad() {
  if (thread_.joinable()) thread_.join();
}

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
  // A block at a time: the cache of a large client is tens of megabytes of text, and the
  // entries parsed from it are needed, not the text. The file is opened for each block, so
  // that a save meanwhile (EarlyCacheLoad reads again then) never finds it held open.
  const std::wstring path = baseDirPath(kCacheFile);
  uint64_t size = 0;
  if (!ownFileUsable(path) || !getFileInfo(path, &size) || size > kCacheLimit) return;
  std::vector<char> block(1048576);
  std::string pending;  // the last line read so far, not ended yet
  for (uint64_t at = 0;;) {
    UniqueHandle file = openFile(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
    DWORD got = 0;
    if (!file || !seekTo(file.get(), at) ||
        !ReadFile(file.get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) {
      cache.clear();
      return;
    }
    file.reset();
    at += got;
    if (at > kCacheLimit) {  // grown meanwhile
      cache.clear();
      return;
    }
    if (got == 0) break;
    pending.append(block.data(), got);
    const size_t cut = pending.rfind('\n');
    if (cut == std::string::npos) continue;
    addHashCacheLines(std::string_view(pending).substr(0, cut + 1), cache);
    pending.erase(0, cut + 1);
  }
  addHashCacheLines(pending, cache);
}

namespace {

constexpr size_t kCachePiece = 1048576;  // the cache's text is made, compared and written in pieces this large

// The next piece of the cache's text from `from` on, made under guard when there is one;
// empty at the end.
std::string cachePiece(const HashCache& cache, HashCache::const_iterator& from, CriticalSection* guard) {
  std::unique_ptr<Locked> hold(guard ? new Locked(*guard) : nullptr);
  return formatHashCachePiece(cache, from, kCachePiece);
}

// The cache's first entry, read under guard: workers may be inserting meanwhile (a walk
// lists the entries there are when it begins and reads each by its number).
HashCache::const_iterator cacheBegin(const HashCache& cache, CriticalSection* guard) {
  std::unique_ptr<Locked> hold(guard ? new Locked(*guard) : nullptr);
  return cache.begin();
}

// Whether the file holds exactly the cache's text.
bool cacheFileHolds(const std::wstring& path, const HashCache& cache, CriticalSection* guard) {
  UniqueHandle file = openFile(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (!file) return false;
  std::string onDisk;
  for (auto from = cacheBegin(cache, guard);;) {
    const std::string piece = cachePiece(cache, from, guard);
    if (piece.empty()) break;
    onDisk.resize(piece.size());
    DWORD got = 0;
    if (!ReadFile(file.get(), &onDisk[0], static_cast<DWORD>(piece.size()), &got, nullptr) || got != piece.size() ||
        onDisk != piece)
      return false;
  }
  char more = 0;
  DWORD got = 0;
  return ReadFile(file.get(), &more, 1, &got, nullptr) && got == 0;
}

}  // namespace

bool saveHashCache(const HashCache& cache, CriticalSection* guard) {
  ++cacheSaves;
  const std::wstring path = baseDirPath(kCacheFile);
  if (!ownFileUsable(path)) return false;
  // A re-check that found everything as it was would rewrite the same bytes, and wait for
  // them to reach the disk, on every start. The text is made a piece at a time: for a large
  // client it is tens of megabytes, at the moment every entry is held too.
  if (cacheFileHolds(path, cache, guard)) return true;
  auto from = cacheBegin(cache, guard);
  std::string piece;
  const auto next = [&](std::string_view& view) {
    piece = cachePiece(cache, from, guard);
    view = piece;
    return !piece.empty();
  };
  if (!ensureParentDir(path) || !writeFileViaInPieces(path + L".tmp", path, next)) {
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

LooseQueries::LooseQueries(const PatchManifest& manifest) : loose_(manifest.files.size()) {
  const unsigned threads = std::min(4u, defaultHashThreads());
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, &manifest] { work(manifest); });
}

void LooseQueries::work(const PatchManifest& manifest) {
  constexpr size_t kBatch = 64;  // files taken at a time
  const size_t count = loose_.size();
  for (size_t start = next_.fetch_add(kBatch); start < count; start = next_.fetch_add(kBatch))
    for (size_t i = start; i < count && i < start + kBatch; ++i) loose_[i] = queryLoose(manifest.files[i].path);
}

const std::vector<LooseFile>& LooseQueries::wait() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  return loose_;
}

void classifyFiles(const VerifyInput& in, VerifyPlan& plan) {
  HashCache noCache;
  VerifyInput input = in;
  if (!input.oldCache) input.oldCache = &noCache;
  const std::string self = runningExecutableKey();
  const std::vector<ManifestFile>& files = input.manifest->files;
  plan.newCache.reserve(files.size());
  plan.packable.assign(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) {
    const ManifestFile& f = files[i];
    if (i == input.launcherIndex || f.isLauncher || f.key == self) continue;
    bool packable = input.packsInUse && isPackable(f);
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
  const bool packable = index < plan.packable.size() && plan.packable[index];
  if (!hash.hashed) {
    logPrintf("cannot read %s (%s); it will be downloaded again", f.path.c_str(), errorText(hash.readError).c_str());
    plan.toDownload.push_back(index);
    if (packable) plan.looseToDelete.push_back(index);
    ++plan.damaged;
  } else if (packable) {
    if (hash.digest == f.sha256) {
      plan.toPack.push_back(index);
    } else {
      plan.toDownload.push_back(index);
      plan.looseToDelete.push_back(index);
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
    const uint64_t total = plan.toHashBytes;
    // Each path made as its file's turn comes, not one kept for every file.
    const auto fileAt = [&](size_t i) {
      FileToHash file;
      file.path = baseDirPathAscii(files[plan.toHash[i]].path);
      file.expectedSize = files[plan.toHash[i]].size;
      return file;
    };
    std::unique_ptr<HashPool> ownPool(input.pool ? nullptr : new HashPool());
    HashPool& pool = input.pool ? *input.pool : *ownPool;
    DWORD lastSave = GetTickCount();
    const bool finished = hashFilesInOrder(
        pool, plan.toHash.size(), fileAt, cancel,
        [&](uint64_t bytes) { sink.progress(ProgressKind::Work, bytes, total); },
        [&](size_t i, const FileHash& hash) {
          applyHash(files[plan.toHash[i]], plan.toHash[i], hash, plan);
          if (GetTickCount() - lastSave > kCacheSaveInterval) {
            saveHashCache(plan.newCache);
            lastSave = GetTickCount();
          }
        },
        input.afterRead);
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
