/*
 * Writes and checks a chunk index in two levels: a header line, a top level with one fixed-size
 * entry per group, then each group's list of chunk lengths and digests. formatChunkIndex2() builds
 * the whole. A reader can take it in pieces: chunkTopBytes() tells from the header how many bytes
 * the top level needs, parseChunkTop() checks those and works out where each group's list starts,
 * and parseGroupList() turns one list into chunks with file offsets. Counts are held against
 * limits drawn from the file size before memory is taken for them.
 */
#include "formats/chunk_groups.h"

#include "base/text.h"
#include "formats/content_chunks.h"

namespace {

constexpr size_t kHeaderLimit = 200;
constexpr std::string_view kMagic = "KVCHUNKS 2 ";

void getDigest(const char* at, ChunkDigest& digest) {
  for (size_t b = 0; b < digest.size(); ++b) digest[b] = static_cast<uint8_t>(at[b]);
}

bool refuse(std::string& reason, const char* text) {
  reason = text;
  return false;
}

struct Header {
  uint64_t lineBytes = 0, chunks = 0, groups = 0;
};

// The header's seven fields after the magic: digest, size, chunks, groups, min, avg, max.
bool parseHeader(std::string_view bytes, const std::string& sha256, uint64_t size, Header& header,
                 std::string& reason) {
  // The line feed must lie within the first kHeaderLimit bytes, which is what lets chunkTopLimit()
  // bound the header.
  const size_t lf = bytes.substr(0, kHeaderLimit).find('\n');
  if (bytes.substr(0, kMagic.size()) != kMagic || lf == std::string_view::npos)
    return refuse(reason, "not a version 2 chunk index");
  // The length cannot wrap: the magic matched and has no line feed in it, so lf lies beyond it.
  const std::string line(bytes.substr(kMagic.size(), lf - kMagic.size()));
  uint64_t numbers[6] = {};
  std::string digest;
  size_t at = 0;
  for (int field = 0; field < 7; ++field) {
    const size_t end = line.find(' ', at);
    const bool last = field == 6;
    // The seventh field must be the one without a space after it, so both too few and too many
    // fields are refused.
    if (last != (end == std::string::npos)) return refuse(reason, "a malformed header");
    const std::string text = line.substr(at, last ? std::string::npos : end - at);
    if (field == 0) {
      if (!isLowerHexDigest(text)) return refuse(reason, "a malformed header");
      digest = text;
    } else if ((text.size() > 1 && text[0] == '0') || !parseDecimal(text, numbers[field - 1])) {
      return refuse(reason, "a malformed header");
    }
    at = end + 1;
  }
  if (digest != sha256 || numbers[0] != size) return refuse(reason, "made for other content");
  // The length checks in parseChunkTop() and parseGroupList() use this program's chunk sizes, so
  // an index made with others could not be judged by them.
  if (numbers[3] != kChunkMin || numbers[4] != kChunkAvg || numbers[5] != kChunkMax)
    return refuse(reason, "made with other chunk sizes");
  header.lineBytes = lf + 1;
  header.chunks = numbers[1];
  header.groups = numbers[2];
  if (size == 0 || header.chunks == 0 || header.groups == 0 || header.groups > header.chunks)
    return refuse(reason, "a chunk or group count that cannot be");
  // parseChunkTop() sizes its vector by the group count, so a count too large for the file has to
  // stop here.
  if (header.chunks > size / kChunkAverageFloor + 1 || header.groups > groupCountLimit(size))
    return refuse(reason, "more chunks or groups than the file can need");
  return true;
}

}  // namespace

// The added one covers the remainder of the division and allows a file smaller than
// kGroupAverageFloor its one group.
uint64_t groupCountLimit(uint64_t fileSize) { return fileSize / kGroupAverageFloor + 1; }

// An upper bound for the topBytes of any header parseHeader() accepts, known from the file size
// alone.
uint64_t chunkTopLimit(uint64_t fileSize) { return kHeaderLimit + groupCountLimit(fileSize) * kGroupEntryBytes; }

uint64_t chunkTopMemory(uint64_t fileSize) {
  return chunkTopLimit(fileSize) +
         groupCountLimit(fileSize) * (sizeof(ChunkGroup) + sizeof(ChunkEntry) + sizeof(uint32_t) + 1);
}

// This layout is also what groupDigest is given, so changing it changes the group digests as well
// as what parseGroupList() must read.
void appendListEntry(std::string& list, uint32_t length, const ChunkDigest& digest) {
  putLittle(list, length, 4);
  list.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The chunks must follow one another from offset 0: list entries hold lengths without offsets, and
// each group is taken to start where the one before ended. Without chunks the result has zero
// groups, which parseHeader() refuses.
std::string formatChunkIndex2(const std::string& sha256, uint64_t size, const std::vector<ChunkEntry>& chunks,
                              const std::function<ChunkDigest(std::string_view)>& groupDigest) {
  std::string top, lists, list;
  uint64_t groups = 0, start = 0;
  uint32_t count = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    appendListEntry(list, chunks[i].length, chunks[i].digest);
    ++count;
    // The last chunk closes its group whatever its digest. With five chunks and a group end after
    // the third, the groups have 3 and 2 chunks.
    if (i + 1 < chunks.size() && !groupEndsAfter(chunks[i].digest, count)) continue;
    const uint64_t end = chunks[i].offset + chunks[i].length;
    putLittle(top, start, 8);
    putLittle(top, end - start, 4);
    putLittle(top, count, 4);
    const ChunkDigest digest = groupDigest(list);
    top.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    // Lists are gathered apart from the top level, because all group entries come before the first
    // list.
    lists += list;
    list.clear();
    ++groups;
    count = 0;
    start = end;
  }
  return std::string(kMagic) + sha256 + " " + std::to_string(size) + " " + std::to_string(chunks.size()) + " " +
         std::to_string(groups) + " " + std::to_string(kChunkMin) + " " + std::to_string(kChunkAvg) + " " +
         std::to_string(kChunkMax) + "\n" + top + lists;
}

// The bytes need to reach just to the end of the header line; the top level itself may still be
// absent.
bool chunkTopBytes(std::string_view bytes, const std::string& sha256, uint64_t size, uint64_t& topBytes,
                   std::string& reason) {
  Header header;
  if (!parseHeader(bytes, sha256, size, header, reason)) return false;
  topBytes = header.lineBytes + header.groups * kGroupEntryBytes;
  return true;
}

bool parseChunkTop(std::string_view bytes, const std::string& sha256, uint64_t size, ChunkTop& top,
                   std::string& reason) {
  // Emptied first and filled after the last check, so a refusal leaves no half-read groups behind.
  top = ChunkTop();
  Header header;
  if (!parseHeader(bytes, sha256, size, header, reason)) return false;
  const uint64_t topBytes = header.lineBytes + header.groups * kGroupEntryBytes;
  if (bytes.size() < topBytes) return refuse(reason, "its top level is cut short");
  std::vector<ChunkGroup> groups(static_cast<size_t>(header.groups));
  uint64_t next = 0, chunks = 0;
  for (uint64_t i = 0; i < header.groups; ++i) {
    const char* at = bytes.data() + header.lineBytes + i * kGroupEntryBytes;
    ChunkGroup& group = groups[static_cast<size_t>(i)];
    group.offset = getLittle(at, 8);
    group.length = static_cast<uint32_t>(getLittle(at + 8, 4));
    group.count = static_cast<uint32_t>(getLittle(at + 12, 4));
    getDigest(at + 16, group.digest);
    // The position in the whole index, header included. With groups of 3 and 2 chunks, the lists
    // start at topBytes and at topBytes + 3 * kListEntryBytes.
    group.listStart = topBytes + chunks * kListEntryBytes;
    const bool last = i + 1 == header.groups;
    if (group.offset != next) return refuse(reason, "groups do not follow one another");
    // The last group may fall short of kGroupMin, since the file can end at any point. Refusing a
    // count of 0 also keeps count - 1 below from wrapping.
    if (group.count == 0 || group.count > kGroupMax || (!last && group.count < kGroupMin))
      return refuse(reason, "a group's chunk count outside the group sizes");
    // Every chunk but the file's last is longer than kChunkMin.
    const uint64_t shortest = uint64_t{group.count - 1} * (kChunkMin + 1) + (last ? 1 : kChunkMin + 1);
    if (group.length < shortest || group.length > uint64_t{group.count} * kChunkMax)
      return refuse(reason, "a group length its chunks cannot have");
    // The subtraction cannot wrap, as each length accepted so far fitted in what was left of the
    // file.
    if (group.length > size - next) return refuse(reason, "groups run past the file's end");
    if (last && group.length != size - next) return refuse(reason, "groups end before the file does");
    next += group.length;
    chunks += group.count;
  }
  if (chunks != header.chunks) return refuse(reason, "its groups' chunks do not add up to its chunk count");
  top.chunks = chunks;
  top.topBytes = topBytes;
  top.groups = std::move(groups);
  return true;
}

// Appends to chunks, so that lists read in turn can gather in one vector. lastGroup must be true
// for the file's final group, whose last chunk may be kChunkMin or shorter. The list is checked
// for its shape; group.digest is not compared here.
bool parseGroupList(std::string_view bytes, const ChunkGroup& group, bool lastGroup, std::vector<ChunkEntry>& chunks,
                    std::string& reason) {
  // With the exact length known, the reads below stay within the bytes.
  if (bytes.size() != uint64_t{group.count} * kListEntryBytes)
    return refuse(reason, "a group list of the wrong length");
  const size_t first = chunks.size();
  uint64_t next = group.offset;
  const uint64_t end = group.offset + group.length;
  for (uint32_t i = 0; i < group.count; ++i) {
    const char* at = bytes.data() + size_t{i} * kListEntryBytes;
    ChunkEntry entry;
    // Offsets are not in the list; each is the group's offset plus the lengths before it.
    entry.offset = next;
    entry.length = static_cast<uint32_t>(getLittle(at, 4));
    getDigest(at + 4, entry.digest);
    const bool last = i + 1 == group.count;
    // The last chunk must end exactly where the group does, and an earlier one must not run past
    // that point.
    if (entry.length == 0 || entry.length > kChunkMax || (!(last && lastGroup) && entry.length <= kChunkMin) ||
        entry.length > end - next || (last && entry.length != end - next)) {
      // Takes back just this group's chunks; those the caller already had stay.
      chunks.resize(first);
      return refuse(reason, "a group list's chunks do not tile its group");
    }
    chunks.push_back(entry);
    next += entry.length;
  }
  return true;
}
