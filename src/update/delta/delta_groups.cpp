#include "update/delta/delta_groups.h"

#include <algorithm>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/chunk_groups.h"
#include "update/transfer/http.h"
#include "update/transfer/retry.h"

namespace {

constexpr size_t kCopyBlock = 4u << 20;
// Each chunk of a fetched list: its bytes as fetched, its entry, its lookup number, its mark.
constexpr uint64_t kListedChunkMemory = kListEntryBytes + sizeof(ChunkEntry) + sizeof(uint32_t) + 1;
constexpr size_t kNoSource = SIZE_MAX;

// A chunk of older content in no group the new file has: where it is, kept from the one
// read of that content so its chunks are looked up without cutting and hashing it again.
struct SeenChunk {
  uint64_t offset = 0;
  uint32_t source = 0;
  uint32_t length = 0;
  ChunkDigest digest{};
};

// What one file's set-up holds: the top level, where older content holds each group.
struct GroupedDelta {
  const ManifestFile* entry = nullptr;
  LauncherSettings server;
  std::wstring path;
  HANDLE cancel = nullptr;
  uint64_t deadline = 0;
  ChunkTop top;
  std::vector<uint32_t> order;   // group numbers sorted by digest, length and count
  std::vector<size_t> source;    // per group: the older content holding it, or kNoSource
  std::vector<uint64_t> at;      // per group: its offset in that content's file
  std::vector<SeenChunk> pending;  // the chunks of the group being cut
  std::vector<SeenChunk> seen;     // the chunks of older content outside the groups found
  size_t seenRoom = 0;             // at most this many of them
  std::vector<OldContent> rest;    // past that room: older content to cut again for its chunks
};

bool groupBefore(const ChunkGroup& a, const ChunkGroup& b) {
  if (a.digest != b.digest) return a.digest < b.digest;
  return a.length != b.length ? a.length < b.length : a.count < b.count;
}

// Bytes first..last of the index, busy answers waited out; false with the reason.
bool fetchIndexRange(GroupedDelta& delta, uint64_t first, uint64_t last, std::string& body, std::string& reason,
                     bool* absent = nullptr) {
  TransferResult fetched;
  RetryPolicy policy;
  policy.cancel = delta.cancel;
  policy.busyLimitEnds = true;
  retryUntilDone(
      policy,
      [&] {
        fetched = fetchPatchRange(delta.server, delta.path, first, last, body, delta.cancel, delta.deadline);
        if (fetched.outcome == TransferOutcome::TooSlow && GetTickCount64() > delta.deadline)
          fetched.text = "the chunk index comes slower than the file itself would";
        return indexVerdict(fetched);
      },
      nullptr,
      [&] { logPrintf("%s: the server is busy; asking for its chunk index again", delta.entry->path.c_str()); });
  if (isSignalled(delta.cancel)) {
    reason.clear();
    return false;
  }
  if (fetched.done()) return true;
  if (absent) *absent = fetched.outcome == TransferOutcome::HttpStatus && fetched.status == 404;
  reason = fetched.outcome == TransferOutcome::HttpStatus ? formatString("chunk index: HTTP %u", fetched.status)
                                                          : "chunk index: " + fetched.text;
  return false;
}

bool fetchTop(GroupedDelta& delta, bool& absent, std::string& reason) {
  const ManifestFile& entry = *delta.entry;
  std::string body, more;
  if (!fetchIndexRange(delta, 0, std::min(kChunkTopProbe, chunkTopLimit(entry.size)) - 1, body, reason, &absent))
    return false;
  uint64_t topBytes = 0;
  std::string why;
  if (!chunkTopBytes(body, entry.sha256, entry.size, topBytes, why)) {
    reason = "the chunk index is unusable: " + why;
    return false;
  }
  if (topBytes > body.size()) {
    if (!fetchIndexRange(delta, body.size(), topBytes - 1, more, reason)) return false;
    body += more;
  }
  if (!parseChunkTop(body, entry.sha256, entry.size, delta.top, why)) {
    reason = "the chunk index is unusable: " + why;
    return false;
  }
  const size_t groups = delta.top.groups.size();
  delta.order.resize(groups);
  for (size_t i = 0; i < groups; ++i) delta.order[i] = static_cast<uint32_t>(i);
  std::sort(delta.order.begin(), delta.order.end(),
            [&](uint32_t a, uint32_t b) { return groupBefore(delta.top.groups[a], delta.top.groups[b]); });
  delta.source.assign(groups, kNoSource);
  delta.at.assign(groups, 0);
  return true;
}

void keepAside(GroupedDelta& delta, const OldContent& content, uint64_t start, uint64_t length);

// One group of older content ended: every place of the new file with the same group is
// held there; content in no such group is kept for a chunk-by-chunk look.
void groupSeen(GroupedDelta& delta, size_t source, const OldContent& content, uint64_t start, const ChunkGroup& seen) {
  auto lower = std::lower_bound(delta.order.begin(), delta.order.end(), seen, [&](uint32_t at, const ChunkGroup& g) {
    return groupBefore(delta.top.groups[at], g);
  });
  bool found = false;
  for (; lower != delta.order.end() && !groupBefore(seen, delta.top.groups[*lower]); ++lower) {
    found = true;
    if (delta.source[*lower] != kNoSource) continue;
    delta.source[*lower] = source;
    delta.at[*lower] = start;
  }
  if (!found && delta.seen.size() + delta.pending.size() <= delta.seenRoom)
    delta.seen.insert(delta.seen.end(), delta.pending.begin(), delta.pending.end());
  else if (!found)
    keepAside(delta, content, start, seen.length);
  delta.pending.clear();
}

void keepAside(GroupedDelta& delta, const OldContent& content, uint64_t start, uint64_t length) {
  OldContent* last = delta.rest.empty() ? nullptr : &delta.rest.back();
  if (last && last->path == content.path && last->offset + last->size == start)
    last->size += length;
  else
    delta.rest.push_back({content.path, start, length});
}

// Cuts and groups every older content as the publisher does.
bool findGroups(GroupedDelta& delta, const std::vector<OldContent>& sources, std::string& error) {
  Sha256Hasher hasher;
  for (size_t s = 0; s < sources.size(); ++s) {
    std::string list;
    ChunkGroup group;
    uint64_t start = sources[s].offset;
    auto close = [&](std::string& failure) {
      if (group.count == 0) return true;
      if (!digestPrefix(hasher, reinterpret_cast<const uint8_t*>(list.data()), list.size(), group.digest)) {
        failure = "cannot hash a group";
        return false;
      }
      groupSeen(delta, s, sources[s], start, group);
      start += group.length;
      group = ChunkGroup();
      list.clear();
      return true;
    };
    const bool scanned = scanChunks(
        sources[s], delta.cancel,
        [&](uint64_t offset, const uint8_t*, uint32_t length, const ChunkDigest& digest, std::string& failure) {
          SeenChunk chunk;
          chunk.offset = offset;
          chunk.source = static_cast<uint32_t>(s);
          chunk.length = length;
          chunk.digest = digest;
          delta.pending.push_back(chunk);
          appendListEntry(list, length, digest);
          group.length += length;
          ++group.count;
          return !groupEndsAfter(digest, group.count) || close(failure);
        },
        error);
    if (!scanned || !close(error)) return false;
  }
  return true;
}

// Copies the groups older content holds into target, runs of them in one go.
bool copyGroups(const GroupedDelta& delta, const std::vector<OldContent>& sources, HANDLE target, std::string& error) {
  std::vector<uint8_t> buffer;
  const std::vector<ChunkGroup>& groups = delta.top.groups;
  for (size_t g = 0; g < groups.size();) {
    const size_t s = delta.source[g];
    if (s == kNoSource) {
      ++g;
      continue;
    }
    size_t end = g + 1;
    uint64_t length = groups[g].length;
    while (end < groups.size() && delta.source[end] == s && delta.at[end] == delta.at[g] + length) length += groups[end++].length;
    UniqueHandle file = openFile(sources[s].path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file || !seekTo(file.get(), delta.at[g]) || !seekTo(target, groups[g].offset)) {
      error = "cannot copy from " + wideToUtf8(sources[s].path) + ": " + errorText(GetLastError());
      return false;
    }
    buffer.resize(static_cast<size_t>(std::min<uint64_t>(kCopyBlock, length)));
    for (uint64_t left = length; left > 0;) {
      const DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, buffer.size()));
      DWORD got = 0, written = 0;
      if (!ReadFile(file.get(), buffer.data(), want, &got, nullptr) || got != want) {
        error = "cannot copy from " + wideToUtf8(sources[s].path) + ": " + errorText(GetLastError());
        return false;
      }
      if (!writeAll(target, buffer.data(), got, written)) {
        error = "write: " + errorText(GetLastError());
        return false;
      }
      left -= got;
    }
    if (isSignalled(delta.cancel)) {
      error = "cancelled";
      return false;
    }
    g = end;
  }
  return true;
}

// Each chunk seen outside the groups found to every place of the new file that holds its
// content and is not filled, read again and checked against its digest before it is used.
bool copySeenChunks(const GroupedDelta& delta, const std::vector<OldContent>& sources, const ChunkIndex& index,
                    HANDLE target, std::vector<bool>& filled, std::string& error) {
  const ChunkLookup lookup(index);
  std::vector<UniqueHandle> files(sources.size());
  std::vector<uint8_t> bytes(kChunkMax);
  Sha256Hasher hasher;
  for (const SeenChunk& chunk : delta.seen) {
    const ChunkLookup::Places places = lookup.find(chunk.digest, chunk.length);
    if (std::all_of(places.begin(), places.end(), [&](uint32_t place) { return filled[place]; })) continue;
    UniqueHandle& file = files[chunk.source];
    if (!file)
      file = openFile(sources[chunk.source].path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      OPEN_EXISTING);
    DWORD got = 0, written = 0;
    ChunkDigest digest;
    if (!file || !seekTo(file.get(), chunk.offset) || !ReadFile(file.get(), bytes.data(), chunk.length, &got, nullptr) ||
        got != chunk.length || !digestPrefix(hasher, bytes.data(), got, digest) || digest != chunk.digest)
      continue;  // changed since it was read: the chunk is fetched
    for (uint32_t place : places) {
      if (filled[place]) continue;
      if (!seekTo(target, index.chunks[place].offset) || !writeAll(target, bytes.data(), got, written)) {
        error = "write: " + errorText(GetLastError());
        return false;
      }
      filled[place] = true;
    }
    if (isSignalled(delta.cancel)) {
      error = "cancelled";
      return false;
    }
  }
  return true;
}

// The lists of one run of groups (first..last), checked against their digests, their
// chunks appended to index.
bool fetchLists(GroupedDelta& delta, size_t first, size_t last, ChunkIndex& index, std::string& reason) {
  const std::vector<ChunkGroup>& groups = delta.top.groups;
  const uint64_t from = groups[first].listStart;
  const uint64_t to = groups[last].listStart + uint64_t{groups[last].count} * kListEntryBytes;
  std::string body;
  if (!fetchIndexRange(delta, from, to - 1, body, reason)) return false;
  if (body.size() != to - from) {
    reason = "the chunk index is unusable: its lists are cut short";
    return false;
  }
  Sha256Hasher hasher;
  for (size_t g = first; g <= last; ++g) {
    const std::string_view list(body.data() + (groups[g].listStart - from), uint64_t{groups[g].count} * kListEntryBytes);
    ChunkDigest digest;
    std::string why;
    if (!digestPrefix(hasher, reinterpret_cast<const uint8_t*>(list.data()), list.size(), digest) ||
        digest != groups[g].digest) {
      reason = "the chunk index is unusable: a group list does not match its digest";
      return false;
    }
    if (!parseGroupList(list, groups[g], g + 1 == groups.size(), index.chunks, why)) {
      reason = "the chunk index is unusable: " + why;
      return false;
    }
  }
  return true;
}

// The new file as chunks where a group's list is fetched, and as one entry a group
// elsewhere (filled when older content holds it); the lists of the groups not held are
// fetched while they fit listMemory, in runs of neighbours.
bool layOut(GroupedDelta& delta, uint64_t listMemory, ChunkIndex& index, std::vector<bool>& filled, size_t& listed,
            std::string& reason) {
  const std::vector<ChunkGroup>& groups = delta.top.groups;
  uint64_t room = listMemory / kListedChunkMemory;
  std::vector<bool> fetch(groups.size(), false);
  for (size_t g = 0; g < groups.size(); ++g) {
    if (delta.source[g] != kNoSource || groups[g].count > room) continue;
    fetch[g] = true;
    room -= groups[g].count;
    ++listed;
  }
  index.sha256 = delta.entry->sha256;
  index.size = delta.entry->size;
  for (size_t g = 0; g < groups.size();) {
    if (!fetch[g]) {
      ChunkEntry whole;
      whole.offset = groups[g].offset;
      whole.length = groups[g].length;
      index.chunks.push_back(whole);
      filled.push_back(delta.source[g] != kNoSource);
      ++g;
      continue;
    }
    size_t last = g;
    while (last + 1 < groups.size() && fetch[last + 1]) ++last;
    if (!fetchLists(delta, g, last, index, reason)) return false;
    filled.resize(index.chunks.size(), false);
    g = last + 1;
  }
  return true;
}

}  // namespace

GroupedPlan planGroupedDelta(const LauncherSettings& settings, bool useDownloadServer, const ManifestFile& entry,
                             const std::vector<OldContent>& sources, const std::function<HANDLE()>& openTarget,
                             HANDLE cancel, DeltaLayout& layout, std::string& reason) {
  reason.clear();
  const uint64_t listMemory = std::min(kGroupListMemory, (entry.size / kChunkAverageFloor + 1) * kListedChunkMemory);
  uint64_t oldBytes = 0;
  for (const OldContent& source : sources) oldBytes += source.size;
  // The chunks of one group being cut, and those seen outside the groups found.
  const uint64_t seenMemory =
      (kGroupMax + std::min(kSeenChunkMemory / sizeof(SeenChunk), oldBytes / kChunkMin + 1)) * sizeof(SeenChunk);
  ChunkIndexMemory memory;
  if (!memory.take(chunkTopMemory(entry.size) + listMemory + seenMemory, cancel, reason)) {
    if (isSignalled(cancel)) reason.clear();
    return GroupedPlan::Failed;
  }
  GroupedDelta delta;
  delta.entry = &entry;
  delta.server = chunkIndexServer(settings, useDownloadServer, cancel);
  delta.path = L"/chunks2/" + widenAscii(entry.sha256);
  delta.cancel = cancel;
  delta.seenRoom = static_cast<size_t>(seenMemory / sizeof(SeenChunk) - kGroupMax);
  delta.deadline = GetTickCount64() + chunkIndexTimeMs(entry.size, settings.maxKBps);
  bool absent = false;
  if (!fetchTop(delta, absent, reason)) return absent ? GroupedPlan::Absent : GroupedPlan::Failed;
  if (!findGroups(delta, sources, reason)) {
    if (isSignalled(cancel)) reason.clear();
    return GroupedPlan::Failed;
  }
  ChunkIndex index;
  std::vector<bool> filled;
  size_t listed = 0;
  if (!layOut(delta, listMemory, index, filled, listed, reason)) return GroupedPlan::Failed;
  const HANDLE target = openTarget();
  if (!target) return GroupedPlan::Failed;
  if (!copyGroups(delta, sources, target, reason) || !copySeenChunks(delta, sources, index, target, filled, reason) ||
      !copyMoreChunks(index, delta.rest, target, cancel, filled, reason) || !FlushFileBuffers(target)) {
    if (reason.empty()) reason = "flush: " + errorText(GetLastError());
    if (isSignalled(cancel)) reason.clear();
    return GroupedPlan::Failed;
  }
  size_t held = 0;
  for (size_t s : delta.source) held += s != kNoSource;
  logPrintf("%s: chunk index version 2, %u of %u groups held, %u group lists fetched", entry.path.c_str(),
            static_cast<unsigned>(held), static_cast<unsigned>(delta.top.groups.size()), static_cast<unsigned>(listed));
  layout = deltaLayout(index, filled, kDeltaMaxSpans);
  return GroupedPlan::Planned;
}
