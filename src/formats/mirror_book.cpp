/*
 * Keeps a tally for each mirror and decides from it which one serves the next fetch and which are
 * dropped. A choice counts a connection in flight and ended() takes it off again, so each mirror
 * chosen needs one matching end; moved() feeds the pace that ranks the mirrors and finds the slow
 * ones. A drop is final here, and the first reason stands. The methods that return a list name
 * just the mirrors that call dropped.
 */
#include "formats/mirror_book.h"

#include <algorithm>

namespace {

// Bytes per millisecond per connection, as a measure for the others; 0 before it is one.
double rateOf(const MirrorTally& t) {
  if (t.pace.bytes < kMirrorTimedBytes) return 0;
  // Time below the floor counts as the floor, so a short burst cannot pass for a very high rate.
  return paceRate(Pace{t.pace.bytes, std::max(t.pace.ms, kMirrorMeasureFloorMs)});
}

}  // namespace

bool MirrorBook::faster(size_t a, size_t b) const { return rateOf(tallies_[a]) > rateOf(tallies_[b]); }

// Fewest connections in flight wins, then the higher rate, then the lower index. With 2 in flight
// on mirror 0 and 1 on mirror 1, mirror 1 is taken even if it is slower. When all are tried or
// dropped, the answer is kPatchServer.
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
  // Counted at once, so the next choice already sees this load.
  if (best != kPatchServer) ++tallies_[static_cast<size_t>(best)].inFlight;
  return best;
}

std::vector<size_t> MirrorBook::ended(int server, AttemptEnd end, uint64_t bytes) {
  // An index outside the list means the patch server, which has a byte count but no failures or
  // drop.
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
    return dropped;
  }
  // These ends leave the run of failures as it is: they neither lengthen nor reset it.
  if (end == AttemptEnd::NotCounted || end == AttemptEnd::TakenBack) return dropped;
  ++t.failures;
  // Connections of a mirror already dropped may still fail; they are counted, but it is not
  // reported again.
  if (++t.failuresInARow >= kMirrorFailuresInARow && t.dropped == MirrorDrop::None) {
    t.dropped = MirrorDrop::Failures;
    dropped.push_back(static_cast<size_t>(server));
  }
  return dropped;
}

std::vector<size_t> MirrorBook::moved(int server, uint64_t bytes, uint64_t ms) {
  if (server < 0 || static_cast<size_t>(server) >= tallies_.size()) return {};
  Pace& pace = tallies_[static_cast<size_t>(server)].pace;
  pace.bytes += bytes;
  pace.ms += ms;
  // All mirrors are judged again, since new bytes on one can raise the rate the others are held
  // to.
  return dropSlow();
}

// Gives 0 when no other mirror in use has a measured rate; callers must read that as unknown.
double MirrorBook::fastestOther(int mirror) const {
  double best = 0;
  for (size_t m = 0; m < tallies_.size(); ++m)
    if (static_cast<int>(m) != mirror && tallies_[m].dropped == MirrorDrop::None) best = std::max(best, rateOf(tallies_[m]));
  return best;
}

bool MirrorBook::takeBack(int server, Pace soFar, uint64_t remaining) const {
  if (server < 0 || static_cast<size_t>(server) >= tallies_.size() || remaining == 0) return false;
  // A mirror dropped as slow loses its running pieces without a look at their own pace.
  if (tallies_[static_cast<size_t>(server)].dropped == MirrorDrop::Slow) return true;
  return shouldTakeBack(soFar, remaining, fastestOther(server));
}

// Wrong parts are counted only when proven, as the test stops at the first true condition. The run
// of failures in ended() is not touched.
std::vector<size_t> MirrorBook::blamed(size_t mirror, bool proven) {
  if (mirror >= tallies_.size()) return {};
  MirrorTally& t = tallies_[mirror];
  ++t.failures;
  // Every sender of a file that failed is counted, the innocent too: only proof drops one.
  if (!proven || ++t.wrongParts < kMirrorWrongParts || t.dropped != MirrorDrop::None) return {};
  t.dropped = MirrorDrop::WrongBytes;
  return {mirror};
}

// A mirror far slower per connection than the fastest goes once its connections ran long
// enough to tell; the last one in use always stays.
std::vector<size_t> MirrorBook::dropSlow() {
  std::vector<size_t> dropped;
  for (size_t m = 0; m < tallies_.size(); ++m) {
    MirrorTally& t = tallies_[m];
    // inUse() is asked anew each round because a drop in this loop lowers it: of two left, the
    // second stays once the first goes.
    if (t.dropped != MirrorDrop::None || t.pace.ms < kMirrorJudgeMs || inUse() < 2) continue;
    const double best = fastestOther(static_cast<int>(m));
    // Were the factor 4 and the best rate 100, a rate of 20 would go (80 is below 100) and 25
    // would stay.
    if (best == 0 || paceRate(t.pace) * kMirrorSlowFactor >= best) continue;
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
    // The number is spelled out here and for wrong parts below, so a change to either limit needs
    // its text changed too.
    case MirrorDrop::Failures: return "3 failures in a row";
    case MirrorDrop::Slow: return "far slower than the others";
    case MirrorDrop::Address: return "its address is refused";
    case MirrorDrop::Certificate: return "its certificate is refused";
    case MirrorDrop::WrongBytes: return "3 parts with wrong bytes";
  }
  return "";
}
