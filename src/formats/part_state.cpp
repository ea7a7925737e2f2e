/*
 * Writes and reads the text record of how far each part of a download has come, and compares such
 * a record with a planned layout. parsePartState accepts a record only if its parts cover the
 * content without gap or overlap. partStateFits then compares content and ranges, leaving the done
 * counts aside.
 */
#include "formats/part_state.h"

#include "base/text.h"

namespace {

// "a b c" of decimals into out; false unless exactly count of them.
bool decimals(const std::string& line, size_t count, std::vector<uint64_t>& out) {
  out.clear();
  size_t at = 0;
  while (at <= line.size()) {
    const size_t end = line.find(' ', at);
    uint64_t value = 0;
    if (!parseDecimal(line.substr(at, end == std::string::npos ? std::string::npos : end - at), value)) return false;
    out.push_back(value);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Both too few and too many numbers fail: with count 3, "1 2" and "1 2 3 4" are refused.
  return out.size() == count;
}

}  // namespace

std::string formatPartState(const PartState& state) {
  std::string text = "KVPARTS 1\n" + state.sha256 + " " + std::to_string(state.size) + "\n";
  for (const PartProgress& part : state.parts)
    text += std::to_string(part.range.start) + " " + std::to_string(part.range.length) + " " +
            std::to_string(part.done) + "\n";
  return text + "end\n";
}

bool parsePartState(const std::string& text, PartState& state) {
  // Clears old content first, but a later failure can leave state half filled, so it is meaningful
  // only after true.
  state = PartState();
  const std::vector<std::string> lines = nonEmptyLines(text);
  // Four lines are the least: header, digest line, one part and "end". Content of size 0 never
  // parses, since a part must have a length above 0.
  if (lines.size() < 4 || lines.front() != "KVPARTS 1" || lines.back() != "end") return false;
  const std::string& head = lines[1];
  const size_t blank = head.find(' ');
  if (blank == std::string::npos || !isLowerHexDigest(head.substr(0, blank)) ||
      !parseDecimal(head.substr(blank + 1), state.size))
    return false;
  state.sha256 = head.substr(0, blank);
  uint64_t next = 0;
  std::vector<uint64_t> fields;
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    if (!decimals(lines[i], 3, fields)) return false;
    PartProgress part;
    part.range.start = fields[0];
    part.range.length = fields[1];
    part.done = fields[2];
    // Comparing with size - next avoids a sum that could wrap, and next never exceeds size. For
    // size 100, parts "0 60 60" and "60 40 5" move next to 60 and then 100; a second length of 41
    // would exceed the 40 left.
    if (part.range.start != next || part.range.length == 0 || part.range.length > state.size - next ||
        part.done > part.range.length)
      return false;
    next += part.range.length;
    state.parts.push_back(part);
  }
  // Refuses parts that stop short of the end, such as a lone 0 to 60 of 100.
  return next == state.size;
}

bool partStateFits(const PartState& state, const std::string& sha256, uint64_t size,
                   const std::vector<ByteRange>& layout) {
  if (state.sha256 != sha256 || state.size != size || state.parts.size() != layout.size()) return false;
  for (size_t i = 0; i < layout.size(); ++i)
    if (state.parts[i].range.start != layout[i].start || state.parts[i].range.length != layout[i].length)
      return false;
  return true;
}
