#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "base/files.h"
#include "base/handles.h"
#include "base/process.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/client_check.h"
#include "support/test_support.h"
#include "support/update_support.h"
#include "update/local/retired_files.h"
#include "update/local/verify.h"

namespace {

ListedKey listedIn(const std::set<std::string>& keys) {
  return [keys](const std::string& key) { return keys.count(key) > 0; };
}

// A game folder "game" inside a private folder, so that there is an outside to protect.
std::wstring madeFolder(const std::wstring& path) {
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

// The members depend on their order: root_ must exist before the game folder is made in it, and
// base_ needs the finished path. They are destroyed in reverse, so base_ ends while the folder is
// still there.
class GameDir {
 public:
  GameDir() : game_(madeFolder(root_.file(L"game"))), base_(game_) {}
  const std::wstring& game() const { return game_; }
  std::wstring outside(const std::wstring& name) const { return root_.file(name); }

 private:
  TempDir root_;
  std::wstring game_;
  ScopedBaseDir base_;
};

bool gameFileExists(const std::string& path) { return getFileInfo(baseDirPathAscii(path)); }

// The cache entry that the launcher would have written for the file as it is now.
HashCacheEntry entryFor(const std::wstring& full, const std::string& path) {
  HashCacheEntry e;
  getFileInfo(full, &e.size, &e.lastWriteTime);
  // The digest is a filler that does not match the content. The tests can use it because a file
  // counts as unchanged by its size and write time, which are read from the disk here.
  e.sha256 = std::string(64, 'a');
  e.path = path;
  return e;
}

void cacheFile(HashCache& cache, const std::string& path) {
  // The key is the lower-case path, as in the manifest, while the entry keeps the spelling it was
  // given.
  cache[asciiLower(path)] = entryFor(baseDirPathAscii(path), path);
}

// The first bytes of a PE image: an MZ header pointing at "PE\0\0" and the machine field.
std::string peImage(uint16_t machine) {
  std::string image(128, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  // Offset 60 holds the position of the PE signature, here 64, in little-endian order; the bytes
  // after it stay zero.
  image[60] = 64;
  // The length is given because the literal contains zero bytes, at which the plain constructor
  // would stop.
  image.replace(64, 4, std::string("PE\0\0", 4));
  // The machine field follows the signature, low byte first: 0x14c is stored as 4c 01.
  image[68] = static_cast<char>(machine & 0xff);
  image[69] = static_cast<char>(machine >> 8);
  return image;
}

const char kClient[] = "RADideda-Vizadev.exe";

}  // namespace

TEST(RetiredFiles, OnlyUnchangedFilesThatTheLauncherPutThereAreStale) {
  GameDir dir;
  HashCache cache;
  for (const char* path : {"Gone/Deep/a.dat", "Gone/b.dat", "Keep/c.dat", "Data/listed.dat", "Data/edited.dat",
                           "Data/resized.dat", "Data/missing.dat", "ReadOnly.dat"}) {
    ASSERT_TRUE(writeGameFile(path, std::string("launcher's copy of ") + path));
    cacheFile(cache, path);
  }
  ASSERT_TRUE(SetFileAttributesW(baseDirPathAscii("ReadOnly.dat").c_str(), FILE_ATTRIBUTE_READONLY));
  // What the player did afterwards.
  HashCacheEntry edited = cache.at("data/edited.dat"), resized = cache.at("data/resized.dat");
  edited.lastWriteTime -= 10000000;  // written again a second later
  resized.size += 1;
  cache["data/edited.dat"] = edited;
  cache["data/resized.dat"] = resized;
  DeleteFileW(baseDirPathAscii("Data/missing.dat").c_str());
  ASSERT_TRUE(writeGameFile("Data/added.txt", "the player's own file"));
  ASSERT_TRUE(writeGameFile("Keep/mine.txt", "the player's own file"));
  ASSERT_TRUE(CreateDirectoryW(baseDirPathAscii("Data/folder").c_str(), nullptr));
  cache["data/folder"] = entryFor(baseDirPathAscii("Data/folder"), "Data/folder");

  // Lines no cache written by the launcher holds, naming files outside the game folder
  // with their true size and time.
  const std::wstring outside = dir.outside(L"outside.txt");
  ASSERT_TRUE(writeBytes(outside, "not the game's"));
  const std::string outsideAbsolute = wideToUtf8(outside);
  for (const std::string& hostile : {std::string("../outside.txt"), std::string("Data/../../outside.txt"),
                                     outsideAbsolute, std::string("..\\outside.txt"),
                                     std::string("/") + outsideAbsolute.substr(3)}) {
    cache[asciiLower(hostile)] = entryFor(outside, hostile);
  }

  const std::set<std::string> manifestKeys = {"data/listed.dat", asciiLower(kClient)};
  const std::set<std::string> stale = findStaleLooseFiles(cache, listedIn(manifestKeys), baseDirPathAscii(kClient));
  EXPECT_EQ(stale, (std::set<std::string>{"gone/b.dat", "gone/deep/a.dat", "keep/c.dat", "readonly.dat"}));

  HashCache newCache;
  deleteStaleLooseFiles(stale, cache, newCache);
  for (const char* path : {"Gone/Deep/a.dat", "Gone/b.dat", "Keep/c.dat", "ReadOnly.dat", "Gone"})
    EXPECT_FALSE(gameFileExists(path)) << path;
  for (const char* path : {"Data/listed.dat", "Data/edited.dat", "Data/resized.dat", "Data/added.txt",
                           "Data/folder", "Keep/mine.txt"})
    EXPECT_TRUE(gameFileExists(path)) << path;
  EXPECT_TRUE(fileExists(outside));
  EXPECT_TRUE(newCache.empty());
  EXPECT_TRUE(gameFileExists("Ini/KVLauncher.cache"));
}

TEST(RetiredFiles, HostileKeysAreNeverDeleted) {
  // Whatever reaches the deletion, a path that leaves the game folder is refused.
  GameDir dir;
  const std::wstring outside = dir.outside(L"outside.txt");
  ASSERT_TRUE(writeBytes(outside, "not the game's"));
  ASSERT_TRUE(CreateDirectoryW(dir.outside(L"empty").c_str(), nullptr));
  const std::string absolute = wideToUtf8(outside);
  HashCache cache;
  cache["innocent.dat"] = entryFor(outside, "../outside.txt");  // a key that hides its path
  // The last key names no existing file. It is there for its parent, an empty folder beside the
  // game folder, which the clearing of emptied folders must not reach.
  const std::set<std::string> stale = {"../outside.txt", "data/../../outside.txt", asciiLower(absolute),
                                       "innocent.dat", "../empty/x"};
  HashCache newCache;
  deleteStaleLooseFiles(stale, cache, newCache);
  EXPECT_TRUE(fileExists(outside));
  EXPECT_TRUE(fileExists(dir.outside(L"empty")));
  EXPECT_TRUE(fileExists(dir.game()));
}

TEST(RetiredFiles, ThirtyTwoBitComponentsGoOnceTheClientIs64Bit) {
  struct Case {
    const char* what;
    std::string client;  // bytes of the client executable; empty: none
    bool removed;
  };
  const Case cases[] = {
      {"32-bit client", peImage(0x14c), false},
      {"64-bit client", peImage(kMachineAmd64), true},
      {"no client", "", false},
      {"client that is not a program", std::string(128, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir dir;
    if (!c.client.empty()) {
      ASSERT_TRUE(writeGameFile(kClient, c.client));
    }
    for (const char* path : {"mss32.dll", "FreeImage.dll", "Sound/Miles/MSSMP3.ASI", "Sound/Miles/mssvoice.asi"})
      ASSERT_TRUE(writeGameFile(path, "component"));
    ASSERT_TRUE(CreateDirectoryW(baseDirPathAscii("bdcap32.dll").c_str(), nullptr));  // a folder: not a file

    // The manifest still lists freeimage.dll: it stays in any case.
    const std::set<std::string> manifestKeys = {asciiLower(kClient), "freeimage.dll"};
    const std::set<std::string> stale = findStaleLooseFiles(HashCache(), listedIn(manifestKeys), baseDirPathAscii(kClient));
    const std::set<std::string> expected =
        c.removed ? std::set<std::string>{"mss32.dll", "sound/miles/mssmp3.asi", "sound/miles/mssvoice.asi"}
                  : std::set<std::string>{};
    EXPECT_EQ(stale, expected);

    HashCache newCache;
    if (!stale.empty()) deleteStaleLooseFiles(stale, HashCache(), newCache);
    EXPECT_EQ(gameFileExists("mss32.dll"), !c.removed);
    EXPECT_EQ(gameFileExists("Sound"), !c.removed) << "the emptied folders go too";
    EXPECT_TRUE(gameFileExists("FreeImage.dll"));
    EXPECT_TRUE(gameFileExists("bdcap32.dll"));
  }
}

TEST(RetiredFiles, AFileThatCannotBeDeletedIsTriedAgainNextRun) {
  GameDir dir;
  ASSERT_TRUE(writeGameFile("Old/busy.dat", "in use"));
  HashCache cache;
  cacheFile(cache, "Old/busy.dat");
  const std::set<std::string> stale = findStaleLooseFiles(cache, listedIn({}), baseDirPathAscii(kClient));
  ASSERT_EQ(stale, std::set<std::string>{"old/busy.dat"});
  HashCache newCache;
  {
    // Open without sharing deletion, as a program using the file would.
    UniqueHandle busy = openFile(baseDirPathAscii("Old/busy.dat").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                 OPEN_EXISTING);
    ASSERT_TRUE(busy);
    deleteStaleLooseFiles(stale, cache, newCache);
  }
  EXPECT_TRUE(gameFileExists("Old/busy.dat"));
  ASSERT_EQ(newCache.count("old/busy.dat"), 1u);
  EXPECT_EQ(newCache.at("old/busy.dat").lastWriteTime, cache.at("old/busy.dat").lastWriteTime);
  HashCache saved;
  loadHashCache(saved);
  EXPECT_EQ(saved.count("old/busy.dat"), 1u) << "the next run still knows the file as the launcher's";

  // The next run, with the file free again.
  EXPECT_EQ(findStaleLooseFiles(saved, listedIn({}), baseDirPathAscii(kClient)), stale);
  HashCache nextCache;
  deleteStaleLooseFiles(stale, saved, nextCache);
  EXPECT_FALSE(gameFileExists("Old"));
}

TEST(RetiredFiles, EmptiedFoldersGoButNeverTheGameFolderOrWhatLiesOutside) {
  GameDir dir;
  const std::wstring game = dir.game();
  ASSERT_TRUE(CreateDirectoryW(baseDirPathAscii("a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(baseDirPathAscii("a/b").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(baseDirPathAscii("full").c_str(), nullptr));
  ASSERT_TRUE(writeGameFile("full/x.txt", "x"));
  ASSERT_TRUE(CreateDirectoryW(baseDirPathAscii("full/empty").c_str(), nullptr));
  // A sibling whose name starts with the game folder's name.
  const std::wstring sibling = game + L"2";
  ASSERT_TRUE(CreateDirectoryW(sibling.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((sibling + L"\\empty").c_str(), nullptr));

  // Only a/b is passed, yet a goes as well, because the removal climbs to parents that have become
  // empty. From full/empty it stops at full, which holds x.txt. The sibling game2 begins with the
  // same text as the game folder, so a comparison of prefixes without the separator would wrongly
  // take its subfolder for one inside. The last path is the folder around the game.
  removeEmptyFolders({game, baseDirPathAscii("a/b"), baseDirPathAscii("full/empty"), sibling + L"\\empty",
                      dir.outside(L"")});
  EXPECT_TRUE(fileExists(game));
  EXPECT_FALSE(gameFileExists("a"));
  EXPECT_FALSE(gameFileExists("full/empty"));
  EXPECT_TRUE(gameFileExists("full/x.txt"));
  EXPECT_TRUE(fileExists(sibling + L"\\empty"));
}
