#include "formats/mirror_book.h"

#include <algorithm>

namespace {

// Bytes per millisecond of the timed attempts; 0 before there are enough of them.
double rateOf(const MirrorTally& t) {
  if (t.timedBytes < kMirrorSampleBytes) return 0;
  return static_cast<double>(t.timedBytes) / static_cast<double>(std::max<uint64_t>(t.timedMs, 1));
}

}  // namespace

bool MirrorBook::faster(size_t a, size_t b) const { return rateOf(tallies_[a]) > rateOf(tallies_[b]); }

int MirrorBook::choose(const std::vector<int>& tried) {
  int best = kPatchServer;
  for (size_t m = 0; m < tallies_.size(); ++m) {
    const MirrorTally& t = tallies_[m];
    if (t.dropped != MirrorDrop::None) continue;
    if (std::find(tried.begin(), tried.end(), static_cast<int>(m)) != tried.end()) continue;
    if (best == kPatchServer) {
      best = static_cast<int>(m);
      continue;
    }
    const MirrorTally& b = tallies_[static_cast<size_t>(best)];
    if (t.inFlight < b.inFlight || (t.inFlight == b.inFlight && faster(m, static_cast<size_t>(best))))
      best = static_cast<int>(m);
  }
  if (best != kPatchServer) ++tallies_[static_cast<size_t>(best)].inFlight;
  return best;
}

std::vector<size_t> MirrorBook::ended(int server, AttemptEnd end, uint64_t bytes, uint64_t ms) {
  if (server < 0 || static_cast<size_t>(server) >= tallies_.size()) {
    patchBytes_ += bytes;
    return {};
  }
  MirrorTally& t = tallies_[static_cast<size_t>(server)];
  if (t.inFlight > 0) --t.inFlight;
  t.bytes += bytes;
  std::vector<size_t> dropped;
  if (end == AttemptEnd::Worked) {
    ++t.fetches;
    t.failuresInARow = 0;
    if (bytes >= kMirrorTimedBytes) {
      t.timedBytes += bytes;
      t.timedMs += ms;
    }
    return dropSlow();
  }
  if (end == AttemptEnd::NotCounted) return dropped;
  ++t.failures;
  if (++t.failuresInARow >= kMirrorFailuresInARow && t.dropped == MirrorDrop::None) {
    t.dropped = MirrorDrop::Failures;
    dropped.push_back(static_cast<size_t>(server));
  }
  return dropped;
}

// A mirror far slower than the fastest goes; the last one in use always stays.
std::vector<size_t> MirrorBook::dropSlow() {
  std::vector<size_t> dropped;
  double best = 0;
  for (const MirrorTally& t : tallies_)
    if (t.dropped == MirrorDrop::None) best = std::max(best, rateOf(t));
  for (size_t m = 0; m < tallies_.size(); ++m) {
    MirrorTally& t = tallies_[m];
    const double rate = rateOf(t);
    if (t.dropped != MirrorDrop::None || rate == 0 || rate * kMirrorSlowFactor >= best || inUse() < 2) continue;
    t.dropped = MirrorDrop::Slow;
    dropped.push_back(m);
  }
  return dropped;
}

void MirrorBook::unanswered(size_t mirror, MirrorDrop why) {
  if (mirror < tallies_.size() && tallies_[mirror].dropped == MirrorDrop::None)
    tallies_[mirror].dropped = why;
}

size_t MirrorBook::inUse() const {
  return static_cast<size_t>(std::count_if(tallies_.begin(), tallies_.end(),
                                           [](const MirrorTally& t) { return t.dropped == MirrorDrop::None; }));
}

const char* mirrorDropText(MirrorDrop drop) {
  switch (drop) {
    case MirrorDrop::None: return "in use";
    case MirrorDrop::NoAnswer: return "does not answer";
    case MirrorDrop::Failures: return "3 failures in a row";
    case MirrorDrop::Slow: return "far slower than the others";
    case MirrorDrop::Address: return "its address is refused";
    case MirrorDrop::Certificate: return "its certificate is refused";
  }
  return "";
}
