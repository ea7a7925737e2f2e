/*
 * Runs the check of installed files against a manifest inside a temporary base folder.
 * classifyFiles is tried alone on a table of entries, while verifyFiles runs whole, with a sink
 * that records statuses and progress and an afterRead hook that touches files or cancels at a
 * chosen moment. The cache file ties runs together: what one run saves is loaded as the old cache
 * of the next, and size, write time and digest then decide what is hashed again. The base folder
 * has to be set before a game path is used, because the helpers resolve paths against it.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>

#include "base/files.h"
#include "base/handles.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "support/test_support.h"
#include "support/update_support.h"
#include "update/local/verify.h"

namespace {

std::wstring gamePath(const std::string& path) { return baseDirPathAscii(path); }

// The result stays 0 when getFileInfo fills in no time. The value is in FILETIME units of 100 ns,
// so 10000000 is one second.
uint64_t writeTimeOf(const std::string& path) {
  uint64_t time = 0;
  getFileInfo(gamePath(path), nullptr, &time);
  return time;
}

// Moves the last write time only; the two null arguments leave the creation and access times as
// they were. Tests use it to make a file look changed without depending on the clock.
bool setWriteTime(const std::string& path, uint64_t time) {
  UniqueHandle f = openFile(gamePath(path).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, OPEN_EXISTING);
  // FILETIME takes the low 32 bits first, then the high 32 bits.
  FILETIME ft = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  return f && SetFileTime(f.get(), nullptr, nullptr, &ft);
}

// Hash progress only, never going back.
struct HashSink : RecordingSink {
  HashSink() {
    onProgress = [this](ProgressKind kind, uint64_t done) {
      EXPECT_EQ(static_cast<int>(kind), 0);
      // The first report has nothing to be compared with, and back() on an empty vector is
      // undefined. Equal values pass, so a repeated report is allowed.
      if (!reports.empty()) {
        EXPECT_GE(done, reports.back().first);
      }
    };
  }
};

// Which lists an entry ended in: "hash download pack shared delete cached".
std::string listsOf(const VerifyPlan& plan, const PatchManifest& m, size_t i) {
  // The work lists hold manifest indices, so membership is a search for i.
  auto has = [i](const std::vector<size_t>& list) {
    return std::find(list.begin(), list.end(), i) != list.end();
  };
  std::string s;
  // Words are joined in the fixed order of the calls below, so an expected string must use that
  // order too: "download delete", not "delete download".
  auto add = [&s](bool on, const char* word) {
    if (!on) return;
    if (!s.empty()) s += " ";
    s += word;
  };
  add(has(plan.toHash), "hash");
  add(has(plan.toDownload), "download");
  add(has(plan.toPack), "pack");
  add(has(plan.sharedContent), "shared");
  add(has(plan.looseToDelete), "delete");
  // The new cache is a map by key, not a list of indices, so this one is looked up by the entry's
  // key.
  add(plan.newCache.count(m.files[i].key) > 0, "cached");
  return s;
}

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
// taken as the name.
std::string runningExeName() { return wideToUtf8(exePath.substr(exePath.find_last_of(L"\\/") + 1)); }

// D and U are the same digits in different letter case; the round trip below expects each back
// exactly as it was written.
const std::string D = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string U = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

}  // namespace

TEST(Verify, HashCacheFileSavesAndLoadsInKeyOrder) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  HashCache empty;
  loadHashCache(empty);  // no file: empty, no complaint
  EXPECT_TRUE(empty.empty());

  HashCache cache;
  // The time is odd and above 2^53, so a detour through a double would lose its last digit.
  cache["b/x.dat"] = {7, 133000000000000001ull, D, "B/x.dat"};
  // The size needs more than 32 bits, and the path holds a space, which works because the path is
  // the last field of its line. By key this entry comes first, since a space sorts before the dot
  // of "a.txt".
  cache["a b.txt"] = {6000000000ull, 2, D, "A b.txt"};
  cache["a.txt"] = {0, 3, U, "a.txt"};
  ASSERT_TRUE(saveHashCache(cache));  // creates Ini
  EXPECT_EQ(readBytes(dir.file(L"Ini\\KVLauncher.cache")),
            "6000000000 2 " + D + " A b.txt\r\n0 3 " + U + " a.txt\r\n7 133000000000000001 " + D +
                " B/x.dat\r\n");
  EXPECT_FALSE(fileExists(dir.file(L"Ini\\KVLauncher.cache.tmp")));
  HashCache loaded;
  loadHashCache(loaded);
  ASSERT_EQ(loaded.size(), 3u);
  for (const auto& item : cache) {
    ASSERT_TRUE(loaded.count(item.first)) << item.first;
    EXPECT_EQ(loaded.at(item.first).size, item.second.size);
    EXPECT_EQ(loaded.at(item.first).lastWriteTime, item.second.lastWriteTime);
    EXPECT_EQ(loaded.at(item.first).sha256, item.second.sha256);
    EXPECT_EQ(loaded.at(item.first).path, item.second.path);
  }

  // An Ini that is a file: the save fails and says so; nothing else breaks.
  TempDir other;
  ScopedBaseDir otherBase(other.path());
  ASSERT_TRUE(writeBytes(other.file(L"Ini"), "not a folder"));
  EXPECT_FALSE(saveHashCache(cache));
  EXPECT_EQ(readBytes(other.file(L"Ini")), "not a folder");
}

TEST(Verify, HashCacheFileLoadsWholeAcrossReadBlocksAndUpToItsLimit) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  // Lines of varied length, so that line ends fall on either side of every block boundary;
  // the last one, with CR LF or LF alone or no line end at all.
  std::string text;
  // The padded folder number changes the line length, with a width from 1 to 13, and f%d keeps
  // every path distinct, so 30000 lines make 30000 entries.
  for (int i = 0; i < 30000; ++i)
    text += formatString("%d %d %s Data/%0*d/f%d.bin%s", i, i * 7, std::string(64, "0123456789abcdef"[i % 16]).c_str(),
                         1 + i % 13, i % 10, i, i % 3 ? "\r\n" : "\n");
  ASSERT_GT(text.size(), 2u * 1048576);
  // 67108864 bytes is 64 MiB. The padding is made of blank lines, which add no entries, so the
  // count stays at 30000 at exactly that size; a single byte more and nothing is loaded.
  const struct {
    std::string file;
    size_t entries;
  } cases[] = {
      {text, 30000},
      {text + "5 5 " + std::string(64, 'a') + " last/without/end.bin", 30001},
      {text + std::string(67108864 - text.size(), '\n'), 30000},      // at the limit
      {text + std::string(67108864 - text.size() + 1, '\n'), 0},      // over it: no cache
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.size());
    ASSERT_TRUE(ensureParentDir(baseDirPath(L"Ini/KVLauncher.cache")));
    ASSERT_TRUE(writeFileAtomic(baseDirPath(L"Ini/KVLauncher.cache"), c.file));
    HashCache loaded;
    loadHashCache(loaded);
    EXPECT_EQ(loaded.size(), c.entries);
    // Over the limit the loaded cache is empty while the text still has entries to parse, so the
    // comparison below holds only for the other cases.
    if (c.entries == 0) continue;
    HashCache parsed;
    // Parsing the same text from memory gives the reference: a line lost or split while reading
    // the file would show as a difference.
    parseHashCache(c.file, parsed);
    EXPECT_EQ(formatHashCache(loaded), formatHashCache(parsed));
  }
}

TEST(Verify, EarlyCacheLoadReadsAgainWhenTheCacheWasSavedMeanwhile) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  HashCache first, second;
  first["a.txt"] = {1, 1, D, "a.txt"};
  second["b.txt"] = {2, 2, U, "b.txt"};
  ASSERT_TRUE(saveHashCache(first));
  HashCache taken;
  EarlyCacheLoad unchanged;
  unchanged.take(taken);
  EXPECT_EQ(taken.count("a.txt"), 1u);

  // This one has to exist before the save below, so that the file changes between its construction
  // and take.
  EarlyCacheLoad overtaken;
  ASSERT_TRUE(saveHashCache(second));  // an earlier step of the run wrote it
  overtaken.take(taken);
  // taken still held a.txt from the first take, so a size of 1 shows that take replaces the map
  // instead of adding to it.
  EXPECT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken.count("b.txt"), 1u);
}

TEST(Verify, ClassifiesEveryKindOfEntry) {
  // kCacheMatches records the shipped digest with the file's real time, kCacheOther the digest of
  // the differing bytes on disk, and kCacheStale the shipped digest with a wrong time.
  enum Cached { kNoCache, kCacheMatches, kCacheOther, kCacheStale };
  // kPackedSame is the same path and digest, kPackedOld the same path with another digest, and
  // kContentElsewhere the shipped digest under another path.
  enum Packed { kNotPacked, kPackedSame, kPackedOld, kContentElsewhere };
  struct Row {
    std::string path, flags;
    const char* disk;  // loose content; null for none; "<dir>" for a folder
    std::string shipped;
    Cached cached;
    Packed packed;
    // The lists expected with packs in use and without them, in the words of listsOf; an empty
    // string means that the entry needs nothing.
    const char* packsOn;
    const char* packsOff;
  };
  // Some rows traced: wrongsize.dds has 8 bytes on disk against 1 shipped, so it is fetched
  // without hashing. bad.dds has the right size, but the cached digest already proves it wrong, so
  // it is not hashed either; with packs its loose copy goes, without them the cache entry stays.
  // both.dds is only deleted when packs are in use, as the pack has the content, but must be
  // hashed when the loose copy is the one that counts.
  const std::vector<Row> rows = {
      {"textures/new.dds", "-", nullptr, "N", kNoCache, kNotPacked, "download", "download"},
      {"textures/current.dds", "-", nullptr, "C", kNoCache, kPackedSame, "", "download"},
      {"textures/both.dds", "-", "B", "B", kNoCache, kPackedSame, "delete", "hash"},
      {"textures/shared.dds", "-", "S", "S", kNoCache, kContentElsewhere, "shared delete", "hash"},
      {"textures/shared2.dds", "-", nullptr, "S2", kNoCache, kContentElsewhere, "shared", "download"},
      {"textures/wrongsize.dds", "-", "too long", "W", kNoCache, kNotPacked, "download delete", "download"},
      {"textures/good.dds", "-", "G", "G", kCacheMatches, kNotPacked, "pack", "cached"},
      {"textures/bad.dds", "-", "X", "Y", kCacheOther, kNotPacked, "download delete", "download cached"},
      {"textures/touched.dds", "-", "T", "T", kCacheStale, kNotPacked, "hash", "hash"},
      {"textures/oldpacked.dds", "-", nullptr, "O", kNoCache, kPackedOld, "download", "download"},
      {"textures/folder.dds", "-", "<dir>", "F", kNoCache, kNotPacked, "download", "download"},
      {"Ini/KVGraphics.ini", "k", "[mine]", "[shipped]", kNoCache, kNotPacked, "", ""},
      {"ini/missing.ini", "k", nullptr, "m", kNoCache, kNotPacked, "download", "download"},
      {"bin/game.dll", "-", "DLL", "DLL", kCacheMatches, kNotPacked, "cached", "cached"},
      {"bin/bad.dll", "-", "DLX", "DLL", kCacheOther, kNotPacked, "download cached", "download cached"},
      {"bin/other.dll", "-", "DL2", "DL2", kNoCache, kNotPacked, "hash", "hash"},
      {"KVPatcher.exe", "L", "x", "y", kNoCache, kNotPacked, "", ""},
      {"KVLauncher.exe", "-", "x", "y", kNoCache, kNotPacked, "", ""},  // the chosen launcher entry
      {runningExeName(), "-", nullptr, "z", kNoCache, kNotPacked, "", ""},
  };

  TempDir dir;
  ScopedBaseDir base(dir.path());
  PatchManifest manifest;
  PackStore store;
  HashCache oldCache;
  size_t launcherIndex = SIZE_MAX;
  for (const Row& r : rows) {
    // Taken before the push_back, so the current size is the index this entry is about to get.
    if (r.path == "KVLauncher.exe") launcherIndex = manifest.files.size();
    manifest.files.push_back(manifestFile(r.path, r.shipped, r.flags));
    // The reference holds until the next push_back, which may move the vector, so it must not
    // outlive this pass.
    const ManifestFile& f = manifest.files.back();
    if (r.disk && std::string(r.disk) == "<dir>") {
      // Making the parent folder of "<path>/x" leaves a folder where the file should be.
      ASSERT_TRUE(ensureParentDir(gamePath(r.path + "/x")));
    } else if (r.disk) {
      ASSERT_TRUE(writeGameFile(r.path, r.disk));
    }
    if (r.cached != kNoCache) {
      HashCacheEntry e{f.size, writeTimeOf(r.path), f.sha256, asciiLower(r.path)};
      // Size and time still fit the file, so only the digest tells that its content is not the
      // shipped one.
      if (r.cached == kCacheOther) e.sha256 = digestOf(r.disk);
      // One second off, which is enough for the entry not to be trusted and the file to be hashed.
      if (r.cached == kCacheStale) e.lastWriteTime += 10000000;
      oldCache[f.key] = e;
    }
    if (r.packed == kPackedSame) store.putEntry(PackEntry{0, 0, f.size, f.sha256, f.path});
    if (r.packed == kPackedOld) store.putEntry(PackEntry{0, 0, f.size, digestOf("older"), f.path});
    if (r.packed == kContentElsewhere)
      store.putEntry(PackEntry{0, 9, f.size, f.sha256, "elsewhere/" + r.path});
  }
  // Built after the loop, so that it covers the contents stored under "elsewhere/".
  PackContentMap content = buildPackContentMap(store);

  LooseQueries queries(manifest);
  for (bool packsOn : {true, false})
    for (bool askedAhead : {false, true}) {
      // Asking ahead may not change the outcome: the expected lists depend on packsOn alone.
      SCOPED_TRACE(packsOn ? "packs in use" : "no packs");
      SCOPED_TRACE(askedAhead ? "files asked about ahead" : "files asked about one by one");
      VerifyInput input;
      input.manifest = &manifest;
      input.launcherIndex = launcherIndex;
      input.packsInUse = packsOn;
      input.store = &store;
      input.packedContent = &content;
      HashCache cache = oldCache;  // the entries that serve move into the plan
      input.oldCache = &cache;
      if (askedAhead) input.loose = &queries.wait();
      VerifyPlan plan;
      classifyFiles(input, plan);
      uint64_t hashBytes = 0;
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(listsOf(plan, manifest, i), packsOn ? rows[i].packsOn : rows[i].packsOff) << rows[i].path;
        // In this table "hash" never appears beside another word, so comparing the whole string is
        // enough. With packs the sum is 1 + 3 = 4 bytes (touched.dds, other.dll); without them
        // both.dds and shared.dds make it 6.
        if (listsOf(plan, manifest, i) == "hash") hashBytes += manifest.files[i].size;
        bool packable = rows[i].path.compare(0, 9, "textures/") == 0;
        EXPECT_EQ(plan.packable[i], packsOn && packable) << rows[i].path;
      }
      EXPECT_EQ(plan.toHashBytes, hashBytes);
      // A cache entry taken over takes the manifest's spelling of the path, and leaves the
      // old cache: the run holds it once.
      ASSERT_TRUE(plan.newCache.count("bin/game.dll"));
      EXPECT_EQ(plan.newCache.at("bin/game.dll").path, "bin/game.dll");
      EXPECT_EQ(cache.count("bin/game.dll"), 0u);
    }
}

TEST(Verify, HashingSortsResultsAndCachesOnlyLooseFiles) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  PatchManifest m;
  // Each content is 5 bytes long, on disk as in the manifest, so size settles nothing and all six
  // files have to be hashed.
  m.files.push_back(manifestFile("textures/p-good.dds", "pgood"));
  m.files.push_back(manifestFile("textures/p-bad.dds", "pbad!"));
  m.files.push_back(manifestFile("bin/l-good.dll", "lgood"));
  m.files.push_back(manifestFile("bin/l-bad.dll", "lbad!"));
  m.files.push_back(manifestFile("bin/locked.dll", "lockd"));
  m.files.push_back(manifestFile("textures/locked.dds", "lockp"));
  ASSERT_TRUE(writeGameFile("textures/p-good.dds", "pgood"));
  ASSERT_TRUE(writeGameFile("textures/p-bad.dds", "PBAD!"));
  ASSERT_TRUE(writeGameFile("bin/l-good.dll", "lgood"));
  ASSERT_TRUE(writeGameFile("bin/l-bad.dll", "LBAD!"));
  ASSERT_TRUE(writeGameFile("bin/locked.dll", "lockd"));
  ASSERT_TRUE(writeGameFile("textures/locked.dds", "lockp"));
  // A share mode of 0 makes every other open fail while the handle lives, so these two files
  // cannot be read although their content is right.
  UniqueHandle lock1 = openFile(gamePath("bin/locked.dll").c_str(), GENERIC_READ, 0, OPEN_EXISTING);
  UniqueHandle lock2 = openFile(gamePath("textures/locked.dds").c_str(), GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_TRUE(lock1.valid() && lock2.valid());

  PackStore store;
  PackContentMap content;
  HashCache oldCache;
  // SIZE_MAX matches no entry, so none is treated as the launcher. Packs are in use, but the store
  // is empty and can supply nothing.
  VerifyInput input{&m, SIZE_MAX, true, &store, &content, &oldCache};
  VerifyPlan plan;
  HashSink sink;
  ASSERT_TRUE(verifyFiles(input, plan, sink, nullptr));
  // toHash stays as the record of what was hashed.
  const char* expected[] = {"hash pack",     "hash download delete", "hash cached", "hash download cached",
                            "hash download", "hash download delete"};
  for (size_t i = 0; i < m.files.size(); ++i) EXPECT_EQ(listsOf(plan, m, i), expected[i]) << m.files[i].path;
  // The 6 is the number of files to hash.
  EXPECT_EQ(sink.statusLines(), std::vector<std::string>{"4 0 6 "});
  ASSERT_FALSE(sink.reports.empty());
  // 6 files of 5 bytes make 30: the two that could not be read count as done too, so the progress
  // still reaches its total.
  EXPECT_EQ(sink.reports.back(), (std::pair<uint64_t, uint64_t>(30, 30)));
  // The mismatching loose file is cached with the digest it really has.
  EXPECT_EQ(plan.newCache.at("bin/l-bad.dll").sha256, digestOf("LBAD!"));
  HashCache saved;
  loadHashCache(saved);
  // Only the two readable files under bin stay loose and known. Those under textures are bound for
  // a pack or deleted, and the locked one has no digest to save.
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved.count("bin/l-good.dll") && saved.count("bin/l-bad.dll"));
}

TEST(Verify, SecondRunHashesOnlyWhatChanged) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  PatchManifest m;
  const char* names[] = {"a.bin", "Sub/b.bin", "sub/c d.bin"};
  for (const char* name : names) {
    std::string body = std::string(name) + std::string(1000, 'q');
    m.files.push_back(manifestFile(name, body));
    ASSERT_TRUE(writeGameFile(name, body));
  }
  PackStore store;
  PackContentMap content;
  // Loads the old cache from disk on each call, as a new start of the program would, so every run
  // depends on the save of the run before it.
  auto run = [&](HashSink& sink, VerifyPlan& plan) {
    HashCache oldCache;
    loadHashCache(oldCache);
    VerifyInput input{&m, SIZE_MAX, false, &store, &content, &oldCache};
    return verifyFiles(input, plan, sink, nullptr);
  };

  HashSink first;
  VerifyPlan plan1;
  ASSERT_TRUE(run(first, plan1));
  EXPECT_EQ(first.statusLines(), std::vector<std::string>{"4 0 3 "});
  EXPECT_EQ(plan1.newCache.size(), 3u);
  EXPECT_TRUE(plan1.toDownload.empty());
  std::string cacheText = readBytes(dir.file(L"Ini\\KVLauncher.cache"));
  EXPECT_EQ(std::count(cacheText.begin(), cacheText.end(), '\n'), 3);

  // Unchanged: nothing is hashed, nothing is reported, the same cache is written.
  HashSink second;
  VerifyPlan plan2;
  ASSERT_TRUE(run(second, plan2));
  EXPECT_TRUE(second.statuses.empty());
  EXPECT_TRUE(second.reports.empty());
  EXPECT_TRUE(plan2.toHash.empty());
  EXPECT_TRUE(plan2.toDownload.empty());
  EXPECT_EQ(plan2.newCache.size(), 3u);
  EXPECT_EQ(readBytes(dir.file(L"Ini\\KVLauncher.cache")), cacheText);

  // Touched (same bytes, new time): hashed once, then trusted again.
  ASSERT_TRUE(setWriteTime("Sub/b.bin", writeTimeOf("Sub/b.bin") + 20000000));
  HashSink third;
  VerifyPlan plan3;
  ASSERT_TRUE(run(third, plan3));
  EXPECT_EQ(third.statusLines(), std::vector<std::string>{"4 0 1 "});
  EXPECT_EQ(plan3.toHash, std::vector<size_t>{1});
  EXPECT_TRUE(plan3.toDownload.empty());
  EXPECT_EQ(plan3.newCache.at("sub/b.bin").lastWriteTime, writeTimeOf("Sub/b.bin"));
  HashSink fourth;
  VerifyPlan plan4;
  ASSERT_TRUE(run(fourth, plan4));
  EXPECT_TRUE(plan4.toHash.empty());

  // Changed content of the same size: hashed and fetched again; a file that left the
  // manifest leaves the cache.
  std::string changed = std::string("a.bin") + std::string(1000, 'Q');
  ASSERT_TRUE(writeGameFile("a.bin", changed));
  // The new content has the same length, so the time alone gives the change away. Moving it three
  // seconds on makes it differ even if the rewrite fell within the same clock tick.
  ASSERT_TRUE(setWriteTime("a.bin", writeTimeOf("a.bin") + 30000000));
  // Drops "sub/c d.bin", the last entry, so the indices of the other two stay valid.
  m.files.pop_back();
  HashSink fifth;
  VerifyPlan plan5;
  ASSERT_TRUE(run(fifth, plan5));
  EXPECT_EQ(plan5.toHash, std::vector<size_t>{0});
  EXPECT_EQ(plan5.toDownload, std::vector<size_t>{0});
  HashCache saved;
  loadHashCache(saved);
  EXPECT_EQ(saved.size(), 2u);
  // The digest saved is that of the wrong content, not the manifest's, so the cache tells the
  // truth about what is on disk.
  EXPECT_EQ(saved.at("a.bin").sha256, digestOf(changed));
  EXPECT_FALSE(saved.count("sub/c d.bin"));
}

TEST(Verify, FileChangedWhileHashedIsNotCached) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  PatchManifest m;
  m.files.push_back(manifestFile("moving.bin", "moving"));
  ASSERT_TRUE(writeGameFile("moving.bin", "moving"));
  PackStore store;
  PackContentMap content;
  HashCache oldCache;
  VerifyInput input{&m, SIZE_MAX, false, &store, &content, &oldCache};
  VerifyPlan plan;
  HashSink sink;
  bool touched = false;
  input.afterRead = [&](size_t) {
    // The flag limits this to one change and stays false if setting the time fails, which the
    // check after the run would report.
    if (!touched) touched = setWriteTime("moving.bin", writeTimeOf("moving.bin") + 10000000);
  };
  ASSERT_TRUE(verifyFiles(input, plan, sink, nullptr));
  EXPECT_TRUE(touched);
  // An entry here would tie the digest of the bytes read to a file that has changed since, and a
  // later run would trust it without hashing.
  EXPECT_TRUE(plan.newCache.empty());
  EXPECT_TRUE(plan.toDownload.empty());  // the digest matched all the same
}

TEST(Verify, CancelKeepsWhatWasHashed) {
  // Cancelled once the first file was read, before its result is taken; or at the progress
  // report that follows taking it.
  for (bool afterFirst : {false, true}) {
    SCOPED_TRACE(afterFirst);
    TempDir dir;
    ScopedBaseDir base(dir.path());
    PatchManifest m;
    m.files.push_back(manifestFile("one.bin", "first"));
    m.files.push_back(manifestFile("two.bin", "second"));
    ASSERT_TRUE(writeGameFile("one.bin", "first"));
    ASSERT_TRUE(writeGameFile("two.bin", "second"));
    // A manual-reset event stays set once signalled, so the wait in the hook and the run itself
    // both see the same cancel.
    UniqueHandle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    PackStore store;
    PackContentMap content;
    HashCache oldCache;
    HashPool onePool(1);  // the second file is read after the first
    VerifyInput input{&m, SIZE_MAX, false, &store, &content, &oldCache, &onePool};
    VerifyPlan plan;
    HashSink sink;
    if (afterFirst) {
      // The capture copies the sink's own check before the assignment replaces it, so progress is
      // still tested before the cancel is set.
      sink.onProgress = [&, steady = sink.onProgress](ProgressKind kind, uint64_t done) {
        steady(kind, done);
        SetEvent(cancel.get());
      };
      // The second file waits for the cancel, so the first is taken before it is done.
      input.afterRead = [&](size_t i) {
        // The timeout keeps a missing progress report from hanging the test for good.
        if (i == 1) WaitForSingleObject(cancel.get(), 10000);
      };
    } else {
      input.afterRead = [&](size_t i) {
        if (i == 0) SetEvent(cancel.get());
      };
    }
    EXPECT_FALSE(verifyFiles(input, plan, sink, cancel.get()));
    HashCache saved;
    loadHashCache(saved);
    EXPECT_TRUE(fileExists(dir.file(L"Ini\\KVLauncher.cache")));
    // A result taken before the cancel is saved; one that was read but not yet taken is lost. The
    // cache file is written in both cases, if only empty.
    EXPECT_EQ(saved.size(), afterFirst ? 1u : 0u);
    EXPECT_EQ(saved.count("one.bin"), afterFirst ? 1u : 0u);
    EXPECT_FALSE(saved.count("two.bin"));
  }
}

TEST(Verify, NothingToHashStillWritesTheCache) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  PatchManifest m;
  m.files.push_back(manifestFile("kept.bin", "kept"));
  m.files.push_back(manifestFile("gone.bin", "gone"));
  ASSERT_TRUE(writeGameFile("kept.bin", "kept"));
  HashCache oldCache;
  // Size, time and digest all fit, so the file is taken over unhashed. The path differs in letter
  // case to show that the saved line uses the manifest's spelling.
  oldCache["kept.bin"] = {4, writeTimeOf("kept.bin"), digestOf("kept"), "KEPT.bin"};
  // Not in the manifest, so it must be missing from the saved file.
  oldCache["old.bin"] = {1, 1, digestOf("x"), "old.bin"};
  PackStore store;
  PackContentMap content;
  VerifyInput input{&m, SIZE_MAX, false, &store, &content, &oldCache};
  VerifyPlan plan;
  HashSink sink;
  ASSERT_TRUE(verifyFiles(input, plan, sink, nullptr));
  EXPECT_TRUE(sink.statuses.empty());
  // gone.bin is on neither disk nor in a pack, so it is fetched without any hashing.
  EXPECT_EQ(plan.toDownload, std::vector<size_t>{1});
  EXPECT_EQ(readBytes(dir.file(L"Ini\\KVLauncher.cache")),
            "4 " + std::to_string(writeTimeOf("kept.bin")) + " " + digestOf("kept") + " kept.bin\r\n");
}
