// Which server each transfer of a download pass asks. With mirrors: the mirror set's choice
// (the patch server standing in), each attempt counted for or against its server, a mirror
// that failed a transfer not asked again for it, and each worker's kept connections to the
// mirrors. Without: the pass's one server, the download server when DlHost is set, else the
// patch server. Locks: none of its own. The mirror set locks itself; a worker's kept
// connections are touched by that worker alone (and made room for before the workers start);
// the lines of dropped mirrors go to `notice`, which the scheduler calls under its lock.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/settings.h"
#include "formats/mirror_judge.h"
#include "update/transfer/download.h"
#include "update/transfer/mirror_set.h"
#include "update/transfer/range_transport.h"
#include "update/transfer/retry.h"
#include "update/transfer/transfer_result.h"

// The mirrors a transfer's attempts failed on; the next attempt avoids them.
struct MirrorTries {
  std::vector<int> failed;
  bool lastOnMirror = false;  // the last attempt failed on a mirror
};

class BlobServers {
 public:
  using Notice = std::function<void(const std::vector<std::string>& lines)>;
  BlobServers(const LauncherSettings& settings, HANDLE cancel, Notice notice);

  // The blobs come from these mirrors (the patch server standing in), not from DlHost.
  void useMirrors(MirrorSet* mirrors);
  MirrorSet* mirrors() const { return mirrors_; }
  bool downloadServer() const { return useDownloadServer_; }

  // Before the workers start: the mirrors probed once, each worker's connections made room for.
  void startPass(uint32_t workers);
  // A worker's kept connections to the mirrors closed as it ends.
  void workerDone(int worker);

  // The server of a transfer's next attempt: with mirrors, one its attempts have not failed on.
  BlobServer choose(const MirrorTries& tries);
  // The kept connection an attempt on server uses: the worker's own to a mirror, else own.
  KeptConnection* connection(int worker, const BlobServer& server, KeptConnection* own);
  // Counts the attempt for or against its server; a failed mirror is not asked again for
  // this transfer, nor one it was taken back from, and each mirror the attempt drops is told.
  void noteAttempt(const BlobServer& server, const TransferResult& result, uint64_t bytes, const std::string& what,
                   MirrorTries& tries, bool mayBeMissing);
  // The pace watch of one attempt on a mirror (empty for another server): each piece is
  // counted for the mirror's speed, and true takes the rest to a faster server.
  std::function<bool(Pace, uint64_t)> paceWatch(const BlobServer& server);
  // After a mirror failed, the next attempt goes to another server at once; the patch
  // server's answers are read as ever.
  Verdict verdict(const TransferResult& result, const MirrorTries& tries) const;
  // Lines of mirrors dropped, to the console.
  void dropped(const std::vector<std::string>& lines) const;

 private:
  const LauncherSettings& settings_;
  HANDLE cancel_;
  Notice notice_;
  bool useDownloadServer_;
  MirrorSet* mirrors_ = nullptr;
  // [worker][mirror]: each worker's kept connection to each mirror, made on first use.
  std::vector<std::vector<std::unique_ptr<KeptConnection>>> kept_;
};
