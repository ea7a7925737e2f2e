// Which server an attempt of a download pass goes to when mirrors serve the blobs: the
// mirror in use with the fewest transfers in flight, never one that already failed the
// same transfer, and the patch server once no mirror is left for it. A mirror is dropped
// after failures in a row, after parts whose bytes proved wrong, or when it is far slower
// per connection than the fastest one; a transfer far slower than another server would be
// is taken back. Pure bookkeeping; the caller serialises the calls (the scheduler's lock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/mirror_judge.h"

constexpr uint32_t kMirrorFailuresInARow = 3;
constexpr uint32_t kMirrorWrongParts = 3;
// Speeds are the bytes of the answers' bodies over their connections' time. A mirror is
// judged slow once its connections ran kMirrorJudgeMs together; one is a measure for the
// others once it delivered kMirrorTimedBytes.
constexpr uint64_t kMirrorJudgeMs = 3000;
constexpr uint64_t kMirrorTimedBytes = 262144;
// A measure's time counts as at least this much: a first body that was waiting in the
// socket when its headers came is not the link's speed.
constexpr uint64_t kMirrorMeasureFloorMs = 100;
constexpr uint32_t kMirrorSlowFactor = 8;

enum class MirrorDrop { None, NoAnswer, Failures, Slow, Address, Certificate, WrongBytes };

struct MirrorTally {
  uint64_t bytes = 0;     // every byte received from it
  uint32_t fetches = 0;   // attempts that worked
  uint32_t failures = 0;  // attempts it failed
  uint32_t failuresInARow = 0;
  uint32_t inFlight = 0;
  uint32_t wrongParts = 0;  // parts whose bytes proved wrong
  Pace pace;                // bodies' bytes over their connections' time, in flight or ended
  MirrorDrop dropped = MirrorDrop::None;
};

// How an attempt ended, as the mirror's record counts it.
enum class AttemptEnd {
  Worked,
  ServerFailed,  // the server's fault (no answer, a bad status, wrong bytes): counts against it
  NotCounted,    // this machine's fault, or cancelled: says nothing about the server
  TakenBack,     // far slower than another server: the rest goes there (not a failure)
};

class MirrorBook {
 public:
  static constexpr int kPatchServer = -1;
  explicit MirrorBook(size_t mirrors) : tallies_(mirrors) {}

  // The server for the next attempt of a transfer that the mirrors in tried failed: the
  // mirror in use with the fewest in flight among the others (ties: the one delivering
  // faster, then the first listed), or kPatchServer. Counted in flight until ended().
  int choose(const std::vector<int>& tried);
  // The attempt on server (a choose() result) ended with bytes received. Returns the
  // mirrors this drops, if any.
  std::vector<size_t> ended(int server, AttemptEnd end, uint64_t bytes);
  // An attempt in flight on server moved bytes more in ms more of its body. Returns the
  // mirrors found far slower than the fastest, if any.
  std::vector<size_t> moved(int server, uint64_t bytes, uint64_t ms);
  // Whether an attempt on server that moved soFar, with remaining bytes left, goes to a
  // faster server instead: always on a mirror dropped for being slow, else shouldTakeBack
  // against the fastest other mirror in use. Never on the patch server.
  bool takeBack(int server, Pace soFar, uint64_t remaining) const;
  // A file joined from parts the mirror sent failed its digest (a failure), or (proven)
  // bytes it sent differed from another server's and that server's made the file right
  // (kMirrorWrongParts of them drop it). Returns the mirror when this drops it.
  std::vector<size_t> blamed(size_t mirror, bool proven);
  // The mirror did not answer before the pass began (or was refused then: why).
  void unanswered(size_t mirror, MirrorDrop why = MirrorDrop::NoAnswer);

  size_t size() const { return tallies_.size(); }
  const MirrorTally& tally(size_t mirror) const { return tallies_[mirror]; }
  uint64_t patchServerBytes() const { return patchBytes_; }
  size_t inUse() const;

 private:
  bool faster(size_t a, size_t b) const;
  double fastestOther(int mirror) const;
  std::vector<size_t> dropSlow();
  std::vector<MirrorTally> tallies_;
  uint64_t patchBytes_ = 0;
};

// "does not answer", "3 failures in a row", "far slower than the others", ...
const char* mirrorDropText(MirrorDrop drop);
