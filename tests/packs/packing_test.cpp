/*
 * Checks the rules for moving game files in and out of packs: which paths qualify, how a client
 * that reads packs is recognised, and what packing, sharing, unpacking and deleting leave behind
 * when a step fails. Each test that uses a PackStore first points baseDir at its own TempDir. The
 * ScopedBaseDir is declared after the folder, so it is undone before the folder is removed.
 * Failure cases check the files on disk as well as the result, and match error texts by prefix.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "base/handles.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "packs/packing.h"
#include "support/test_support.h"
#include "support/update_support.h"

// The table pairs near misses to pin how names are matched. Folder names count as whole components
// in any case: "Sound/Miles/a.bin" is refused while "sound/milesx/a.bin" passes, and "ini/" is
// refused while "inis/" passes. Extensions work the same way: "X/Y.DLL" is refused, "x/y.EXEC"
// passes. Either flag, "k" or "L", rules out a path that would otherwise qualify.
TEST(Packing, WhichFilesMayBePacked) {
  struct Case {
    const char* path;
    const char* flags;
    bool packable;
  };
  const Case cases[] = {
      {"textures/a.dds", "-", true},      {"launcher-news/a.png", "-", true},
      {"data.pak/readme", "-", true},     {"maps/a", "-", true},
      {"x/y.EXEC", "-", true},            {"sound/milesx/a.bin", "-", true},
      {"inis/a.txt", "-", true},          {"a.kvdev", "-", true},
      {"ini/x.txt", "-", false},          {"INI/x.txt", "-", false},
      {"Sound/Miles/a.bin", "-", false},  {"dlss/a.bin", "-", false},
      {"fsr/a", "-", false},              {"xess/a", "-", false},
      {"log/a.txt", "-", false},          {"Data/a.bin", "-", false},
      {"screenshot/a.jpg", "-", false},   {"language/en.txt", "-", false},
      {"launcher-news.txt", "-", false},  {"launcher-news", "-", false},
      {"maps/a.idx", "-", false},         {"x/y.exe", "-", false},
      {"X/Y.DLL", "-", false},            {"a.ini", "-", false},
      {"b/c.tmp", "-", false},            {"b/c.kvdl", "-", false},
      {"KVRes0.pak", "-", false},         {".kvdev", "-", false},
      {"textures/b.dds", "k", false},     {"textures/c.dds", "L", false},
  };
  for (const Case& c : cases) {
    // Digest and size are the same for each case, so only flags and path can change the verdict.
    const ManifestFile f = makeManifestFile("", 0, c.flags, c.path);
    EXPECT_EQ(isPackable(f), c.packable) << c.path;
  }
}

namespace {

// Extends a file to `size` bytes without writing them, then writes `bytes` at `at`.
bool writeAt(const std::wstring& path, uint64_t size, uint64_t at, const std::string& bytes) {
  UniqueHandle f = openFile(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts or extends at the current file pointer, so the seek to the wanted size has
  // to come first.
  if (!f || !SetFilePointerEx(f.get(), to, nullptr, FILE_BEGIN) || !SetEndOfFile(f.get())) return false;
  to.QuadPart = static_cast<LONGLONG>(at);
  DWORD written = 0;
  // The pointer still stands at the new end; without this second seek the bytes would be appended
  // there. A short write counts as failure.
  return SetFilePointerEx(f.get(), to, nullptr, FILE_BEGIN) &&
         WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace

TEST(Packing, FindsTheClientsMarkerAnywhereInTheFile) {
  const uint64_t MiB = 1048576;
  struct Case {
    const char* what;
    uint64_t size;  // 0: the bytes alone
    uint64_t at;
    std::string bytes;
    bool present;
  };
  // The marker is seven bytes long, and the offsets split it on purpose: at 1 MiB - 3 three bytes
  // lie before the boundary and four after it, at 2 MiB - 6 six lie before and one after. At 3 MiB
  // - 7 it ends exactly with the file. A search that forgets the tail of the previous block would
  // miss the split ones.
  const Case cases[] = {
      {"at the start", 0, 0, "KVVFS-1 and more", true},
      {"the whole file", 0, 0, "KVVFS-1", true},
      {"six bytes of it", 0, 0, "KVVFS-", false},
      {"almost", 0, 0, "KVVFS-2 KVVFS- 1 kvvfs-1", false},
      {"across the first block boundary", 3 * MiB, MiB - 3, "KVVFS-1", true},
      {"across a later block boundary", 3 * MiB, 2 * MiB - 6, "KVVFS-1", true},
      {"at the very end", 3 * MiB, 3 * MiB - 7, "KVVFS-1", true},
      {"beyond 64 MiB", 65 * MiB, 65 * MiB - 100, "KVVFS-1", true},
      {"nowhere in a large file", 65 * MiB, 10, "KVVFS-", false},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so a 65 MiB file is gone before the next one is made.
    TempDir dir;
    const std::wstring exe = dir.file(L"RADideda-Vizadev.exe");
    ASSERT_TRUE(c.size ? writeAt(exe, c.size, c.at, c.bytes) : writeBytes(exe, c.bytes)) << c.what;
    // Starts as the opposite of the expected answer, so a call that succeeds without setting it
    // fails the test.
    bool present = !c.present;
    std::string error;
    EXPECT_TRUE(hasVfsMarker(exe, present, error)) << c.what << ": " << error;
    EXPECT_EQ(present, c.present) << c.what;
  }
}

// Separates two outcomes: a missing client is a definite "no marker" and returns true, while one
// that exists but can't be read returns false with an error text.
TEST(Packing, AnUnreadableClientIsNoAnswer) {
  TempDir dir;
  const std::wstring exe = dir.file(L"RADideda-Vizadev.exe");
  // Starts as true, so the missing file has to clear it.
  bool present = true;
  std::string error;
  // Missing: a client that cannot read packs.
  EXPECT_TRUE(hasVfsMarker(exe, present, error));
  EXPECT_FALSE(present);
  EXPECT_TRUE(hasVfsMarker(dir.file(L"no\\such\\RADideda-Vizadev.exe"), present, error));
  EXPECT_FALSE(present);

  // Held open without sharing, or a folder in its place: no answer at all.
  ASSERT_TRUE(writeBytes(exe, "MZ KVVFS-1"));
  {
    UniqueHandle held = openFile(exe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_TRUE(held.valid());
    EXPECT_FALSE(hasVfsMarker(exe, present, error));
    EXPECT_FALSE(error.empty());
  }
  const std::wstring folder = dir.file(L"sub\\RADideda-Vizadev.exe");
  ASSERT_TRUE(CreateDirectoryW(dir.file(L"sub").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  // Emptied so that the text checked below can only come from the folder case.
  error.clear();
  EXPECT_FALSE(hasVfsMarker(folder, present, error));
  EXPECT_FALSE(error.empty());
}

TEST(Packing, WorkCopyMarker) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  EXPECT_FALSE(isWorkCopy());
  ASSERT_TRUE(writeBytes(dir.file(L".kvdev.txt"), ""));
  EXPECT_FALSE(isWorkCopy());
  ASSERT_TRUE(writeBytes(dir.file(L".kvdev"), ""));
  // Set after the write, because a read-only file can't be opened for writing. The marker must
  // count in spite of both attributes.
  SetFileAttributesW(dir.file(L".kvdev").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(isWorkCopy());
}

TEST(Packing, PacksOnlyWhatTheManifestDescribes) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  PackStore store;
  ASSERT_TRUE(store.loadIndex());
  const std::string good = "the content of a texture";
  const ManifestFile f = manifestFile("Textures/A.dds", good);
  ASSERT_TRUE(writeBytes(dir.file(L"a.dds"), good));
  // One byte short, so the size check catches it. The next file has the right size but other
  // bytes, so only the digest can tell it apart.
  ASSERT_TRUE(writeBytes(dir.file(L"short.dds"), good.substr(1)));
  ASSERT_TRUE(writeBytes(dir.file(L"other.dds"), std::string(good.size(), 'x')));
  // Manual-reset and already signalled, so it stays set however often it is waited on.
  HANDLE cancelled = CreateEventW(nullptr, TRUE, TRUE, nullptr);

  std::string error;
  ASSERT_TRUE(packLooseFile(store, f.path, f, f.size, dir.file(L"a.dds"), nullptr, error)) << error;
  const std::string pack = readBytes(dir.file(L"KVRes0.pak"));
  // The pack holds exactly the content, with no header or padding around it.
  EXPECT_EQ(pack, good);

  struct Case {
    const wchar_t* source;
    HANDLE cancel;
    const char* error;
  };
  const Case cases[] = {
      {L"missing.dds", nullptr, "open "},
      {L"short.dds", nullptr, "size differs from the manifest"},
      {L"other.dds", nullptr, "sha256 mismatch"},
      {L"a.dds", cancelled, "cancelled"},
  };
  for (const Case& c : cases) {
    // The entry itself is valid and the same each time, so a failure comes from the source file or
    // the cancel event alone.
    const ManifestFile g = manifestFile("textures/b.dds", good);
    EXPECT_FALSE(packLooseFile(store, g.path, g, g.size, dir.file(c.source), c.cancel, error));
    EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0) << error;
    // Whatever went wrong, the pack is as it was and nothing names the new path.
    store.closePack();
    EXPECT_EQ(readBytes(dir.file(L"KVRes0.pak")), pack) << c.error;
    EXPECT_EQ(store.findEntry("textures/b.dds"), nullptr);
  }
  CloseHandle(cancelled);

  // Looked up in lower case, although the entry keeps the manifest's spelling of the path.
  const PackEntry* entry = store.findEntry("textures/a.dds");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->path, "Textures/A.dds");
  EXPECT_EQ(entry->sha256, f.sha256);
  std::string bytes;
  ASSERT_TRUE(store.readEntry(*entry, bytes, 1000));
  EXPECT_EQ(bytes, good);
}

TEST(Packing, IdenticalContentIsStoredOnce) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  PackStore store;
  ASSERT_TRUE(store.loadIndex());
  const std::string content = "shared bytes";
  const ManifestFile a = manifestFile("a/one.bin", content);
  ASSERT_TRUE(writeBytes(dir.file(L"one.bin"), content));
  std::string error;
  ASSERT_TRUE(packLooseFile(store, a.path, a, a.size, dir.file(L"one.bin"), nullptr, error)) << error;

  const ManifestFile b = manifestFile("b/Two.bin", content);
  // No source file exists for this path: the new entry can only point at the bytes stored for the
  // first one.
  ASSERT_TRUE(shareExistingContent(store, b.path, b, b.size));
  const PackEntry* one = store.findEntry("a/one.bin");
  const PackEntry* two = store.findEntry("b/two.bin");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->path, "b/Two.bin");
  EXPECT_EQ(PackLocation(two->pack, two->offset), PackLocation(one->pack, one->offset));
  // Two entries, but the 12 bytes count once both in the pack's size and in the live bytes.
  EXPECT_EQ(store.totalPackBytes(), content.size());
  EXPECT_EQ(store.liveBytes(), content.size());

  ManifestFile otherDigest = manifestFile("c.bin", "other bytes!");  // same size
  EXPECT_FALSE(shareExistingContent(store, otherDigest.path, otherDigest, otherDigest.size));
  const ManifestFile otherSize = makeManifestFile(b.sha256, b.size, "-", "d.bin");
  // The digest is known, but the size passed is one too large; a matching digest alone is not
  // enough.
  EXPECT_FALSE(shareExistingContent(store, otherSize.path, otherSize, otherSize.size + 1));
  EXPECT_EQ(store.entries.size(), 2u);
}

TEST(Packing, UnpackReplacesTheTargetOrLeavesIt) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  ASSERT_TRUE(writeBytes(dir.file(L"KVRes0.pak"), "0123456789"));
  PackStore store;
  // The names are filled in by hand instead of loading an index, so pack number 0 means KVRes0.pak
  // and number 1 has no name.
  store.packNames = {L"KVRes0.pak"};
  // Offset 2 and size 5 select bytes 2 to 6 of "0123456789", which is "23456". The folders x and y
  // don't exist yet, so unpacking has to make them.
  const PackEntry entry{0, 2, 5, std::string(64, 'a'), "x/y/z.bin"};
  const std::wstring target = dir.file(L"x\\y\\z.bin");
  std::string error;
  ASSERT_TRUE(unpackEntry(store, entry, target, error)) << error;
  EXPECT_EQ(readBytes(target), "23456");
  // An entry of size zero still replaces the target, leaving an empty file.
  ASSERT_TRUE(unpackEntry(store, PackEntry{0, 0, 0, entry.sha256, entry.path}, target, error)) << error;
  EXPECT_EQ(readBytes(target), "");

  ASSERT_TRUE(writeBytes(target, "old"));
  struct Case {
    PackEntry entry;
    const char* error;
  };
  // The first case asks for bytes 8 to 12 of a ten-byte pack, so the copy fails after the pack was
  // opened; the second fails at opening.
  const Case cases[] = {
      {PackEntry{0, 8, 5, entry.sha256, entry.path}, "copy: "},   // runs past the pack's end
      {PackEntry{1, 0, 1, entry.sha256, entry.path}, "open pack: "},  // no such pack
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(unpackEntry(store, c.entry, target, error));
    EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0) << error;
    EXPECT_EQ(readBytes(target), "old");
    EXPECT_FALSE(fileExists(target + L".kvdl"));
  }
  // A folder where a parent folder should be.
  ASSERT_TRUE(writeBytes(dir.file(L"file"), "a file"));
  EXPECT_FALSE(unpackEntry(store, entry, dir.file(L"file\\sub\\z.bin"), error));
  EXPECT_EQ(error.compare(0, 18, "create directory: "), 0) << error;
}

TEST(Packing, DeleteAllPacksLeavesNoPackButRefusesAnUnreadableIndex) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  // The index lists KVRes0.pak only. The other packs written below are unknown to it and must be
  // deleted all the same, found by name in any case.
  const std::string index = "KVRES 1\r\npack 0 KVRes0.pak\r\nf 0 0 2 " + std::string(64, 'a') + " a.bin\r\nend\r\n";
  ASSERT_TRUE(writeBytes(dir.file(L"KVRes.idx"), index));
  for (const wchar_t* name :
       {L"KVRes0.pak", L"KVRes7.pak", L"kvres_x.PAK", L"KVRes0.pak.txt", L"KVRes.dat", L"KVRes.idx.tmp"})
    ASSERT_TRUE(writeBytes(dir.file(name), "ab"));

  PackStore store;
  {
    // Opened without sharing, so the index exists but can't be read, which the store must tell
    // apart from a missing one. The block's end releases it.
    UniqueHandle lock = openFile(dir.file(L"KVRes.idx").c_str(), GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_FALSE(store.loadIndex());
    ASSERT_TRUE(store.indexUnreadable());
    EXPECT_FALSE(deleteAllPacks(store));
  }
  EXPECT_EQ(readBytes(dir.file(L"KVRes.idx")), index);
  EXPECT_TRUE(fileExists(dir.file(L"KVRes0.pak")));
  EXPECT_TRUE(fileExists(dir.file(L"KVRes7.pak")));

  // The same store loads once the lock is gone, so the earlier failure does not stick.
  ASSERT_TRUE(store.loadIndex());
  std::string error;
  ASSERT_TRUE(store.openPackForWrite(0, error)) << error;  // an open pack is closed first
  EXPECT_TRUE(deleteAllPacks(store));
  EXPECT_TRUE(store.entries.empty());
  EXPECT_TRUE(store.packNames.empty());
  for (const wchar_t* gone : {L"KVRes.idx", L"KVRes0.pak", L"KVRes7.pak", L"kvres_x.PAK", L"KVRes.idx.tmp"})
    EXPECT_FALSE(fileExists(dir.file(gone))) << wideToUtf8(gone);
  EXPECT_TRUE(fileExists(dir.file(L"KVRes0.pak.txt")));
  EXPECT_TRUE(fileExists(dir.file(L"KVRes.dat")));
}
