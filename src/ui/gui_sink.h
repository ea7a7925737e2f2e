// How an update run reports to the window: GuiSink stores each report in the shared
// progress record under its lock and posts WM_APP + 1, keeping at most one queued and at
// most one post per 50 ms for progress alone or for the next file of the same step. The
// sink runs on the update worker (and the transfer threads); takeProgress runs on the
// window thread.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/window_messages.h"
#include "update/report/update_sink.h"


struct UpdateProgress {
  UpdateStatus statusCode = UpdateStatus::Checking;
  int32_t statusA = 0;
  int32_t statusB = 0;
  std::string statusText;
  Trouble statusTrouble = Trouble::None;  // a failure status's trouble
  ProgressKind progressKind = ProgressKind::Work;
  uint64_t progressDone = 0;
  uint64_t progressTotal = 0;
  int64_t version = 0;
  bool hasVersion = false;
  std::string versionLabel;
  ResourcesInfo resources;
  bool resourcesReceived = false;
  int32_t filesDone = 0;   // files of the download pass in place
  int32_t filesCount = 0;
  // The next attempt after a failure: its number of how many, the tick it starts at and
  // what failed. 0 when no retry is pending; the next status or version report clears it.
  int32_t retryAttempt = 0;
  int32_t retryAttempts = 0;
  DWORD retryAt = 0;
  std::string retryCause;
  Trouble retryTrouble = Trouble::Other;
  // The pre-download of the upcoming release after a good run (version -1: none shown).
  int64_t predownloadVersion = -1;
  uint64_t predownloadDone = 0;
  uint64_t predownloadTotal = 0;
};

// Shared by the window and its workers; it outlives every worker that holds it.
struct ProgressChannel {
  ProgressChannel() { InitializeCriticalSection(&lock); }
  ~ProgressChannel() { DeleteCriticalSection(&lock); }
  ProgressChannel(const ProgressChannel&) = delete;
  ProgressChannel& operator=(const ProgressChannel&) = delete;

  CRITICAL_SECTION lock;
  UpdateProgress reported;
  std::atomic<LONG> postPending{0};
  std::atomic<HWND> window{nullptr};
};

class GuiSink : public IUpdateSink {
 public:
  using Clock = std::function<DWORD()>;
  explicit GuiSink(ProgressChannel& channel, Clock clock = GetTickCount);
  void status(UpdateStatus code, int32_t a, int32_t b, const std::string& text) override;
  void failed(UpdateStatus code, int32_t a, int32_t b, const Failure& failure) override;
  void progress(ProgressKind kind, uint64_t done, uint64_t total) override;
  void version(int64_t version, const std::string& clientVersion, const std::string& label) override;
  void resources(const ResourcesInfo& info) override;
  void retrying(int32_t attempt, int32_t attempts, uint32_t waitMs, const std::string& cause,
                Trouble trouble) override;
  void filesDone(int32_t done, int32_t count) override;
  // The pre-download's bytes (update/run/staging.h), posted like the progress.
  void predownload(int64_t version, uint64_t done, uint64_t total);

 private:
  void report(UpdateStatus code, int32_t a, int32_t b, const std::string& text, Trouble trouble);
  void post();
  ProgressChannel& channel_;
  Clock clock_;
  DWORD lastPostTick_ = 0;
};

// The window's side of WM_APP + 1: clears the pending flag first, then copies the record.
void takeProgress(ProgressChannel& channel, UpdateProgress& shown);

// The status line for statusCode, in the current interface language.
std::wstring statusLine(const UpdateProgress& progress);
