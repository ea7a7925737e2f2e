#include "update/fetch/blob_servers.h"

#include "base/log.h"
#include "base/wintext.h"

namespace {

// As the scheduler's: slot i + 24 is the download server's and the mirrors' for worker i.
constexpr unsigned kMirrorSlots = 24;

}  // namespace

BlobServers::BlobServers(const LauncherSettings& settings, HANDLE cancel, Notice notice)
    : settings_(settings), cancel_(cancel), notice_(std::move(notice)), useDownloadServer_(!settings.dlHost.empty()) {}

void BlobServers::useMirrors(MirrorSet* mirrors) {
  mirrors_ = mirrors;
  // The download server is one of the mirrors then.
  if (mirrors_) useDownloadServer_ = false;
}

void BlobServers::startPass(uint32_t workers) {
  if (!mirrors_) return;
  mirrors_->probeOnce(cancel_);
  kept_.clear();
  kept_.resize(workers);
  for (auto& row : kept_) row.resize(mirrors_->size());
}

void BlobServers::workerDone(int worker) {
  if (mirrors_) kept_[static_cast<size_t>(worker)].clear();
}

BlobServer BlobServers::choose(const MirrorTries& tries) {
  if (mirrors_) return mirrors_->choose(tries.failed);
  BlobServer server;
  server.host = useDownloadServer_ ? resolveDownloadServer(settings_, cancel_) : settings_.host;
  server.port = useDownloadServer_ ? settings_.dlPort : settings_.port;
  return server;
}

KeptConnection* BlobServers::connection(int worker, const BlobServer& server, KeptConnection* own) {
  if (!server.isMirror()) return own;
  if (!settings_.keepAlive) return nullptr;
  std::unique_ptr<KeptConnection>& kept = kept_[static_cast<size_t>(worker)][static_cast<size_t>(server.mirror)];
  // One worker's requests use one slot at a time.
  if (!kept) kept.reset(new KeptConnection(static_cast<unsigned>(worker) + kMirrorSlots));
  return kept.get();
}

void BlobServers::noteAttempt(const BlobServer& server, const TransferResult& result, uint64_t bytes,
                              const std::string& what, MirrorTries& tries, bool mayBeMissing) {
  // A standard file may be missing everywhere: the patch server's answer decides, the
  // mirror is not blamed.
  const bool local = result.outcome == TransferOutcome::LocalError || result.final() ||
                     result.outcome == TransferOutcome::Cancelled || (mayBeMissing && result.answered(404));
  const bool takenBack = result.outcome == TransferOutcome::TakenBack;
  const AttemptEnd end = result.done()  ? AttemptEnd::Worked
                         : takenBack    ? AttemptEnd::TakenBack
                         : local        ? AttemptEnd::NotCounted
                                        : AttemptEnd::ServerFailed;
  tries.lastOnMirror = server.isMirror() && !result.done() && end != AttemptEnd::NotCounted;
  if (server.isMirror() && mayBeMissing && result.answered(404)) tries.lastOnMirror = true;
  if (tries.lastOnMirror) {
    tries.failed.push_back(server.mirror);
    logPrintf("mirror %s:%d: %s %s (%s), another server takes %s", wideToUtf8(server.host).c_str(), server.port,
              what.c_str(), takenBack ? "taken back" : "failed", result.text.c_str(), takenBack ? "the rest" : "it");
  }
  dropped(mirrors_->ended(server, end, bytes));
}

void BlobServers::dropped(const std::vector<std::string>& lines) const {
  if (!lines.empty()) notice_(lines);
}

std::function<bool(Pace, uint64_t)> BlobServers::paceWatch(const BlobServer& server) {
  if (!server.isMirror()) return nullptr;
  auto reported = std::make_shared<Pace>();
  return [this, server, reported](Pace body, uint64_t remaining) {
    std::vector<std::string> lines;
    const bool back = mirrors_->moved(server, body.bytes - reported->bytes, body.ms - reported->ms, body,
                                      remaining, lines);
    *reported = body;
    dropped(lines);
    return back;
  };
}

Verdict BlobServers::verdict(const TransferResult& result, const MirrorTries& tries) const {
  const Verdict verdict = verdictOf(result);
  if (tries.lastOnMirror && (verdict == Verdict::Again || verdict == Verdict::Busy)) return Verdict::Elsewhere;
  return verdict;
}
