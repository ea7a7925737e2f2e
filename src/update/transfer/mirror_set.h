// The download mirrors of one update run ([Server] Mirrors, and the download server beside
// them): probed once, then each attempt of a download pass asks which server to use and
// says how it went. Mirrors are reached directly (the game shield relays only the patch
// server); the patch server takes what no mirror is left for. Any thread; one lock.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/settings.h"
#include "formats/mirror_book.h"
#include "formats/mirror_list.h"
#include "update/transfer/range_transport.h"

class MirrorSet {
 public:
  // Null when Mirrors names no usable mirror (each refused entry is logged): the run then
  // fetches as it always has. Otherwise DlHost's server (DlHost2 when DlHost does not
  // answer) joins the list last, at DlPort, unless it is listed already.
  static std::unique_ptr<MirrorSet> fromSettings(const LauncherSettings& settings, HANDLE cancel);
  MirrorSet(const LauncherSettings& settings, std::vector<MirrorAddress> mirrors);
  ~MirrorSet();
  MirrorSet(const MirrorSet&) = delete;
  MirrorSet& operator=(const MirrorSet&) = delete;

  // The first time only, for every mirror at once: its name resolved (one that leads to
  // the shield's address, or to this machine while the patch server is elsewhere, is not
  // used), then HEAD of its base path (one without an answer, or whose certificate the
  // system refuses, is not used). Logs the list.
  void probeOnce(HANDLE cancel);
  // From now on (probeOnce calls it) every request to a mirror's host is judged by the
  // address it connected to, as the names were at the probe: one refused fails, and the
  // mirror is not used again. The patch server's own name is left as it is.
  void judgeConnections(bool patchServerLocal);
  // The peer check's answer for a request to host; empty unless host is one of these
  // mirrors and its connection reached a refused address.
  std::string refusedPeer(const std::wstring& host, HINTERNET request);
  // The server for a transfer's next attempt, avoiding the mirrors in tried.
  BlobServer choose(const std::vector<int>& tried);
  // The attempt ended. Logs each mirror it drops and returns the console's line for it.
  std::vector<std::string> ended(const BlobServer& server, AttemptEnd end, uint64_t bytes);
  // An attempt in flight moved bytes more in ms more; soFar is its body's pace, remaining
  // its bytes still to come. True when the rest goes to a faster server (the caller ends
  // the attempt as TakenBack). Mirrors this finds far slower go into dropped, as ended's.
  bool moved(const BlobServer& server, uint64_t bytes, uint64_t ms, Pace soFar, uint64_t remaining,
             std::vector<std::string>& dropped);
  // A joined file with parts from the mirror failed its digest, or (proven) what the mirror
  // sent differed from another server's: logged, counted against it; the console's line
  // when this drops it.
  std::vector<std::string> blamed(int mirror, bool proven, const std::string& what);
  size_t size() const { return addresses_.size(); }
  const std::vector<MirrorAddress>& addresses() const { return addresses_; }
  // One line per mirror: bytes, files and parts, failures, in use or why dropped; and the
  // patch server's bytes when it stood in.
  void logSummary();

 private:
  const LauncherSettings& settings_;
  std::vector<MirrorAddress> addresses_;
  // Why mirror m may not be used (None when it may), with the log's text unless it simply
  // does not answer.
  MirrorDrop check(size_t m, bool patchServerLocal, HANDLE cancel, std::string& why) const;
  // Under lock_: logs each dropped mirror, returns the console's lines.
  std::vector<std::string> droppedLines(const std::vector<size_t>& dropped);

  std::vector<std::wstring> hosts_;
  std::vector<std::wstring> paths_;  // base paths
  CriticalSection lock_;
  MirrorBook book_;  // under lock_
  bool probed_ = false;
  bool patchServerLocal_ = false;  // under lock_, set by judgeConnections
};
