// A file joined from parts that fails its digest: which server sent the wrong part. Every
// mirror that sent parts of it is counted a failure; then each part a mirror sent is
// fetched again from a server that sent none of the file (another mirror, else the patch
// server), and once the file checks out, a part whose bytes differed proves its senders
// wrong. The file costs its size once more, and a mirror that lies in its ranges is
// dropped after a few such parts instead of doubling every large file for the whole run.
#include <algorithm>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "update/fetch/scheduler.h"

namespace {

// The digest of the bytes of range in the part file; empty when they cannot be read.
std::string rangeDigest(const std::wstring& path, const ByteRange& range, HANDLE cancel) {
  std::string digest;
  return hashFileRangeSha256(path, range.start, range.length, digest, cancel) ? digest : std::string();
}

}  // namespace

bool DownloadScheduler::findWrongParts(int worker, const std::shared_ptr<SplitJob>& job, KeptConnection* kept) {
  const ManifestFile& file = manifest_.files[job->entry];
  std::vector<uint32_t> parts;
  std::vector<std::vector<int>> senders;
  std::vector<int> mirrors;
  if (isSignalled(cancel_) || lockedFailed()) return false;
  {
    Locked hold(lock_);
    if (!servers_.mirrors() || job->blamed) return false;
    job->blamed = true;  // once
    for (uint32_t i = 0; i < job->partServers.size(); ++i) {
      if (job->partServers[i].empty()) continue;
      parts.push_back(i);
      senders.push_back(job->partServers[i]);
      for (int m : job->partServers[i])
        if (std::find(mirrors.begin(), mirrors.end(), m) == mirrors.end()) mirrors.push_back(m);
    }
    if (parts.empty()) return false;
  }
  for (int m : mirrors) servers_.dropped(servers_.mirrors()->blamed(m, false, file.path));
  UniqueHandle temp = openFile(job->tempPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING);
  if (!temp) return false;
  logPrintf("%s: sha256 mismatch of the joined parts; fetching the %u parts mirrors sent from other servers",
            file.path.c_str(), static_cast<unsigned>(parts.size()));
  {
    Locked hold(lock_);
    // The file's bytes count as fetched again from here, whole, when it is done.
    book_.partsDropped(*job);
    job->bytesDone = 0;
  }
  std::vector<size_t> differed;
  for (size_t k = 0; k < parts.size(); ++k) {
    const uint32_t part = parts[k];
    const std::string before = rangeDigest(job->tempPath, job->ranges[part], cancel_);
    {
      Locked hold(lock_);
      job->partBytes[part] = 0;
      job->savedBytes[part] = 0;
      job->partServers[part].clear();
    }
    const TransferResult last = fetchPartBytes(worker, job, part, temp.get(), kept, mirrors);
    {
      Locked hold(lock_);
      book_.setWorkerBytes(static_cast<size_t>(worker), 0);
    }
    if (!last.done()) return false;
    if (rangeDigest(job->tempPath, job->ranges[part], cancel_) != before) differed.push_back(k);
  }
  saveParts(job, temp.get());
  temp.reset();
  // Only bytes that made the file right prove the ones they replaced wrong.
  std::string digest;
  if (!hashFileSha256(job->tempPath, digest, cancel_) || digest != file.sha256) return true;
  for (size_t k : differed)
    for (int m : senders[k])
      servers_.dropped(servers_.mirrors()->blamed(m, true, formatString("part %u of %s", parts[k] + 1, file.path.c_str())));
  return true;
}
