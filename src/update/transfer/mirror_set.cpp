/*
 * Decides which server a file or part is fetched from, a mirror or the patch server, and stops
 * using mirrors that fail. A set is built from the settings and probed once before downloads;
 * after that a worker asks choose for a server and reports back through moved, ended and blamed,
 * which can drop a mirror. The tallies behind these decisions sit in book_, shared by the workers
 * under lock_. Through a process-wide peer check the set also judges the address a mirror's
 * connection really reached.
 */
#include "update/transfer/mirror_set.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "base/wintext.h"
#include "update/transfer/download.h"
#include "update/transfer/host_addresses.h"
#include "update/transfer/http.h"

// Null means that there is no set, either because the setting is empty or because no entry in it
// can be used.
std::unique_ptr<MirrorSet> MirrorSet::fromSettings(const LauncherSettings& settings, HANDLE cancel) {
  if (settings.mirrors.empty()) return nullptr;
  MirrorList list = parseMirrorList(wideToUtf8(settings.mirrors), shieldLocalAddress);
  for (const std::string& refused : list.refused) logPrintf("KVLauncher.ini Mirrors: %s; left out", refused.c_str());
  if (list.mirrors.empty()) {
    logPrintf("KVLauncher.ini Mirrors: no usable mirror; files come as without it");
    return nullptr;
  }
  // The configured download server joins as one more mirror at the end, unless the list already
  // has it. Its name is put in lower case so that another spelling does not make it a second
  // entry.
  if (!settings.dlHost.empty()) {
    const MirrorAddress server{asciiLower(wideToUtf8(resolveDownloadServer(settings, cancel))), settings.dlPort};
    bool listed = false;
    for (const MirrorAddress& m : list.mirrors) listed = listed || m == server;
    if (!listed) list.mirrors.push_back(server);
  }
  return std::unique_ptr<MirrorSet>(new MirrorSet(settings, std::move(list.mirrors)));
}

// One index m names the same mirror in addresses_, hosts_, paths_ and book_. book_ takes its size
// from addresses_, as mirrors has been moved from by then, so addresses_ has to stay declared
// before book_.
MirrorSet::MirrorSet(const LauncherSettings& settings, std::vector<MirrorAddress> mirrors)
    : settings_(settings), addresses_(std::move(mirrors)), book_(addresses_.size()) {
  for (const MirrorAddress& m : addresses_) {
    hosts_.push_back(widenAscii(m.host));
    paths_.push_back(widenAscii(m.basePath));
  }
}

namespace {

// The sets whose mirrors' connections are judged; never locked while a set's own lock is held.
std::mutex judgedLock;
// Plain pointers, not owned: a set adds itself in judgeConnections and its destructor takes it
// out.
std::vector<MirrorSet*> judged;
std::atomic<bool> unknownPeerLogged{false};

// Runs inside sendRequest on the requesting thread. The lock is held through refusedPeer, so a set
// cannot be destroyed while it judges; the first set with an objection decides.
std::string judgePeer(const std::wstring& host, HINTERNET request) {
  std::lock_guard<std::mutex> hold(judgedLock);
  for (MirrorSet* set : judged) {
    std::string why = set->refusedPeer(host, request);
    if (!why.empty()) return why;
  }
  return std::string();
}

// The patch server is this machine when its name leads only to local addresses; the
// shield's address is not: its relay leads to the real server elsewhere.
bool patchServerIsLocal(const LauncherSettings& settings) {
  // One address elsewhere is enough for false, and so is a name that does not resolve.
  const std::string host = wideToUtf8(settings.host);
  if (host == shieldLocalAddress) return false;
  std::vector<ResolvedAddress> addresses;
  std::string ignored;
  if (!resolveHost(host, addresses, ignored)) return false;
  for (const ResolvedAddress& address : addresses)
    if (!isLocalAddress(address)) return false;
  return true;
}

}  // namespace

// Waits for a judgement in progress before the members go. The peer check stays installed; with no
// set left in the list it refuses nothing.
MirrorSet::~MirrorSet() {
  std::lock_guard<std::mutex> hold(judgedLock);
  judged.erase(std::remove(judged.begin(), judged.end(), this), judged.end());
}

// lock_ is released before judgedLock is taken. judgePeer takes them the other way round,
// judgedLock first, so nesting them here could deadlock.
void MirrorSet::judgeConnections(bool patchServerLocal) {
  {
    Locked hold(lock_);
    patchServerLocal_ = patchServerLocal;
  }
  std::lock_guard<std::mutex> hold(judgedLock);
  if (std::find(judged.begin(), judged.end(), this) == judged.end()) judged.push_back(this);
  setPeerCheck(&judgePeer);
}

// Gives an empty text for the patch server and for hosts that are not in this set; other requests
// of the program pass through the same check. A text returned here becomes the request's error
// text, with code 1225.
std::string MirrorSet::refusedPeer(const std::wstring& host, HINTERNET request) {
  if (asciiLower(wideToUtf8(host)) == asciiLower(wideToUtf8(settings_.host))) return std::string();
  // An exact match will do, because check and choose give out these same strings as the host.
  const auto found = std::find(hosts_.begin(), hosts_.end(), host);
  if (found == hosts_.end()) return std::string();
  const size_t m = static_cast<size_t>(found - hosts_.begin());
  ResolvedAddress address;
  std::string error;
  if (!connectedAddress(request, address, error)) {
    // Not known is not refused: the names were judged at the probe.
    if (!unknownPeerLogged.exchange(true))
      logPrintf("mirror %s: the address a connection reached cannot be read (%s); mirrors are judged by their "
                "names alone", mirrorName(addresses_[m]).c_str(), error.c_str());
    return std::string();
  }
  Locked hold(lock_);
  const std::string why = refusedBecause(address, shieldLocalAddress, patchServerLocal_);
  if (why.empty()) return why;
  // Several workers may be connected to the mirror at once; only the first refusal finds it not
  // yet dropped and logs it.
  if (book_.tally(m).dropped == MirrorDrop::None)
    logPrintf("mirror %s: connected to %s; not used in this run", mirrorName(addresses_[m]).c_str(), why.c_str());
  book_.unanswered(m, MirrorDrop::Address);
  return "connected to " + why + "; refused";
}

// The addresses are judged before the probe, so a mirror whose name leads to a refused one is sent
// no request. why stays empty when the mirror merely gives no answer to the probe, and probeOnce
// words its log line by that.
MirrorDrop MirrorSet::check(size_t m, bool patchServerLocal, HANDLE cancel, std::string& why) const {
  const MirrorAddress& mirror = addresses_[m];
  std::vector<ResolvedAddress> addresses;
  if (!resolveHost(mirror.host, addresses, why)) return MirrorDrop::NoAnswer;
  why = refusedAddress(addresses, shieldLocalAddress, patchServerLocal);
  if (!why.empty()) return MirrorDrop::Address;
  uint32_t error = 0;
  if (probeServer(hosts_[m], mirror.port, cancel, mirror.secure, paths_[m], &error)) return MirrorDrop::None;
  why = isCertificateError(error) ? "its certificate is refused (" + httpErrorText(error) + ")" : std::string();
  return why.empty() ? MirrorDrop::NoAnswer : MirrorDrop::Certificate;
}

// The flag is set before the work starts, so a second caller returns at once, possibly before the
// verdicts are in the book.
void MirrorSet::probeOnce(HANDLE cancel) {
  {
    Locked hold(lock_);
    if (probed_) return;
    probed_ = true;
  }
  const bool patchServerLocal = patchServerIsLocal(settings_);
  // Has to come before the probes, so that their own connections are judged as well.
  judgeConnections(patchServerLocal);
  // Sized beforehand, so each probe thread writes to its own elements without a lock, and they are
  // read only after the joins.
  std::vector<MirrorDrop> verdicts(addresses_.size(), MirrorDrop::None);
  std::vector<std::string> whys(addresses_.size());
  std::vector<std::thread> probes;
  // With one thread per mirror the wait is that of the slowest probe, not the sum of them.
  for (size_t m = 0; m < addresses_.size(); ++m)
    probes.emplace_back([&, m] { verdicts[m] = check(m, patchServerLocal, cancel, whys[m]); });
  for (std::thread& t : probes) t.join();
  std::string names;
  // Taken only after the joins: a probe's connection may need lock_ in refusedPeer, and holding it
  // while waiting would deadlock.
  Locked hold(lock_);
  for (size_t m = 0; m < addresses_.size(); ++m) {
    const std::string name = mirrorName(addresses_[m]);
    if (verdicts[m] == MirrorDrop::None) {
      names += (names.empty() ? "" : ", ") + name;
      continue;
    }
    if (book_.tally(m).dropped != MirrorDrop::None) continue;  // its probe reached a refused address: logged
    book_.unanswered(m, verdicts[m]);
    if (whys[m].empty())
      logPrintf("mirror %s does not answer; not used in this run", name.c_str());
    else
      logPrintf("mirror %s: %s; not used in this run", name.c_str(), whys[m].c_str());
  }
  logPrintf("files come from %u mirrors (%s), the patch server takes what no mirror is left for",
            static_cast<unsigned>(book_.inUse()), names.empty() ? "none" : names.c_str());
}

// Only the book needs the lock; the names, ports and paths do not change after the constructor.
// For the patch server, secure and basePath keep their defaults.
BlobServer MirrorSet::choose(const std::vector<int>& tried) {
  int mirror;
  {
    Locked hold(lock_);
    mirror = book_.choose(tried);
  }
  BlobServer server;
  server.mirror = mirror;
  if (mirror == MirrorBook::kPatchServer) {
    server.host = settings_.host;
    server.port = settings_.port;
  } else {
    const size_t m = static_cast<size_t>(mirror);
    server.host = hosts_[m];
    server.port = addresses_[m].port;
    server.secure = addresses_[m].secure;
    server.basePath = paths_[m];
  }
  return server;
}

// The caller holds lock_, since the tallies are read here. The log gets the failure and byte
// counts, while the returned lines are shorter and carry just the name and the reason.
std::vector<std::string> MirrorSet::droppedLines(const std::vector<size_t>& dropped) {
  std::vector<std::string> lines;
  for (size_t m : dropped) {
    const MirrorTally& t = book_.tally(m);
    const std::string name = mirrorName(addresses_[m]);
    const char* why = mirrorDropText(t.dropped);
    logPrintf("mirror %s dropped: %s (%u failures, %llu bytes from it)", name.c_str(), why, t.failures,
              static_cast<unsigned long long>(t.bytes));
    lines.push_back(formatString("download mirror %s dropped (%s)", name.c_str(), why));
  }
  return lines;
}

std::vector<std::string> MirrorSet::ended(const BlobServer& server, AttemptEnd end, uint64_t bytes) {
  Locked hold(lock_);
  return droppedLines(book_.ended(server.mirror, end, bytes));
}

// The progress is booked first, so takeBack decides with these bytes counted. Lines about dropped
// mirrors are added to what dropped already holds. The patch server gets false at once.
bool MirrorSet::moved(const BlobServer& server, uint64_t bytes, uint64_t ms, Pace soFar, uint64_t remaining,
                      std::vector<std::string>& dropped) {
  if (!server.isMirror()) return false;
  Locked hold(lock_);
  for (std::string& line : droppedLines(book_.moved(server.mirror, bytes, ms))) dropped.push_back(std::move(line));
  return book_.takeBack(server.mirror, soFar, remaining);
}

// An index outside the set, a negative one included, names no mirror and changes nothing. proven
// separates a mirror whose bytes differed from another server's from one that merely supplied
// parts of a file that failed its digest.
std::vector<std::string> MirrorSet::blamed(int mirror, bool proven, const std::string& what) {
  if (mirror < 0 || static_cast<size_t>(mirror) >= addresses_.size()) return {};
  Locked hold(lock_);
  const std::string name = mirrorName(addresses_[static_cast<size_t>(mirror)]);
  if (proven)
    logPrintf("mirror %s: %s had wrong bytes (another server's differ)", name.c_str(), what.c_str());
  else
    logPrintf("mirror %s: sent parts of %s, which failed its digest", name.c_str(), what.c_str());
  return droppedLines(book_.blamed(static_cast<size_t>(mirror), proven));
}

void MirrorSet::logSummary() {
  Locked hold(lock_);
  if (!probed_) return;  // no download pass ran
  // Mirrors dropped on the way are listed too, with the bytes they gave until then.
  for (size_t m = 0; m < addresses_.size(); ++m) {
    const MirrorTally& t = book_.tally(m);
    logPrintf("mirror %s: %llu bytes, %u files / parts, %u failures, %s%s", mirrorName(addresses_[m]).c_str(),
              static_cast<unsigned long long>(t.bytes), t.fetches, t.failures,
              t.dropped == MirrorDrop::None ? "" : "dropped: ", mirrorDropText(t.dropped));
  }
  logPrintf("patch server: %llu bytes of files / parts (no mirror left for them)",
            static_cast<unsigned long long>(book_.patchServerBytes()));
}
