// How the update engine reports: status, progress, the manifest's version and the facts
// about optional content. Called by the update thread and, during downloads, by transfer
// threads under the scheduler's lock, so calls never overlap. A sink never calls back.
#pragma once
#include <cstdint>
#include <string>

#include "formats/resources_info.h"
#include "update/transfer/transfer_result.h"

// What the run is doing; a and b of status() count where the phase has a count. The
// numbers are those of the window's messages.
enum class UpdateStatus : int32_t {
  Checking = 0,          // fetching the manifest
  NoConnection = 1,      // text: the error
  ManifestRejected = 2,  // text: the error
  UpdatingLauncher = 3,  // text: the launcher's path
  Verifying = 4,         // b: files to hash
  WaitingForGame = 5,
  Downloading = 6,       // a of b, text: the path
  Complete = 7,          // b: files downloaded
  Failed = 8,            // a of b, text: the path and why ("Data/a.bin: HTTP 404")
  SelfUpdateFailed = 9,  // text: the error
  Packing = 10,          // a of b, text: the path
  Compacting = 11,
  Unpacking = 12,        // a of b, text: the path
  NoRoom = 13,           // a: KiB more needed than the game folder's disk has free; text: the figures
};

enum class ProgressKind : int32_t {
  Work = 0,      // hashing, packing, unpacking, compacting
  Download = 1,  // bytes of the download pass
};

class IUpdateSink {
 public:
  virtual ~IUpdateSink() = default;
  virtual void status(UpdateStatus code, int32_t a, int32_t b, const std::string& text) = 0;
  // A failure status (NoConnection, ManifestRejected, Failed, SelfUpdateFailed, NoRoom):
  // status() with the failure's text as the text, and its trouble, from which alone the
  // window chooses its advice.
  virtual void failed(UpdateStatus code, int32_t a, int32_t b, const Failure& failure) = 0;
  virtual void progress(ProgressKind kind, uint64_t done, uint64_t total) = 0;
  virtual void version(int64_t version, const std::string& clientVersion, const std::string& label) = 0;
  virtual void resources(const ResourcesInfo& info) {}
  // A line worth the player's eye that no status stands for (a download mirror dropped).
  virtual void notice(const std::string& line) {}
  // A failed attempt is followed by another one after waitMs: `attempt` of `attempts` is
  // next; cause is the failure ("12029 (cannot connect)", "HTTP 404"), trouble its kind.
  virtual void retrying(int32_t attempt, int32_t attempts, uint32_t waitMs, const std::string& cause,
                        Trouble trouble) {}
  // Files of the download pass that are in place, of the pass's files.
  virtual void filesDone(int32_t done, int32_t count) {}
};
