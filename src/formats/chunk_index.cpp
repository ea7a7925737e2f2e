/*
 * Writes and reads the version 1 chunk index and bounds what one may cost in bytes and memory.
 * Formatting emits the text line and then the entries in the order given. Parsing runs the other
 * way, with the cheap refusals first: the line, its fields, the content it names, the chunk sizes,
 * the count, the body's length, and last the entries, walked with a running offset. The caller's
 * index is cleared at the start and filled only after the last entry passes, so a refusal leaves
 * it empty and the reason set.
 */
#include "formats/chunk_index.h"

#include "base/text.h"
#include "formats/content_chunks.h"

namespace {

constexpr size_t kHeaderLimit = 200;  // the header line with its LF, at most
constexpr std::string_view kMagic = "KVCHUNKS 1 ";

// The header's six fields after the magic: digest, size, count, min, avg, max; one way
// to write each.
bool parseHeader(const std::string& line, std::string& digest, uint64_t (&numbers)[5]) {
  size_t at = 0;
  for (int field = 0; field < 6; ++field) {
    const size_t end = line.find(' ', at);
    const bool last = field == 5;
    // The first five fields must have a space after them and the sixth none, so a missing field
    // and an extra one both fail here.
    if (last != (end == std::string::npos)) return false;
    const std::string text = line.substr(at, last ? std::string::npos : end - at);
    if (field == 0) {
      if (!isLowerHexDigest(text)) return false;
      digest = text;
    } else if ((text.size() > 1 && text[0] == '0') || !parseDecimal(text, numbers[field - 1])) {
      return false;
    }
    at = end + 1;
  }
  return true;
}

bool refuse(std::string& reason, const char* text) {
  reason = text;
  return false;
}

// Each entry in order: starts where the last ended, within the chunk sizes, inside the file.
bool checkEntry(const ChunkEntry& entry, uint64_t next, uint64_t size, bool last, std::string& reason) {
  if (entry.offset != next) return refuse(reason, "chunks do not follow one another");
  // The cutter's earliest end is after byte kChunkMin + 1, so a chunk of 1024 bytes or fewer can
  // only be the file's last.
  if (entry.length == 0 || entry.length > kChunkMax || (!last && entry.length <= kChunkMin))
    return refuse(reason, "a chunk length outside the chunk sizes");
  // size - next cannot wrap: this check held for each earlier entry, so next is at most size.
  if (entry.length > size - next) return refuse(reason, "chunks run past the file's end");
  if (last && entry.length != size - next) return refuse(reason, "chunks end before the file does");
  return true;
}

}  // namespace

void putLittle(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint64_t getLittle(const char* at, int bytes) {
  uint64_t value = 0;
  // From the highest byte down; the cast to uint8_t keeps a negative char from spreading its sign
  // over the higher bytes.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(at[i]);
  return value;
}

uint64_t chunkCountLimit(uint64_t fileSize) {
  // A file of 1 MiB may have 1048576 / 2048 + 1 = 513 chunks; the index cap takes over at 1198365
  // chunks, for files of about 2.3 GiB.
  const uint64_t most = fileSize / kChunkAverageFloor + 1;
  const uint64_t fits = (kChunkIndexCap - kHeaderLimit) / kChunkEntryBytes;
  return most < fits ? most : fits;
}

uint64_t chunkIndexLimit(uint64_t fileSize) {
  return kHeaderLimit + chunkCountLimit(fileSize) * kChunkEntryBytes;
}

uint64_t chunkIndexMemory(uint64_t fileSize) {
  // Each chunk: its entry, and its number in the lookup sorted by content.
  return chunkIndexLimit(fileSize) + chunkCountLimit(fileSize) * (sizeof(ChunkEntry) + sizeof(uint32_t));
}

std::string formatChunkIndex(const ChunkIndex& index) {
  std::string out = std::string(kMagic) + index.sha256 + " " + std::to_string(index.size) + " " +
                    std::to_string(index.chunks.size()) + " " + std::to_string(kChunkMin) + " " +
                    std::to_string(kChunkAvg) + " " + std::to_string(kChunkMax) + "\n";
  for (const ChunkEntry& entry : index.chunks) {
    putLittle(out, entry.offset, 8);
    putLittle(out, entry.length, 4);
    out.append(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size());
  }
  return out;
}

bool parseChunkIndex(std::string_view bytes, const std::string& sha256, uint64_t size, ChunkIndex& index,
                     std::string& reason) {
  index = ChunkIndex();
  // The search stops at kHeaderLimit, so input without an LF is not scanned to its end. The magic
  // holds no LF, so once it matches lf lies past it and the subtraction below cannot wrap.
  const size_t lf = bytes.substr(0, kHeaderLimit).find('\n');
  if (bytes.substr(0, kMagic.size()) != kMagic || lf == std::string_view::npos)
    return refuse(reason, "not a chunk index");
  std::string digest;
  uint64_t numbers[5] = {};
  if (!parseHeader(std::string(bytes.substr(kMagic.size(), lf - kMagic.size())), digest, numbers))
    return refuse(reason, "a malformed header");
  if (digest != sha256 || numbers[0] != size) return refuse(reason, "made for other content");
  if (numbers[2] != kChunkMin || numbers[3] != kChunkAvg || numbers[4] != kChunkMax)
    return refuse(reason, "made with other chunk sizes");
  const uint64_t count = numbers[1];
  if (size == 0 || count == 0 || count > size / kChunkMin + 1) return refuse(reason, "a chunk count that cannot be");
  if (count > chunkCountLimit(size)) return refuse(reason, "more chunks than the file can need");
  // The body must be exactly count entries: 3 chunks need 84 bytes, and 83 or 85 fail. Checked
  // before the vector is sized, so memory is taken only for entries already in hand.
  const uint64_t body = bytes.size() - (lf + 1);
  if (body % kChunkEntryBytes != 0 || body / kChunkEntryBytes != count)
    return refuse(reason, "its length does not match its chunk count");
  std::vector<ChunkEntry> chunks(static_cast<size_t>(count));
  uint64_t next = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const char* at = bytes.data() + lf + 1 + i * kChunkEntryBytes;
    ChunkEntry& entry = chunks[static_cast<size_t>(i)];
    entry.offset = getLittle(at, 8);
    entry.length = static_cast<uint32_t>(getLittle(at + 8, 4));
    for (size_t b = 0; b < entry.digest.size(); ++b) entry.digest[b] = static_cast<uint8_t>(at[12 + b]);
    if (!checkEntry(entry, next, size, i + 1 == count, reason)) return false;
    next += entry.length;
  }
  index.sha256 = digest;
  index.size = size;
  index.chunks = std::move(chunks);
  return true;
}
