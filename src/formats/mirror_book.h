// Which server an attempt of a download pass goes to when mirrors serve the blobs: the
// mirror in use with the fewest transfers in flight, never one that already failed the
// same transfer, and the patch server once no mirror is left for it. A mirror is dropped
// after failures in a row or when it is far slower than the fastest one. Pure bookkeeping;
// the caller serialises the calls (the scheduler's lock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kMirrorFailuresInARow = 3;
// Speeds are compared once a mirror has delivered this much in attempts of at least
// kMirrorTimedBytes each (small files measure the round trip, not the link).
constexpr uint64_t kMirrorSampleBytes = 4194304;
constexpr uint64_t kMirrorTimedBytes = 262144;
constexpr uint32_t kMirrorSlowFactor = 8;

enum class MirrorDrop { None, NoAnswer, Failures, Slow, Address, Certificate };

struct MirrorTally {
  uint64_t bytes = 0;     // every byte received from it
  uint32_t fetches = 0;   // attempts that worked
  uint32_t failures = 0;  // attempts it failed
  uint32_t failuresInARow = 0;
  uint32_t inFlight = 0;
  uint64_t timedBytes = 0, timedMs = 0;  // of the timed attempts that worked
  MirrorDrop dropped = MirrorDrop::None;
};

// How an attempt ended, as the mirror's record counts it.
enum class AttemptEnd {
  Worked,
  ServerFailed,  // the server's fault (no answer, a bad status, wrong bytes): counts against it
  NotCounted,    // this machine's fault, or cancelled: says nothing about the server
};

class MirrorBook {
 public:
  static constexpr int kPatchServer = -1;
  explicit MirrorBook(size_t mirrors) : tallies_(mirrors) {}

  // The server for the next attempt of a transfer that the mirrors in tried failed: the
  // mirror in use with the fewest in flight among the others (ties: the one delivering
  // faster, then the first listed), or kPatchServer. Counted in flight until ended().
  int choose(const std::vector<int>& tried);
  // The attempt on server (a choose() result) ended with bytes received in ms. Returns the
  // mirrors this drops, if any.
  std::vector<size_t> ended(int server, AttemptEnd end, uint64_t bytes, uint64_t ms);
  // The mirror did not answer before the pass began (or was refused then: why).
  void unanswered(size_t mirror, MirrorDrop why = MirrorDrop::NoAnswer);

  size_t size() const { return tallies_.size(); }
  const MirrorTally& tally(size_t mirror) const { return tallies_[mirror]; }
  uint64_t patchServerBytes() const { return patchBytes_; }
  size_t inUse() const;

 private:
  bool faster(size_t a, size_t b) const;
  std::vector<size_t> dropSlow();
  std::vector<MirrorTally> tallies_;
  uint64_t patchBytes_ = 0;
};

// "does not answer", "3 failures in a row", "far slower than the others", ...
const char* mirrorDropText(MirrorDrop drop);
