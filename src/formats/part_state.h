// The control file of a download in parts ("<file>.kvpart" beside "<file>.kvctl"): the
// digest and size of the content and, for each part, its byte range and how many of its
// first bytes are in the part file. It is written only after the part file's bytes it
// describes are flushed, so a later run for the same digest and size may resume each part
// from there; the joined file's digest still decides. Pure, any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/download_plan.h"

struct PartProgress {
  ByteRange range;
  uint64_t done = 0;  // at most range.length
};

struct PartState {
  std::string sha256;  // 64 lower-case hex digits
  uint64_t size = 0;
  std::vector<PartProgress> parts;
};

// "KVPARTS 1", "<sha256> <size>", one "<start> <length> <done>" line per part, "end".
std::string formatPartState(const PartState& state);
// False for anything else, and for parts that do not cover 0..size-1 in order, one after
// the other, or record more done bytes than their length.
bool parsePartState(const std::string& text, PartState& state);
// The state resumes a download of this content cut into this layout.
bool partStateFits(const PartState& state, const std::string& sha256, uint64_t size,
                   const std::vector<ByteRange>& layout);
