#include "update/fetch/bundle_fetch.h"

#include <algorithm>

#include "base/files.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "update/transfer/download.h"
#include "update/transfer/retry.h"

namespace {

constexpr uint64_t kMapMs = 30000;  // the map's fetch, at most
constexpr size_t kNoJob = static_cast<size_t>(-1);

// The player's own files ('k') keep their one-by-one path with its merge and its marks.
bool bundleable(const ManifestFile& file) {
  return file.size > 0 && file.size < kBundleBlobMax && !file.isLauncher && !file.keepLocal;
}

std::string hexOf(const BlobDigest& digest) { return hexLower(digest.data(), digest.size()); }

}  // namespace

// The bytes of one run as they arrive, cut into its blobs' temporary files. Gaps between
// the blobs are dropped; a blob that cannot be written or does not match its digest is
// left for a fetch of its own. A resumed attempt carries on where the last one stopped.
struct BundlePass::Splitter {
  BundlePass& pass;
  int worker;
  const BundleRun& run;
  const std::vector<size_t>& jobs;
  size_t next = 0;  // the run's blob being written, or the next one
  bool open = false, bad = false;
  UniqueHandle file;
  std::wstring temp;
  Sha256Hasher hash;
  uint64_t have = 0;
  std::vector<size_t> alone;      // jobs to fetch one by one once the transfer is over
  std::vector<size_t> followers;  // entries sharing a placed file's content
  bool failed = false;            // the pass failed placing a file
  uint32_t wrong = 0;             // blobs whose bytes did not match their digest

  const BlobSpan& blob() const { return pass.spans_[run.blobs[next]]; }
  size_t leader() const { return (*pass.jobs_)[jobs[next]].entries[0]; }
  const ManifestFile& entry() const { return pass.manifest_.files[leader()]; }

  // Opens the blob's temporary file, emptied; false leaves the blob for a fetch of its own.
  bool begin() {
    open = true;
    temp.clear();
    const TransferResult prepared = pass.hooks_.prepare(leader());
    if (!prepared.done()) return unwritable(prepared.text);
    temp = downloadTempPath(entry(), pass.hooks_.packed(leader()));
    const TransferResult opened = openTempFile(entry(), temp, pass.hooks_.proven, true, file);
    if (!opened.done()) return unwritable(opened.text);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(file.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
      return unwritable(lastErrorText("emptying it"));
    return hash.reset() == 0;
  }

  static std::string lastErrorText(const char* step) {
    return std::string(step) + ": " + errorText(GetLastError());
  }

  bool unwritable(const std::string& why) {
    logPrintf("%s: its bytes from a bundle cannot be written to %s (%s); fetching it alone", entry().path.c_str(),
              wideToUtf8(temp.empty() ? baseDirPathAscii(entry().path) : temp).c_str(), why.c_str());
    return false;
  }

  void drop() {
    if (file) {
      file.reset();
      DeleteFileW(temp.c_str());
    }
  }

  // The blob's bytes are all there: checked and placed, or left for a fetch of its own.
  void end() {
    const ManifestFile& file_ = entry();
    bool good = !bad;
    const bool packed = pass.hooks_.packed(leader());
    if (good && !packed && !FlushFileBuffers(file.get())) good = false;
    if (good && hash.finishHex() != file_.sha256) {
      ++wrong;
      logPrintf("%s: its bytes in bundle %s do not match its sha256; fetching it alone", file_.path.c_str(),
                hexOf(pass.map_.bundles[run.bundle].digest).c_str());
      good = false;
    }
    if (good) {
      if (pass.hooks_.place(worker, leader(), file)) {
        ++pass.placed_;
        const DownloadJob& job = (*pass.jobs_)[jobs[next]];
        for (size_t k = 1; k < job.entries.size(); ++k) followers.push_back(job.entries[k]);
      } else {
        failed = true;
      }
      file.reset();
    } else {
      drop();
      alone.push_back(jobs[next]);
    }
    pass.hooks_.progress(worker, 0);
    ++next;
    open = bad = false;
    have = 0;
  }

  // A piece of the answer: size bytes from the bundle's offset at.
  void take(const char* data, uint32_t size, uint64_t at) {
    while (size > 0 && next < run.blobs.size() && !failed) {
      const BlobSpan& b = blob();
      uint64_t step = 0;
      if (at < b.offset) {
        step = std::min<uint64_t>(size, b.offset - at);  // a gap nobody needs
      } else {
        step = std::min<uint64_t>(size, b.offset + b.size - at);
        if (!open && !begin()) bad = true;
        DWORD written = 0;
        if (!bad && !writeAll(file.get(), data, static_cast<DWORD>(step), written)) {
          bad = true;
          unwritable(lastErrorText("write"));
        }
        if (!bad) hash.update(data, static_cast<size_t>(step));
        have += step;
        pass.hooks_.progress(worker, have);
      }
      data += step;
      size -= static_cast<uint32_t>(step);
      at += step;
      if (at == b.offset + b.size) end();
    }
  }

  // The transfer gave up: the blobs not yet placed go one by one.
  size_t abandon() {
    drop();
    const size_t left = run.blobs.size() - next;
    for (; next < run.blobs.size(); ++next) alone.push_back(jobs[next]);
    return left;
  }
};

std::unique_ptr<BundlePass> BundlePass::plan(const LauncherSettings& settings, const PatchManifest& manifest,
                                             const std::vector<DownloadJob>& jobs, HANDLE cancel, BundleHooks hooks) {
  size_t small = 0;
  for (const DownloadJob& job : jobs) small += bundleable(manifest.files[job.entries[0]]);
  if (small < kBundleMinFiles) return nullptr;
  const std::string version = std::to_string(manifest.version);
  std::string body;
  const TransferResult fetched = fetchPatchFile(settings, L"/bundlemap/" + widenAscii(version), kBundleMapCap, body,
                                                cancel, GetTickCount64() + kMapMs);
  if (!fetched.done()) {
    logPrintf("no bundle map of version %s (%s): the small files come one by one", version.c_str(),
              fetched.text.c_str());
    return nullptr;
  }
  std::unique_ptr<BundlePass> pass(new BundlePass(manifest, cancel, std::move(hooks)));
  std::string reason;
  if (!parseBundleMap(body, pass->map_, reason)) {
    logPrintf("the bundle map of version %s was refused (%s): the small files come one by one", version.c_str(),
              reason.c_str());
    return nullptr;
  }
  body = std::string();
  pass->jobs_ = &jobs;
  const std::vector<uint32_t> lookup = bundleLookup(pass->map_);
  std::vector<size_t> jobOf(pass->map_.blobs.size(), kNoJob);
  std::vector<uint32_t> needed;
  for (size_t j = 0; j < jobs.size(); ++j) {
    const ManifestFile& file = manifest.files[jobs[j].entries[0]];
    if (!bundleable(file)) continue;
    const int64_t blob = bundleBlobOf(pass->map_, lookup, file.sha256);
    if (blob < 0 || pass->map_.blobs[static_cast<size_t>(blob)].size != file.size ||
        jobOf[static_cast<size_t>(blob)] != kNoJob)
      continue;
    jobOf[static_cast<size_t>(blob)] = j;
    needed.push_back(static_cast<uint32_t>(blob));
  }
  pass->held_.assign(jobs.size(), false);
  size_t held = 0;
  // A run of one blob spares nothing: its file comes one by one.
  for (BundleRun& run : planBundleRuns(pass->map_, needed)) {
    if (run.blobs.size() < 2) continue;
    std::vector<size_t> runJobs;
    for (uint32_t& blob : run.blobs) {
      runJobs.push_back(jobOf[blob]);
      pass->held_[jobOf[blob]] = true;
      // The run's blobs from here on: numbers into spans_, the map's blobs freed below.
      pass->spans_.push_back({pass->map_.blobs[blob].offset, pass->map_.blobs[blob].size});
      blob = static_cast<uint32_t>(pass->spans_.size() - 1);
    }
    held += runJobs.size();
    pass->runJobs_.push_back(std::move(runJobs));
    pass->runs_.push_back(std::move(run));
  }
  if (held < kBundleMinFiles) {
    logPrintf("only %zu of the small files are in bundles: they come one by one", held);
    return nullptr;
  }
  pass->map_.blobs = std::vector<BundleBlob>();
  pass->deadBundles_.reset(new std::atomic<bool>[pass->map_.bundles.size()]);
  for (size_t i = 0; i < pass->map_.bundles.size(); ++i) pass->deadBundles_[i] = false;
  logPrintf("bundles: %zu of the %zu files come in %zu ranges of bundles (map of version %s, %zu bundles)", held,
            jobs.size(), pass->runs_.size(), version.c_str(), pass->map_.bundles.size());
  return pass;
}

bool BundlePass::take(size_t& run) {
  run = nextRun_++;
  return run < runs_.size();
}

TransferResult BundlePass::attempt(int worker, size_t run, Splitter& splitter, uint64_t& received,
                                   std::vector<int>& avoid, KeptConnection* kept, std::vector<char>& buffer) {
  const BundleRun& r = runs_[run];
  const BlobServer server = hooks_.server(avoid);
  const std::string digest = hexOf(map_.bundles[r.bundle].digest);
  // The bundle as a transfer names it.
  const ManifestFile bundle = makeManifestFile(digest, map_.bundles[r.bundle].size, "", "bundle " + digest);
  RangeTransfer t;
  t.host = server.host;
  t.port = server.port;
  t.secure = server.secure;
  t.basePath = server.basePath;
  t.folder = L"bundle/";
  t.entry = &bundle;
  t.mode = RangeMode::Part;
  t.start = r.start;
  t.length = r.length;
  t.kept = server.isMirror() ? hooks_.connection(worker, server) : kept;
  t.cancel = cancel_;
  t.stopped = [&] { return isSignalled(cancel_) || splitter.failed || hooks_.stopped(); };
  t.written = [&](const char* data, uint32_t size, uint64_t got) { splitter.take(data, size, r.start + got - size); };
  const uint64_t before = received;
  const uint32_t wrongBefore = splitter.wrong;
  const TransferResult result = transferRange(t, received, buffer);
  ++ranges_;
  rangeBytes_ += received - before;
  // Bytes that do not match the map's digests: a mirror's are its fault, the patch server's
  // mean the map lies about the bundle, and its other runs are not asked for.
  const uint32_t wrong = splitter.wrong - wrongBefore;
  const std::string why = formatString("%u of its blobs did not match their sha256", wrong);
  const bool mirrorWrong = wrong > 0 && server.isMirror();
  hooks_.ended(server, mirrorWrong ? transferFailed(TransferOutcome::Unusable, why) : result, received - before,
               bundle.path, avoid);
  if (wrong > 0 && !mirrorWrong) {
    deadBundles_[r.bundle] = true;
    logPrintf("%s from the patch server: %s; the map's other ranges of it are not asked for", bundle.path.c_str(),
              why.c_str());
  }
  return result;
}

bool BundlePass::fetch(int worker, size_t run, KeptConnection* kept, std::vector<char>& buffer) {
  const BundleRun& r = runs_[run];
  Splitter splitter{*this, worker, r, runJobs_[run]};
  if (deadBundles_[r.bundle]) {
    splitter.abandon();
  } else {
    uint64_t received = 0;
    std::vector<int> avoid;
    TransferResult last;
    RetryPolicy policy;
    policy.cancel = cancel_;
    policy.workerIndex = worker;
    const RetryEnd end = retryUntilDone(
        policy,
        [&] {
          const size_t tried = avoid.size();
          last = attempt(worker, run, splitter, received, avoid, kept, buffer);
          if (last.done()) return Verdict::Done;
          if (splitter.failed || hooks_.stopped()) return Verdict::Final;
          // A bundle that is missing or not what its map says there: another mirror may hold
          // it, the patch server's answer is the last word.
          if (last.outcome == TransferOutcome::Unusable || last.answered(404) || last.answered(410))
            return avoid.size() > tried ? Verdict::Elsewhere : Verdict::Final;
          return avoid.size() > tried ? Verdict::Elsewhere : verdictOf(last);
        },
        [&](int retry) {
          logPrintf("retry %d/%d for bundle %s after: %s", retry, kMaxRetries,
                    hexOf(map_.bundles[r.bundle].digest).c_str(), last.text.c_str());
        });
    if (end == RetryEnd::Cancelled || splitter.failed || hooks_.stopped()) {
      splitter.drop();
      return false;
    }
    if (end != RetryEnd::Done) {
      deadBundles_[r.bundle] = true;
      const size_t left = splitter.abandon();
      logPrintf("bundle %s: %s; its %zu files left come one by one", hexOf(map_.bundles[r.bundle].digest).c_str(),
                last.text.c_str(), left);
    }
  }
  for (const size_t entry : splitter.followers)
    if (!hooks_.alone(worker, entry, true, kept)) return false;
  return fetchAlone(worker, splitter.alone, kept);
}

bool BundlePass::fetchAlone(int worker, const std::vector<size_t>& jobs, KeptConnection* kept) {
  for (const size_t j : jobs) {
    const DownloadJob& job = (*jobs_)[j];
    ++alone_;
    for (size_t k = 0; k < job.entries.size(); ++k)
      if (!hooks_.alone(worker, job.entries[k], k > 0, kept)) return false;
  }
  return true;
}

void BundlePass::logSummary() const {
  logPrintf("bundles: %u files put in place from %u range requests (%llu bytes), %u fetched one by one",
            placed_.load(), ranges_.load(), static_cast<unsigned long long>(rangeBytes_.load()), alone_.load());
}
