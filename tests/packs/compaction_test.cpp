#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "packs/compaction.h"
#include "formats/pack_index.h"
#include "packs/pack_store.h"
#include "support/log_watch.h"
#include "support/test_support.h"
#include "support/update_support.h"

namespace {

// Writes the packs (their bytes) and an index naming them and the given entries, then
// loads it into the store.
struct Layout {
  std::vector<std::string> packs;
  std::vector<PackEntry> entries;
};

void loadLayout(PackStore& store, const Layout& layout) {
  std::vector<std::string> names;
  for (size_t i = 0; i < layout.packs.size(); ++i) {
    names.push_back(packFileName(static_cast<int32_t>(i)));
    ASSERT_TRUE(writeBytes(baseDir + L"\\" + widenAscii(names.back()), layout.packs[i]));
  }
  PackEntryMap entries;
  for (const PackEntry& e : layout.entries) entries[asciiLower(e.path)] = e;
  ASSERT_TRUE(writeBytes(baseDir + L"\\KVRes.idx", formatPackIndex(names, entries)));
  ASSERT_TRUE(store.loadIndex());
  ASSERT_EQ(store.entries.size(), layout.entries.size());
}

PackEntry entryIn(const std::string& pack, int32_t number, uint64_t offset, uint64_t size, const std::string& path) {
  return PackEntry{number, offset, size, digestOf(pack.substr(offset, size)), path};
}

// Every entry of the store read back, by key.
std::map<std::string, std::string> contents(const PackStore& store) {
  std::map<std::string, std::string> out;
  for (const auto& item : store.entries) {
    std::string bytes;
    out[item.first] = store.readEntry(item.second, bytes, 1 << 30) ? bytes : "<unreadable>";
  }
  return out;
}

// A file of the given size whose bytes are not written, with `bytes` at its start.
bool makeSizedWith(const std::wstring& path, uint64_t size, const std::string& bytes) {
  UniqueHandle f = openFile(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
  DWORD written = 0;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(size);
  return f && WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         SetFilePointerEx(f.get(), to, nullptr, FILE_BEGIN) && SetEndOfFile(f.get());
}

// Stand-ins for the file system's hole calls: one that zeroes ranges as a hole reads, one
// that has no sparse files at all. They record what they were asked.
std::vector<std::pair<uint64_t, uint64_t>> zeroed;
bool fakeSparse(HANDLE) { return true; }
bool fakeZero(HANDLE file, uint64_t start, uint64_t end) {
  zeroed.emplace_back(start, end);
  std::string zeros(static_cast<size_t>(end - start), '\0');
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(start);
  DWORD written = 0;
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) &&
         WriteFile(file, zeros.data(), static_cast<DWORD>(zeros.size()), &written, nullptr);
}
bool noSparse(HANDLE) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}
const HoleCalls kHoles = {&fakeSparse, &fakeZero};
const HoleCalls kNoHoles = {&noSparse, &fakeZero};

}  // namespace

TEST(Compaction, StrayPacksAreDeletedNamedOnesKept) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const std::string pack = "abcdef";
  PackStore store;
  loadLayout(store, Layout{{pack, pack}, {entryIn(pack, 0, 0, 3, "a.bin"), entryIn(pack, 1, 0, 3, "b.bin")}});
  ASSERT_TRUE(writeBytes(dir.file(L"kvres1.PAK.tmp"), "x"));
  ASSERT_TRUE(writeBytes(dir.file(L"KVRes7.pak"), "stray"));
  ASSERT_TRUE(writeBytes(dir.file(L"KVRes_old.pak"), "stray"));
  ASSERT_TRUE(writeBytes(dir.file(L"KVRes1.pakx"), "not a pack"));
  ASSERT_TRUE(CreateDirectoryW(dir.file(L"KVRes9.pak").c_str(), nullptr));

  // Nothing goes while a pack is open for appending.
  std::string error;
  ASSERT_TRUE(store.openPackForWrite(0, error)) << error;
  deleteStrayPacks(store);
  EXPECT_TRUE(fileExists(dir.file(L"KVRes7.pak")));
  store.closePack();

  deleteStrayPacks(store);
  EXPECT_FALSE(fileExists(dir.file(L"KVRes7.pak")));
  EXPECT_FALSE(fileExists(dir.file(L"KVRes_old.pak")));
  for (const wchar_t* kept : {L"KVRes0.pak", L"KVRes1.pak", L"kvres1.PAK.tmp", L"KVRes1.pakx", L"KVRes9.pak"})
    EXPECT_TRUE(fileExists(dir.file(kept))) << wideToUtf8(kept);

  // Named in another letter case: still the same pack.
  store.packNames[1] = L"kvres1.PAK";
  deleteStrayPacks(store);
  EXPECT_TRUE(fileExists(dir.file(L"KVRes1.pak")));

  // An index that could not be read names nothing, and so nothing may be deleted.
  ASSERT_TRUE(writeBytes(dir.file(L"KVRes7.pak"), "stray"));
  UniqueHandle lock = openFile(dir.file(L"KVRes.idx").c_str(), GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_FALSE(store.loadIndex());
  deleteStrayPacks(store);
  EXPECT_TRUE(fileExists(dir.file(L"KVRes7.pak")));
  EXPECT_TRUE(fileExists(dir.file(L"KVRes0.pak")));
}

TEST(Compaction, HolesCoverExactlyTheDeadStretchOfRemovedEntries) {
  // Pack 0: [0,10) live A, [10,20) removed R1, [20,25) removed R2, [25,40) live B,
  // [40,50) removed R3 overlapping live C at [45,60), [60,70) removed R4 at the end.
  std::string pack;
  for (int i = 0; i < 70; ++i) pack += static_cast<char>('A' + i % 26);
  struct Case {
    const char* what;
    std::vector<std::string> removed;
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
  };
  const Case cases[] = {
      {"one removed entry between live ones", {"r1"}, {{10, 25}}},
      {"two removed entries in one stretch give one gap", {"r1", "r2"}, {{10, 25}}},
      {"overlapping a live entry frees nothing", {"r3"}, {}},
      {"after the last live entry up to the end", {"r4"}, {{60, 70}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ScopedBaseDir base(dir.path());
    PackStore store;
    loadLayout(store, Layout{{pack},
                             {entryIn(pack, 0, 0, 10, "a"), entryIn(pack, 0, 10, 10, "r1"), entryIn(pack, 0, 20, 5, "r2"),
                              entryIn(pack, 0, 25, 15, "b"), entryIn(pack, 0, 40, 10, "r3"),
                              entryIn(pack, 0, 45, 15, "c"), entryIn(pack, 0, 60, 10, "r4")}});
    std::vector<PackEntry> removed;
    for (const std::string& key : c.removed) {
      removed.push_back(*store.findEntry(key));
      store.removeEntry(key);
    }
    for (const char* key : {"r1", "r2", "r3", "r4"})
      if (std::find(c.removed.begin(), c.removed.end(), key) == c.removed.end()) store.removeEntry(key);
    const std::map<std::string, std::string> before = contents(store);
    zeroed.clear();
    uint64_t expected = 0;
    for (const auto& gap : c.gaps) expected += gap.second - gap.first;
    EXPECT_EQ(punchHoles(store, removed, &kHoles), expected);
    EXPECT_EQ(zeroed, c.gaps);
    EXPECT_EQ(contents(store), before);  // every live entry reads back as it was
    EXPECT_EQ(readBytes(dir.file(L"KVRes0.pak")).size(), pack.size());

    // Without sparse files nothing is freed and nothing is written.
    zeroed.clear();
    EXPECT_EQ(punchHoles(store, removed, &kNoHoles), 0u);
    EXPECT_TRUE(zeroed.empty());
  }
}

TEST(Compaction, RealHolesFreeSpaceOrReportNothing) {
  // Whatever this file system offers: either the gap reads as zeros and is counted, or
  // nothing is freed and the pack is untouched. The live entries read back either way.
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const std::string pack = std::string(100000, 'a') + std::string(300000, 'b') + std::string(100000, 'c');
  PackStore store;
  loadLayout(store, Layout{{pack},
                           {entryIn(pack, 0, 0, 100000, "a"), entryIn(pack, 0, 100000, 300000, "b"),
                            entryIn(pack, 0, 400000, 100000, "c")}});
  std::vector<PackEntry> removed = {*store.findEntry("b")};
  store.removeEntry("b");
  const uint64_t freed = punchHoles(store, removed);
  const std::string after = readBytes(dir.file(L"KVRes0.pak"));
  ASSERT_EQ(after.size(), pack.size());
  if (freed == 0) {
    EXPECT_EQ(after, pack);
  } else {
    EXPECT_EQ(freed, 300000u);
    EXPECT_EQ(after.substr(100000, 300000), std::string(300000, '\0'));
  }
  EXPECT_EQ(contents(store), (std::map<std::string, std::string>{{"a", pack.substr(0, 100000)},
                                                                 {"c", pack.substr(400000)}}));
}

TEST(Compaction, WhichPacksAreRewritten) {
  // Sizes scaled down through the threshold: dead must exceed it and, unless forced, be
  // more than a quarter of the pack.
  struct Case {
    const char* what;
    uint64_t live, dead, threshold;
    bool force, rewritten;
  };
  const Case cases[] = {
      {"300 of 1000 dead", 700, 300, 64, false, true},
      {"200 of 1000 dead", 800, 200, 64, false, false},
      {"200 of 1000 dead, forced", 800, 200, 64, true, true},
      {"exactly a quarter", 750, 250, 64, false, false},
      {"dead equal to the threshold", 10, 64, 64, true, false},
      {"one byte over the threshold", 10, 65, 64, false, true},
      {"nothing dead", 1000, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ScopedBaseDir base(dir.path());
    std::string pack;
    for (uint64_t i = 0; i < c.live + c.dead; ++i) pack += static_cast<char>('a' + i % 23);
    PackStore store;
    // Live bytes in two entries around the dead stretch.
    const uint64_t half = c.live / 2;
    loadLayout(store, Layout{{pack},
                             {entryIn(pack, 0, 0, half, "first"),
                              entryIn(pack, 0, half + c.dead, c.live - half, "second")}});
    const std::map<std::string, std::string> before = contents(store);
    std::string error;
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    ASSERT_TRUE(compactPacks(store, nullptr, [&](uint64_t d, uint64_t t) { reports.emplace_back(d, t); }, error,
                             c.force, c.threshold))
        << error;
    EXPECT_EQ(fileExists(dir.file(L"KVRes0.pak")), !c.rewritten);
    EXPECT_EQ(contents(store), before);
    PackStore again;
    ASSERT_TRUE(again.loadIndex());
    EXPECT_EQ(contents(again), before);  // the saved index says the same
    if (c.rewritten) {
      EXPECT_EQ(again.totalPackBytes(), c.live);
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back(), std::make_pair(c.live, c.live));
    } else {
      EXPECT_TRUE(reports.empty());
    }
  }
}

TEST(Compaction, TheRealThresholdsOnLargePacks) {
  // 64 MiB dead exactly is kept; one byte more is rewritten. The dead bytes are never
  // written, so the files cost no disk where holes exist.
  const uint64_t MiB = 1048576;
  for (uint64_t extra : {0ull, 1ull}) {
    TempDir dir;
    ScopedBaseDir base(dir.path());
    const std::string live = "live bytes";
    ASSERT_TRUE(writeBytes(dir.file(L"KVRes.idx"),
                           "KVRES 1\r\npack 0 KVRes0.pak\r\nf 0 0 10 " + digestOf(live) + " live.bin\r\nend\r\n"));
    ASSERT_TRUE(makeSizedWith(dir.file(L"KVRes0.pak"), live.size() + 64 * MiB + extra, live));
    PackStore store;
    ASSERT_TRUE(store.loadIndex());
    std::string error;
    ASSERT_TRUE(compactPacks(store, nullptr, nullptr, error, false, kCompactThreshold)) << error;
    EXPECT_EQ(fileExists(dir.file(L"KVRes0.pak")), extra == 0);
    std::string bytes;
    ASSERT_TRUE(store.readEntry(*store.findEntry("live.bin"), bytes, 100));
    EXPECT_EQ(bytes, live);
  }
}

TEST(Compaction, SharedCopiesMoveOnceAndDamagedOnesAreDropped) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  std::string pack = "SHAREDxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxDAMAGEDyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyOTHER";
  PackEntry damaged = entryIn(pack, 0, 40, 7, "damaged");
  damaged.sha256 = digestOf("the bytes it should have had");
  PackStore store;
  loadLayout(store, Layout{{pack},
                           {entryIn(pack, 0, 0, 6, "one"), entryIn(pack, 0, 0, 6, "two"), damaged,
                            entryIn(pack, 0, pack.size() - 5, 5, "other")}});
  std::string error;
  ASSERT_TRUE(compactPacks(store, nullptr, nullptr, error, true, 0)) << error;
  EXPECT_FALSE(fileExists(dir.file(L"KVRes0.pak")));
  EXPECT_EQ(store.findEntry("damaged"), nullptr);  // fetched again by the next verification
  const PackEntry* one = store.findEntry("one");
  const PackEntry* two = store.findEntry("two");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(PackLocation(one->pack, one->offset), PackLocation(two->pack, two->offset));
  EXPECT_NE(one->pack, 0);
  // The shared copy once, the other entry, and the damaged bytes, which are dead now.
  EXPECT_EQ(store.totalPackBytes(), 6u + 5u + 7u);
  EXPECT_EQ(contents(store), (std::map<std::string, std::string>{{"one", "SHARED"}, {"other", "OTHER"},
                                                                 {"two", "SHARED"}}));
  PackStore again;
  ASSERT_TRUE(again.loadIndex());
  EXPECT_EQ(contents(again), contents(store));
}

TEST(Compaction, CancelledHalfWayKeepsEveryEntryReadable) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  // Two live entries of 3 MiB each around dead bytes; the cancel comes after the first.
  std::string pack;
  for (int i = 0; i < 7 * 1048576; ++i) pack += static_cast<char>(i * 7 + i / 4099);
  const uint64_t MiB = 1048576;
  PackStore store;
  loadLayout(store, Layout{{pack}, {entryIn(pack, 0, 0, 3 * MiB, "first"), entryIn(pack, 0, 4 * MiB, 3 * MiB, "second")}});
  const std::map<std::string, std::string> before = contents(store);
  HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::string error;
  EXPECT_FALSE(compactPacks(store, cancel, [&](uint64_t, uint64_t) { SetEvent(cancel); }, error, true, 0));
  CloseHandle(cancel);
  EXPECT_EQ(error, "cancelled");
  EXPECT_TRUE(fileExists(dir.file(L"KVRes0.pak")));  // still named for the entry not moved
  PackStore again;
  ASSERT_TRUE(again.loadIndex());
  EXPECT_EQ(contents(again), before);
  EXPECT_NE(again.findEntry("first")->pack, 0);
  EXPECT_EQ(again.findEntry("second")->pack, 0);

  // The next pass finishes the job.
  ASSERT_TRUE(compactPacks(again, nullptr, nullptr, error, true, 0)) << error;
  EXPECT_FALSE(fileExists(dir.file(L"KVRes0.pak")));
  EXPECT_EQ(contents(again), before);
}

// Entries over 4 MiB are copied from the old pack while the pool hashes them apart: the
// damaged one is still found and dropped, the others move with their bytes.
TEST(Compaction, LargeEntriesAreProvenApartFromTheirCopy) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const uint64_t MiB = 1048576;
  std::string pack;
  for (uint64_t i = 0; i < 13 * MiB; ++i) pack += static_cast<char>(i * 13 + i / 8191);
  PackEntry damaged = entryIn(pack, 0, 6 * MiB, 6 * MiB + 1, "large damaged");
  damaged.sha256 = digestOf("not these bytes");
  PackStore store;
  loadLayout(store, Layout{{pack},
                           {entryIn(pack, 0, 0, 1000, "small"), entryIn(pack, 0, 1000, 5 * MiB, "large"), damaged,
                            entryIn(pack, 0, 12 * MiB + 1, 2000, "small after")}});
  std::map<std::string, std::string> expected = contents(store);
  expected.erase("large damaged");
  std::string error;
  ASSERT_TRUE(compactPacks(store, nullptr, nullptr, error, true, 0)) << error;
  EXPECT_FALSE(fileExists(dir.file(L"KVRes0.pak")));
  EXPECT_EQ(store.findEntry("large damaged"), nullptr);
  PackStore again;
  ASSERT_TRUE(again.loadIndex());
  EXPECT_EQ(contents(again), expected);
}

// The packs of one pass are rewritten together, yet each is settled in its turn: the
// damaged large entry of the first is dropped, and logged, before the next pack's line.
TEST(Compaction, SeveralPacksInOnePassKeepTheirOrder) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const uint64_t MiB = 1048576;
  std::string first, second;
  for (uint64_t i = 0; i < 6 * MiB; ++i) first += static_cast<char>(i * 11 + i / 7919);
  for (uint64_t i = 0; i < 7 * MiB; ++i) second += static_cast<char>(i * 5 + i / 6133);
  const std::string third = "all of it dead";
  PackEntry damaged = entryIn(first, 0, 1000, 5 * MiB, "large damaged");
  damaged.sha256 = digestOf("not these bytes");
  PackStore store;
  loadLayout(store, Layout{{first, second, third},
                           {entryIn(first, 0, 0, 1000, "small"), damaged,
                            entryIn(second, 1, MiB, 5 * MiB + 3, "large"),
                            entryIn(second, 1, 6 * MiB + 3, 4000, "small after")}});
  std::map<std::string, std::string> expected = contents(store);
  expected.erase("large damaged");
  LogWatch log;
  std::string error;
  ASSERT_TRUE(compactPacks(store, nullptr, nullptr, error, true, 0)) << error;
  for (const wchar_t* name : {L"KVRes0.pak", L"KVRes1.pak", L"KVRes2.pak"}) EXPECT_FALSE(fileExists(dir.file(name)));
  PackStore again;
  ASSERT_TRUE(again.loadIndex());
  EXPECT_EQ(contents(again), expected);
  EXPECT_EQ(again.totalPackBytes(), 1000u + 5 * MiB + 5 * MiB + 3 + 4000);  // the damaged copy is dead
  std::vector<std::string> lines;
  for (const std::string& line : log.messages())
    if (line.rfind("KVRes: ", 0) == 0) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "KVRes: compacting KVRes0.pak (5243880 of 6291456 bytes live)",
                       "KVRes: large damaged was damaged in its pack; dropped",
                       "KVRes: compacting KVRes1.pak (5246883 of 7340032 bytes live)",
                       "KVRes: compacting KVRes2.pak (0 of 14 bytes live)",
                   }));
}

// A pack that cannot be opened stops the pass, once the packs before it are done.
TEST(Compaction, APackThatCannotBeOpenedStopsThePassAfterThoseBefore) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const std::string first = "ONEdeaddeaddead", second = "TWOdeaddeaddead";
  PackStore store;
  loadLayout(store, Layout{{first, second}, {entryIn(first, 0, 0, 3, "one"), entryIn(second, 1, 0, 3, "two")}});
  const std::map<std::string, std::string> before = contents(store);
  UniqueHandle held = openFile(dir.file(L"KVRes1.pak").c_str(), GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_TRUE(held);
  std::string error;
  EXPECT_FALSE(compactPacks(store, nullptr, nullptr, error, true, 0));
  EXPECT_EQ(error.rfind("open KVRes1.pak: ", 0), 0u) << error;
  held.reset();
  EXPECT_FALSE(fileExists(dir.file(L"KVRes0.pak")));
  EXPECT_TRUE(fileExists(dir.file(L"KVRes1.pak")));
  PackStore again;
  ASSERT_TRUE(again.loadIndex());
  EXPECT_EQ(contents(again), before);
  EXPECT_EQ(again.findEntry("two")->pack, 1);
}

// An index that cannot be saved leaves the old packs and the index on disk as they were,
// even once stray packs are tidied; the error says why, and a pack after the one whose save
// failed is never reached (even one that would have shared that save).
TEST(Compaction, AnIndexThatCannotBeSavedKeepsTheOldPacksAndSaysWhy) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const uint64_t MiB = 1048576;
  std::string first;
  for (uint64_t i = 0; i < 6 * MiB; ++i) first += static_cast<char>(i * 3 + i / 5003);
  const std::string second = "LIVEdeaddeaddeadLIVE2";
  PackStore store;
  loadLayout(store, Layout{{first, second},
                           {entryIn(first, 0, 0, 4, "one"), entryIn(first, 0, 16, 5 * MiB, "large"),
                            entryIn(second, 1, 0, 4, "two"), entryIn(second, 1, 16, 5, "three")}});
  const std::map<std::string, std::string> before = contents(store);
  ASSERT_TRUE(CreateDirectoryW(dir.file(L"KVRes.idx.tmp").c_str(), nullptr));  // in the way of the save
  LogWatch log;
  std::string error;
  EXPECT_FALSE(compactPacks(store, nullptr, nullptr, error, true, 0));
  EXPECT_EQ(error.rfind("save index: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("save index: ").size()) << error;
  // The run tidies stray packs after a failed compaction: the one the index on disk names stays.
  store.closePack();
  deleteStrayPacks(store);
  EXPECT_TRUE(fileExists(dir.file(L"KVRes0.pak")));
  EXPECT_TRUE(fileExists(dir.file(L"KVRes1.pak")));
  EXPECT_EQ(store.findEntry("two")->pack, 1);
  EXPECT_EQ(store.findEntry("three")->pack, 1);
  for (const std::string& line : log.messages()) EXPECT_EQ(line.find("compacting KVRes1.pak"), std::string::npos);
  PackStore again;
  ASSERT_TRUE(again.loadIndex());
  EXPECT_EQ(contents(again), before);
}

// A pass killed inside a pack keeps what it copied: once the pass has gone past a second keep
// point, the index on disk names the copies made until the first (flushed meanwhile), and
// every entry reads back from what is on disk at that moment (the old pack is still whole).
TEST(Compaction, APassCutShortInsideAPackLeavesAnIndexNamingItsCopies) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const uint64_t MiB = 1048576;
  const uint64_t each = 4 * MiB;  // read and hashed in memory
  const int count = static_cast<int>(2 * kCompactKeepBytes / each) + 3;
  std::string pack;
  pack.reserve(static_cast<size_t>((count + 1) * each));
  for (uint64_t i = 0; i < (count + 1) * each; ++i) pack += static_cast<char>(i * 11 + i / 7919);
  Layout layout{{pack}, {}};
  for (int i = 0; i < count; ++i)
    layout.entries.push_back(entryIn(pack, 0, (i + 1) * each, each, "entry " + std::to_string(i)));
  PackStore store;
  loadLayout(store, layout);
  const std::map<std::string, std::string> before = contents(store);
  std::vector<size_t> movedOnDisk;  // per look: entries the index on disk names elsewhere
  std::string error;
  ASSERT_TRUE(compactPacks(store, nullptr,
                           [&](uint64_t done, uint64_t) {
                             if (done < 2 * kCompactKeepBytes + 2 * each || !movedOnDisk.empty()) return;
                             PackStore onDisk;
                             ASSERT_TRUE(onDisk.loadIndex());
                             EXPECT_EQ(contents(onDisk), before);
                             size_t moved = 0;
                             for (const auto& item : onDisk.entries) moved += item.second.pack != 0;
                             movedOnDisk.push_back(moved);
                           },
                           error, true, 0))
      << error;
  ASSERT_EQ(movedOnDisk.size(), 1u);
  EXPECT_GE(movedOnDisk[0], static_cast<size_t>(kCompactKeepBytes / each));
  // Nothing copied after the flush that made the named copies durable had started.
  EXPECT_LE(movedOnDisk[0], static_cast<size_t>(kCompactKeepBytes / each));
  EXPECT_LT(movedOnDisk[0], static_cast<size_t>(count));
  EXPECT_FALSE(fileExists(dir.file(L"KVRes0.pak")));
  PackStore again;
  ASSERT_TRUE(again.loadIndex());
  EXPECT_EQ(contents(again), before);
}
