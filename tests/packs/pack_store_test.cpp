#include <gtest/gtest.h>
#include <windows.h>

#include "base/files.h"
#include "base/handles.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "packs/pack_store.h"
#include "support/test_support.h"

namespace {

// Has the length of a SHA-256 digest in hex but belongs to no test data. Entries carrying it still
// read back successfully below, so these tests also rely on readEntry not comparing digests.
const std::string H(64, 'a');

// A file of the given size without writing its bytes (sparse where the file system allows).
bool makeSized(const std::wstring& path, uint64_t size) {
  // Share mode 0 keeps others out while the handle is open. It closes on return, so the store can
  // open the file afterwards.
  UniqueHandle f = openFile(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (!f) return false;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts or extends at the current file pointer, so the seek has to come first.
  return SetFilePointerEx(f.get(), to, nullptr, FILE_BEGIN) && SetEndOfFile(f.get());
}

std::wstring packName(int n) { return L"KVRes" + std::to_wstring(n) + L".pak"; }

// The digest comes last here so that it can be left out, while PackEntry takes it before the path.
PackEntry entryOf(int pack, uint64_t offset, uint64_t size, const std::string& path,
                  const std::string& digest = H) {
  return PackEntry{pack, offset, size, digest, path};
}

// Appends the bytes of a file to the open pack and returns the offset, or ~0 on failure.
uint64_t appendFile(PackStore& store, const std::wstring& source, uint64_t size,
                    std::string& error, HANDLE cancel = nullptr, Sha256Hasher* hasher = nullptr) {
  UniqueHandle f = openFile(source.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!f) {
    error = "cannot open source";
    // Offset 0 is a valid result, the start of an empty pack, so failure needs a value no append
    // can return.
    return ~0ull;
  }
  uint64_t offset = 0;
  // The size is the caller's claim and is not checked against the source, which lets a test ask
  // for more bytes than the file holds.
  if (!store.appendToPack(f.get(), size, hasher, cancel, offset, error)) return ~0ull;
  return offset;
}

}  // namespace

TEST(PackStore, LoadKeepsOnlyEntriesInsideNamedPacks) {
  TempDir dir;
  // Declared after the directory, so it is destroyed first, while the directory still exists.
  ScopedBaseDir base(dir.path());
  PackStore store;
  EXPECT_TRUE(store.loadIndex());  // no index at all
  EXPECT_TRUE(store.entries.empty());
  EXPECT_FALSE(store.indexUnreadable());

  ASSERT_TRUE(makeSized(dir.file(L"KVRes0.pak"), 100));
  // Lies above 4294967296, so an offset or size cut to 32 bits would give wrong results below.
  ASSERT_TRUE(makeSized(dir.file(L"KVRes2.pak"), 5000000000ull));
  CreateDirectoryW(dir.file(L"KVRes3.pak").c_str(), nullptr);  // a folder is no pack
  // An f line holds pack, offset, size, digest and path. An entry stays if offset plus size does
  // not pass the pack's end: 100 + 0 = 100 fits a pack of 100 bytes, 90 + 11 = 101 does not. In
  // pack 2, 4999999990 + 10 just fits and + 11 is one byte too far.
  std::string index = "KVRES 1\r\npack 0 KVRes0.pak\r\npack 1 KVRes1.pak\r\npack 2 KVRes2.pak\r\n"
                      "pack 3 KVRes3.pak\r\n"
                      "f 0 0 100 " + H + " whole.bin\r\n"
                      "f 0 90 11 " + H + " onebeyond.bin\r\n"
                      "f 0 100 0 " + H + " empty-at-end.bin\r\n"
                      "f 1 0 1 " + H + " missing-pack.bin\r\n"
                      "f 3 0 1 " + H + " folder-pack.bin\r\n"
                      "f 4 0 1 " + H + " unnamed.bin\r\n"
                      "f 2 4999999990 10 " + H + " far/Big File.bin\r\n"
                      "f 2 4999999990 11 " + H + " far/too-far.bin\r\n"
                      "end\r\n";
  ASSERT_TRUE(writeBytes(dir.file(L"KVRes.idx"), index));
  ASSERT_TRUE(store.loadIndex());
  std::string kept;
  for (const auto& item : store.entries) kept += item.first + ",";
  // The keys are lower case and come out sorted, whatever the order of the index lines.
  EXPECT_EQ(kept, "empty-at-end.bin,far/big file.bin,whole.bin,");
  // The position in packNames is the pack number. Pack 1 has no file but keeps an empty slot so
  // that pack 2 stays at 2, while the unusable pack 3 at the end leaves no slot.
  ASSERT_EQ(store.packNames.size(), 3u);
  EXPECT_EQ(store.packNames[0], L"KVRes0.pak");
  EXPECT_EQ(store.packNames[1], L"");
  EXPECT_EQ(store.packNames[2], L"KVRes2.pak");
  EXPECT_EQ(store.findEntry("far/big file.bin")->offset, 4999999990ull);
  EXPECT_EQ(store.findEntry("far/big file.bin")->path, "far/Big File.bin");
  EXPECT_EQ(store.findEntry("onebeyond.bin"), nullptr);

  // Saved and loaded again: the same entries, offsets past 4 GiB included.
  ASSERT_TRUE(store.saveIndex());
  PackStore again;
  ASSERT_TRUE(again.loadIndex());
  ASSERT_EQ(again.entries.size(), store.entries.size());
  for (const auto& item : store.entries) {
    const PackEntry* e = again.findEntry(item.first);
    ASSERT_NE(e, nullptr) << item.first;
    EXPECT_EQ(e->pack, item.second.pack);
    EXPECT_EQ(e->offset, item.second.offset);
    EXPECT_EQ(e->size, item.second.size);
    EXPECT_EQ(e->path, item.second.path);
  }
  // The saved text follows key order, not pack or offset order, leaves out the unusable packs
  // without renumbering pack 2, and writes paths in their original case.
  EXPECT_EQ(readBytes(dir.file(L"KVRes.idx")),
            "KVRES 1\r\npack 0 KVRes0.pak\r\npack 2 KVRes2.pak\r\nf 0 100 0 " + H +
                " empty-at-end.bin\r\nf 2 4999999990 10 " + H + " far/Big File.bin\r\nf 0 0 100 " + H +
                " whole.bin\r\nend\r\n");
}

TEST(PackStore, DamagedIndexLoadsNothingButCanBeRewritten) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  ASSERT_TRUE(makeSized(dir.file(L"KVRes0.pak"), 10));
  // The entry itself is valid, 0 + 10 in a pack of 10 bytes. Only the closing end line is missing,
  // which is how a truncated index is recognised.
  ASSERT_TRUE(writeBytes(dir.file(L"KVRes.idx"), "KVRES 1\r\npack 0 KVRes0.pak\r\nf 0 0 10 " + H + " a\r\n"));
  PackStore store;
  std::string error;
  EXPECT_FALSE(store.loadIndex(error));
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  EXPECT_TRUE(store.entries.empty());
  EXPECT_TRUE(store.packNames.empty());
  // The bytes could be read, they just made no sense. That is kept apart from an index that could
  // not be read, and only the latter blocks saving.
  EXPECT_FALSE(store.indexUnreadable());
  EXPECT_TRUE(store.saveIndex());
  EXPECT_EQ(readBytes(dir.file(L"KVRes.idx")), "KVRES 1\r\nend\r\n");
}

TEST(PackStore, IndexThatCannotBeReadIsNotTakenAsEmpty) {
  const std::string index = "KVRES 1\r\npack 0 KVRes0.pak\r\nf 0 0 4 " + H + " a.bin\r\nend\r\n";
  enum Obstacle { kLocked, kFolder, kOversized };
  for (Obstacle obstacle : {kLocked, kFolder, kOversized}) {
    SCOPED_TRACE(obstacle);
    TempDir dir;
    ScopedBaseDir base(dir.path());
    ASSERT_TRUE(writeBytes(dir.file(L"KVRes0.pak"), "abcd"));
    ASSERT_TRUE(writeBytes(dir.file(L"KVRes1.pak"), "efgh"));
    std::wstring idx = dir.file(L"KVRes.idx");
    std::string before;
    // Lives outside the branch so that the lock holds through all the store calls, until the
    // explicit reset.
    UniqueHandle lock;
    if (obstacle == kLocked) {
      ASSERT_TRUE(writeBytes(idx, index));
      // Share mode 0 makes every other open of the index fail while this handle lives.
      lock = openFile(idx.c_str(), GENERIC_READ, 0, OPEN_EXISTING);
      ASSERT_TRUE(lock.valid());
      before = index;
    } else if (obstacle == kFolder) {
      ASSERT_TRUE(CreateDirectoryW(idx.c_str(), nullptr));
    } else {
      // Brings the file to 67108865 bytes, one more than 64 MiB. The text starts with a valid
      // index, so only the size stands in the way.
      before = index + std::string(67108864 - index.size() + 1, '\n');
      ASSERT_TRUE(writeBytes(idx, before));
    }

    PackStore store;
    std::string error;
    EXPECT_FALSE(store.loadIndex(error));
    EXPECT_NE(error.find("KVRes.idx"), std::string::npos) << error;
    EXPECT_TRUE(store.indexUnreadable());
    EXPECT_TRUE(store.entries.empty());
    // Nothing may be written on the strength of an index that was never seen.
    EXPECT_FALSE(store.saveIndex(error));
    // A number is still handed out, since the store knows of no packs. The refusal has to come
    // from openPackForWrite, or data could be appended to a KVRes0.pak whose entries were never
    // loaded.
    int32_t n = store.choosePackFor(4, -1, 0);
    EXPECT_FALSE(store.openPackForWrite(n, error));
    EXPECT_FALSE(store.openPack.valid());
    // The lock must go before the index is read back, or readBytes would be shut out as well.
    lock.reset();
    if (obstacle != kFolder) {
      EXPECT_EQ(readBytes(idx), before);
    }
    EXPECT_EQ(readBytes(dir.file(L"KVRes0.pak")), "abcd");
    EXPECT_EQ(readBytes(dir.file(L"KVRes1.pak")), "efgh");

    // Once the index can be read again, the store works normally.
    removeTree(idx);
    ASSERT_TRUE(writeBytes(idx, index));
    // The same store object is used again, so a successful load has to clear the unreadable state
    // left by the failed one.
    ASSERT_TRUE(store.loadIndex(error)) << error;
    EXPECT_FALSE(store.indexUnreadable());
    EXPECT_NE(store.findEntry("a.bin"), nullptr);
    EXPECT_TRUE(store.saveIndex());
  }
}

TEST(PackStore, ChoosesPacksByTheSizeRuleAndReusesFreeNumbers) {
  const uint64_t L = kPackSizeLimit;
  struct Case {
    const char* what;
    std::vector<int64_t> packs;  // size of pack i; -1 unnamed, -2 named but no file
    uint64_t size;
    int32_t avoid, minNumber;
    int32_t chosen;
  };
  // The rows fix the order of preference. With packs of L, unnamed and 5 bytes, 10 more bytes go
  // to pack 2, as 5 + 10 fits, and not to free number 1. Number 1 is taken only when pack 2 is
  // full too. The limit is inclusive, so L - 10 takes 10 bytes but not 11. An empty pack takes
  // even 3 * L, otherwise such an entry could be stored nowhere.
  const Case cases[] = {
      {"no packs", {}, 10, -1, 0, 0},
      {"exactly up to the limit", {int64_t(L - 10)}, 10, -1, 0, 0},
      {"one byte past the limit", {int64_t(L - 10)}, 11, -1, 0, 1},
      {"an empty pack takes anything", {0}, 3 * L, -1, 0, 0},
      {"a named pack without file takes anything", {-2}, 3 * L, -1, 0, 0},
      {"a full pack and an entry over the limit", {1}, L, -1, 0, 1},
      {"a free number below the last is reused", {int64_t(L), -1, int64_t(L)}, 10, -1, 0, 1},
      {"the last pack with room", {int64_t(L), -1, 5}, 10, -1, 0, 2},
      {"avoided last pack", {5, 5}, 10, 1, 0, 0},
      {"avoided last pack, minimum above", {5, 5}, 10, 1, 2, 2},
      {"minimum skips lower free numbers", {-1, 5, int64_t(L)}, 10, -1, 2, 3},
      {"new number equal to avoid moves on", {5, 5}, 10, 2, 2, 3},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ScopedBaseDir base(dir.path());
    PackStore store;
    for (size_t i = 0; i < c.packs.size(); ++i) {
      // An unnamed pack still gets its slot, because the numbers of later packs depend on their
      // position.
      store.packNames.push_back(c.packs[i] == -1 ? L"" : packName(static_cast<int>(i)));
      if (c.packs[i] >= 0) {
        ASSERT_TRUE(makeSized(dir.file(packName(static_cast<int>(i))), c.packs[i]));
      }
    }
    EXPECT_EQ(store.choosePackFor(c.size, c.avoid, c.minNumber), c.chosen) << c.what;
    if (c.chosen >= 0) {
      // Choosing also claims the number: the slot is named, and the list grows when the number is
      // new.
      EXPECT_EQ(store.packNames[c.chosen], packName(c.chosen)) << c.what;
    }
  }
}

TEST(PackStore, PackNumbersNeverLeaveWhatTheIndexHolds) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  PackStore store;
  // The bound is inclusive: numbers 0 to 255 make 256 packs, each filled to the limit so that none
  // has room for another byte.
  for (int i = 0; i <= kMaxPackNumber; ++i) {
    store.packNames.push_back(packName(i));
    ASSERT_TRUE(makeSized(dir.file(packName(i)), kPackSizeLimit));
  }
  // Compaction asks for a number above every existing one: a free lower one is taken.
  store.packNames[7].clear();
  // The minimum of 256 lies past the last number, so it cannot be met and gives way to the free
  // slot.
  EXPECT_EQ(store.choosePackFor(10, 3, 256), 7);
  // Every number full: nothing is chosen, and the open fails with a clear error.
  int32_t n = store.choosePackFor(10, -1, 0);
  // The previous call named slot 7 again, and its full file is still on disk, so that number has
  // no room either.
  EXPECT_EQ(n, -1);
  std::string error;
  EXPECT_FALSE(store.openPackForWrite(n, error));
  EXPECT_NE(error.find("256"), std::string::npos) << error;
  // The failed choice must not have grown the list past the last valid number.
  EXPECT_EQ(store.packNames.size(), 256u);

  // An entry in pack 255 survives a save and a load.
  store.putEntry(entryOf(255, 0, 1, "last.bin"));
  ASSERT_TRUE(store.saveIndex());
  PackStore again;
  ASSERT_TRUE(again.loadIndex());
  ASSERT_NE(again.findEntry("last.bin"), nullptr);
  EXPECT_EQ(again.findEntry("last.bin")->pack, 255);

  // An entry no index line could carry is not written away: the old index stays.
  std::string saved = readBytes(dir.file(L"KVRes.idx"));
  // putEntry accepts the number without complaint. The range is enforced when saving.
  again.putEntry(entryOf(256, 0, 1, "beyond.bin"));
  EXPECT_FALSE(again.saveIndex(error));
  EXPECT_NE(error.find("256"), std::string::npos) << error;
  EXPECT_EQ(readBytes(dir.file(L"KVRes.idx")), saved);
}

TEST(PackStore, AppendsReadBackAndSharedLocations) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  std::string first(1500000, 'x');
  // Marks every 997th byte, a step that does not divide a power-of-two block size, so repeated,
  // lost or swapped blocks would change the content.
  for (size_t i = 0; i < first.size(); i += 997) first[i] = static_cast<char>(i);
  ASSERT_TRUE(writeBytes(dir.file(L"first.bin"), first));
  ASSERT_TRUE(writeBytes(dir.file(L"second.bin"), "second"));
  PackStore store;
  ASSERT_TRUE(store.loadIndex());
  int32_t n = store.choosePackFor(first.size(), -1, 0);
  ASSERT_EQ(n, 0);
  std::string error;
  ASSERT_TRUE(store.openPackForWrite(n, error)) << error;
  Sha256Hasher hasher;
  ASSERT_EQ(hasher.reset(), 0);
  uint64_t at1 = appendFile(store, dir.file(L"first.bin"), first.size(), error, nullptr, &hasher);
  ASSERT_EQ(at1, 0u) << error;
  // The hasher is fed during the append, so the digest comes from the same pass that copies the
  // bytes.
  EXPECT_EQ(hasher.finishHex(), sha256Hex(first.data(), first.size()));
  uint64_t at2 = appendFile(store, dir.file(L"second.bin"), 6, error);
  // The second append starts right at the end of the first, at 1500000, with no padding between.
  ASSERT_EQ(at2, first.size()) << error;

  std::string d1 = sha256Hex(first.data(), first.size());
  store.putEntry(entryOf(0, at1, first.size(), "Big/First.bin", d1));
  store.putEntry(entryOf(0, at2, 6, "second.bin"));
  store.putEntry(entryOf(0, at2, 3, "sec.bin"));  // shares the location, shorter
  store.putEntry(entryOf(0, at2, 0, "none.bin"));
  std::string bytes;
  ASSERT_TRUE(store.readEntry(*store.findEntry("big/first.bin"), bytes, 1 << 21));
  EXPECT_EQ(bytes, first);
  ASSERT_TRUE(store.readEntry(*store.findEntry("sec.bin"), bytes, 100));
  EXPECT_EQ(bytes, "sec");
  // The limit is inclusive, so an entry of 0 bytes passes a limit of 0.
  EXPECT_TRUE(store.readEntry(*store.findEntry("none.bin"), bytes, 0));
  EXPECT_EQ(bytes, "");
  EXPECT_FALSE(store.readEntry(*store.findEntry("second.bin"), bytes, 5));  // over the limit
  EXPECT_FALSE(store.readEntry(entryOf(9, 0, 1, "x"), bytes, 5));          // unnamed pack

  std::map<PackLocation, uint64_t> live = store.liveLocations();
  // Entries at one location count once, with the longest size. The three at at2 have 6, 3 and 0
  // bytes and give 6, not 9, so shared bytes are not counted twice.
  std::map<PackLocation, uint64_t> expected = {{{0, 0}, first.size()}, {{0, at2}, 6}};
  EXPECT_EQ(live, expected);
  EXPECT_EQ(store.liveBytes(), first.size() + 6);
  EXPECT_EQ(store.totalPackBytes(), first.size() + 6);
  EXPECT_FALSE(store.shouldCompact());
  EXPECT_TRUE(store.removeEntry("second.bin"));
  EXPECT_FALSE(store.removeEntry("second.bin"));
  // With the 6-byte entry gone, the longest one left at that place has 3 bytes. The location stays
  // live as long as an entry points to it.
  EXPECT_EQ(store.liveLocations()[PackLocation(0, at2)], 3u);

  // Saving flushes the open pack; the store reads what it wrote.
  ASSERT_TRUE(store.saveIndex());
  PackStore again;
  ASSERT_TRUE(again.loadIndex());
  EXPECT_EQ(again.entries.size(), 3u);
  ASSERT_TRUE(again.readEntry(*again.findEntry("big/first.bin"), bytes, 1 << 21));
  EXPECT_EQ(bytes, first);
}

TEST(PackStore, FailedAppendIsUndone) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  std::string body(1572864, 'b');  // 1.5 MiB: the second block comes up short
  ASSERT_TRUE(writeBytes(dir.file(L"short.bin"), body));
  ASSERT_TRUE(writeBytes(dir.file(L"KVRes0.pak"), "existing"));
  PackStore store;
  store.packNames.push_back(L"KVRes0.pak");
  std::string error;
  ASSERT_TRUE(store.openPackForWrite(0, error)) << error;
  ASSERT_TRUE(store.openPackForWrite(0, error));  // already open: no-op

  // Asks for 3145728 bytes from a source of 1572864. Part of the data is available before the
  // shortage shows, so the pack has to be cut back to its old 8 bytes.
  EXPECT_EQ(appendFile(store, dir.file(L"short.bin"), 3 * 1048576, error), ~0ull);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(error.rfind("read: ", 0), 0u) << error;
  EXPECT_EQ(store.packFileSize(0), 8u);

  // Manual reset and signalled from the start, so the append finds the cancellation at its first
  // check and waiting on it does not clear it.
  UniqueHandle cancel(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(appendFile(store, dir.file(L"short.bin"), body.size(), error, cancel.get()), ~0ull);
  EXPECT_EQ(error, "cancelled");

  // The next append starts where the pack ended before the failures.
  EXPECT_EQ(appendFile(store, dir.file(L"short.bin"), 4, error), 8u) << error;
  store.closePack();
  // Exactly 8 + 4 bytes. Anything left over from the failed appends would show up after the last
  // b.
  EXPECT_EQ(readBytes(dir.file(L"KVRes0.pak")), "existingbbbb");
  EXPECT_FALSE(store.openPack.valid());
  EXPECT_EQ(store.openPackNumber, -1);
}

// The flush that fails (counted from 1) in flushAndCount; 0: none.
int flushToFail = 0;
int flushesSeen = 0;
bool flushAndCount(HANDLE file) {
  if (++flushesSeen != flushToFail) return FlushFileBuffers(file) != 0;
  SetLastError(ERROR_IO_DEVICE);
  return false;
}

// Packing that spills from one pack into the next: whichever flush fails, the pack it left
// behind or the one open at the save, no index names bytes of it, and no later save does
// until the index is loaded again.
TEST(PackStore, NoIndexNamesAPackWhoseFlushFailed) {
  const struct {
    int failing;
    const char* which;
  } cases[] = {{1, "the pack closed on the spill"}, {2, "the pack open at the save"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    TempDir dir;
    ScopedBaseDir base(dir.path());
    {
      PackStore before;  // the index as it stands: one entry in KVRes0.pak
      before.packNames.push_back(packName(0));
      std::string error;
      ASSERT_TRUE(before.openPackForWrite(0, error)) << error;
      uint64_t at = 0;
      ASSERT_TRUE(before.appendBytesToPack("old", 3, at, error)) << error;
      before.putEntry(entryOf(0, at, 3, "old.bin"));
      ASSERT_TRUE(before.saveIndex());
    }
    const std::string oldIndex = readBytes(dir.file(L"KVRes.idx"));

    PackStore store;
    ASSERT_TRUE(store.loadIndex());
    flushesSeen = 0;
    flushToFail = c.failing;
    store.flushCall = &flushAndCount;
    std::string error;
    uint64_t at = 0;
    ASSERT_TRUE(store.openPackForWrite(0, error)) << error;
    ASSERT_TRUE(store.appendBytesToPack("first", 5, at, error)) << error;
    store.putEntry(entryOf(0, at, 5, "first.bin"));
    store.packNames.push_back(packName(1));
    ASSERT_TRUE(store.openPackForWrite(1, error)) << error;  // closes KVRes0.pak
    ASSERT_TRUE(store.appendBytesToPack("second", 6, at, error)) << error;
    store.putEntry(entryOf(1, at, 6, "second.bin"));

    EXPECT_FALSE(store.saveIndex(error));
    EXPECT_EQ(error, "flush failed: " + errorText(ERROR_IO_DEVICE));
    EXPECT_EQ(readBytes(dir.file(L"KVRes.idx")), oldIndex);
    store.closePack();  // flushes well now, yet the failed one's bytes are still named
    EXPECT_FALSE(store.saveIndex(error));
    EXPECT_EQ(error, "flush failed: " + errorText(ERROR_IO_DEVICE));
    EXPECT_EQ(readBytes(dir.file(L"KVRes.idx")), oldIndex);

    ASSERT_TRUE(store.loadIndex());  // back to what the disk holds: saves work again
    EXPECT_EQ(store.entries.size(), 1u);
    EXPECT_TRUE(store.saveIndex(error)) << error;
  }
}

TEST(PackStore, ShouldCompactWhenMuchIsDead) {
  const uint64_t MiB = 1048576;
  struct Case {
    uint64_t packSize, live;
    bool compact;
  };
  // Both thresholds must be passed, and meeting one exactly is not enough. In the third and fourth
  // rows about 25.6 percent is dead, over a fifth, so the single byte past 256 MiB decides. In the
  // second row 300 MiB is enough but the share is not.
  const Case cases[] = {
      {1000 * MiB, 700 * MiB, true},          // 300 dead of 1000: over a fifth, over 256 MiB
      {1500 * MiB, 1200 * MiB, false},        // 300 dead of 1500: exactly a fifth
      {1000 * MiB, 1000 * MiB - 256 * MiB, false},  // exactly 256 MiB dead
      {1000 * MiB, 1000 * MiB - 256 * MiB - 1, true},
      {100 * MiB, 0, false},                  // all dead but small
      {5 * 1024 * MiB, 1024 * MiB, true},     // past 4 GiB
  };
  for (const Case& c : cases) {
    TempDir dir;
    ScopedBaseDir base(dir.path());
    ASSERT_TRUE(makeSized(dir.file(L"KVRes0.pak"), c.packSize));
    PackStore store;
    store.packNames.push_back(L"KVRes0.pak");
    // For 0 live bytes the store holds no entry at all, not one of zero length.
    if (c.live) store.putEntry(entryOf(0, 0, c.live, "live.bin"));
    EXPECT_EQ(store.totalPackBytes(), c.packSize);
    EXPECT_EQ(store.shouldCompact(), c.compact) << c.packSize << " " << c.live;
  }
}

TEST(PackStore, ReadGameFileTakesTheLooseFileFirst) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  // Three pieces that the indexes below point to: "packed" at 0, "SKIN!" at 6 and "loose?" at 11.
  ASSERT_TRUE(writeBytes(dir.file(L"KVRes0.pak"), "packedSKIN!loose?"));
  ASSERT_TRUE(CreateDirectoryW(dir.file(L"Image").c_str(), nullptr));
  ASSERT_TRUE(writeBytes(dir.file(L"Image\\both.png"), "LOOSE"));
  std::string bytes;
  // This lookup finds no index. The answer must not stick, since the index written next has to be
  // noticed.
  EXPECT_FALSE(readGameFile(dir.file(L"Image\\skin.png"), bytes, 100));  // no index yet
  EXPECT_FALSE(findPackedFile(dir.file(L"Image\\skin.png")).has_value());

  ASSERT_TRUE(writeBytes(dir.file(L"KVRes.idx"),
                         "KVRES 1\r\npack 0 KVRes0.pak\r\nf 0 0 6 " + H + " Image/Skin.png\r\nf 0 6 5 " +
                             H + " Image/both.png\r\nend\r\n"));
  EXPECT_TRUE(readGameFile(dir.file(L"image\\SKIN.png"), bytes, 100));
  EXPECT_EQ(bytes, "packed");
  EXPECT_TRUE(readGameFile(dir.file(L"Image\\both.png"), bytes, 100));
  // The packed copy would give "SKIN!", so the result shows which source was used.
  EXPECT_EQ(bytes, "LOOSE");
  EXPECT_FALSE(readGameFile(dir.file(L"Image\\skin.png"), bytes, 5));  // over the limit
  EXPECT_TRUE(gameFileExists(dir.file(L"Image\\skin.png")));
  EXPECT_TRUE(gameFileExists(dir.file(L"Image")));
  EXPECT_FALSE(gameFileExists(dir.file(L"Image\\none.png")));
  EXPECT_FALSE(findPackedFile(L"C:\\elsewhere\\Image\\skin.png").has_value());
  // Starts with the same characters as the base directory but names a sibling folder. A match has
  // to end at a path separator.
  EXPECT_FALSE(findPackedFile(dir.path() + L"x\\Image\\skin.png").has_value());

  // A changed index is read again.
  ASSERT_TRUE(writeBytes(dir.file(L"KVRes.idx"),
                         "KVRES 1\r\npack 0 KVRes0.pak\r\nf 0 11 6 " + H + " Image/Skin.png\r\nend\r\n"));
  {
    UniqueHandle f = openFile(dir.file(L"KVRes.idx").c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    // A fixed time makes the change visible even if both writes fall within one tick of the file
    // system clock.
    FILETIME later = {0x12345678u, 0x01d00000u};
    ASSERT_TRUE(SetFileTime(f.get(), nullptr, nullptr, &later));
  }
  EXPECT_TRUE(readGameFile(dir.file(L"Image\\skin.png"), bytes, 100));
  EXPECT_EQ(bytes, "loose?");

  // A locked index is looked at again once it is free, though its time never changed.
  ASSERT_TRUE(writeBytes(dir.file(L"KVRes.idx"),
                         "KVRES 1\r\npack 0 KVRes0.pak\r\nf 0 0 6 " + H + " Image/Skin.png\r\nend\r\n"));
  {
    UniqueHandle lock = openFile(dir.file(L"KVRes.idx").c_str(), GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_TRUE(lock.valid());
    // While the index is locked the lookup fails. It does not fall back on the entries loaded
    // before.
    EXPECT_FALSE(readGameFile(dir.file(L"Image\\skin.png"), bytes, 100));
  }
  EXPECT_TRUE(readGameFile(dir.file(L"Image\\skin.png"), bytes, 100));
  EXPECT_EQ(bytes, "packed");
}
