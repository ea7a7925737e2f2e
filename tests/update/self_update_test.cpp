#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/handles.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/sha256.h"
#include "base/text.h"
#include "support/test_support.h"
#include "support/update_support.h"
#include "update/run/self_update.h"

namespace {

ManifestFile entry(const std::string& path, const std::string& flags, const std::string& content = "x") {
  return makeManifestFile(sha256Hex(content.data(), content.size()), content.size(), flags, path);
}

// The run's result as a number, -1 for none (the run goes on).
int resultCode(const PhaseResult& result) { return result ? static_cast<int>(*result) : -1; }

// A launcher executable in a private folder that stands for the running one.
class OwnExe {
 public:
  // savedExe_ takes the old path in the initialiser list, before the body overwrites the global.
  explicit OwnExe(const std::string& content) : base_(dir_.path()), savedExe_(exePath) {
    exePath = dir_.file(L"KVLauncher.exe");
    writeBytes(exePath, content);
  }
  ~OwnExe() { exePath = savedExe_; }
  std::wstring sibling(const wchar_t* suffix) const { return exePath + suffix; }

 private:
  TempDir dir_;
  ScopedBaseDir base_;
  std::wstring savedExe_;
};

const char kOld[] = "the running launcher";
const char kNew[] = "the launcher the manifest names";

}  // namespace

TEST(SelfUpdate, LauncherEntry) {
  OwnExe exe(kOld);  // named KVLauncher.exe
  struct Case {
    const char* what;
    std::vector<ManifestFile> files;
    int expected;
  };
  // The expected value is an index into files. A flag beats the name even when the named entry
  // comes first, and the name is compared with the whole path, so bin/KVLauncher.exe does not
  // match.
  const Case cases[] = {
      {"neither flagged nor named like the executable", {entry("a.dat", "-"), entry("bin/Other.exe", "-")}, -1},
      {"named like the executable, letter case aside", {entry("a.dat", "-"), entry("kvlauncher.EXE", "-")}, 1},
      {"the same name in a folder is another file", {entry("bin/KVLauncher.exe", "-")}, -1},
      {"the first of two flagged entries", {entry("a.dat", "-"), entry("L1.exe", "L"), entry("L2.exe", "kL")}, 1},
      {"a flagged entry before the one named alike", {entry("KVLauncher.exe", "-"), entry("New.exe", "L")}, 1},
  };
  for (const Case& c : cases) {
    PatchManifest manifest;
    manifest.files = c.files;
    EXPECT_EQ(findLauncherEntry(manifest), c.expected) << c.what;
  }
}

TEST(SelfUpdate, SwapFromACompleteDownload) {
  // With the ".new" complete nothing is fetched, so the swap runs without a server.
  enum Obstacle { None, OldIsAFolder, NewHeldOpen };
  struct Case {
    const char* what;
    Obstacle obstacle;
    int result;
    const char* error;  // start of the status 9 text
  };
  const Case cases[] = {
      {"swapped", None, 4, nullptr},
      {"the executable cannot be renamed", OldIsAFolder, 2, "rename running exe: "},
      {"the download cannot be renamed: rolled back", NewHeldOpen, 2, "rename .new: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnExe exe(kOld);
    ASSERT_TRUE(writeBytes(exe.sibling(L".new"), kNew));
    if (c.obstacle == OldIsAFolder) {
      ASSERT_TRUE(CreateDirectoryW(exe.sibling(L".old").c_str(), nullptr));
      // A folder that is not empty can be neither replaced by a rename nor simply removed, so
      // moving the running file to ".old" must fail.
      ASSERT_TRUE(writeBytes(exe.sibling(L".old\\inside.txt"), "keeps the folder"));
    }
    UniqueHandle held;
    // Sharing leaves out deletion, which a rename needs. The file can still be read and verified,
    // so the run gets past the first rename and fails at the second, the point where it has to
    // roll back.
    if (c.obstacle == NewHeldOpen)
      held = openFile(exe.sibling(L".new").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);

    PatchManifest manifest;
    manifest.files = {entry("Data/a.dat", "-"), entry("KVLauncher.exe", "L", kNew)};
    RecordingSink sink;
    UpdateResult result;
    EXPECT_EQ(resultCode(runSelfUpdate(LauncherSettings(), manifest, sink, nullptr, true, "", result)), c.result);
    held.reset();

    ASSERT_FALSE(sink.statuses.empty());
    EXPECT_EQ(static_cast<int>(sink.statuses[0].code), 3);
    EXPECT_EQ(sink.statuses[0].text, "KVLauncher.exe");
    if (c.result == 4) {
      // The digest is handed out only after a swap. Passed back as the marker on the next start,
      // it prevents a second attempt for the same file, as NoReplacement shows, and so an endless
      // chain of restarts.
      EXPECT_EQ(result.relaunchDigest, manifest.files[1].sha256);
      EXPECT_EQ(readBytes(exePath), kNew);
      EXPECT_EQ(readBytes(exe.sibling(L".old")), kOld);
      EXPECT_FALSE(fileExists(exe.sibling(L".new")));
      EXPECT_EQ(sink.statuses.size(), 1u);
    } else {
      EXPECT_EQ(result.relaunchDigest, "");
      EXPECT_EQ(readBytes(exePath), kOld) << "the launcher that runs next is the old one";
      EXPECT_EQ(readBytes(exe.sibling(L".new")), kNew) << "kept for the next attempt";
      ASSERT_EQ(sink.statuses.size(), 2u);
      EXPECT_EQ(static_cast<int>(sink.statuses[1].code), 9);
      // rfind with position 0 tests only the start, because the rest of the text depends on the
      // system's error.
      EXPECT_EQ(sink.statuses[1].text.rfind(c.error, 0), 0u) << sink.statuses[1].text;
    }
  }
}

TEST(SelfUpdate, NoReplacement) {
  struct Case {
    const char* what;
    const char* running;
    bool allow;
    bool relaunchedForManifest;
    bool newKept;  // a complete ".new" is there before and still there after
  };
  const Case cases[] = {
      {"current: a stale download goes", kNew, true, false, false},
      {"self-update not allowed", kOld, false, false, true},
      {"relaunched for this digest but still the old file", kOld, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnExe exe(c.running);
    ASSERT_TRUE(writeBytes(exe.sibling(L".new"), kNew));
    PatchManifest manifest;
    manifest.files = {entry("KVLauncher.exe", "L", kNew)};
    RecordingSink sink;
    UpdateResult result;
    const std::string marker = c.relaunchedForManifest ? std::string(manifest.files[0].sha256) : "";
    EXPECT_EQ(resultCode(runSelfUpdate(LauncherSettings(), manifest, sink, nullptr, c.allow, marker, result)), -1);
    EXPECT_TRUE(sink.statuses.empty());
    EXPECT_EQ(readBytes(exePath), c.running);
    EXPECT_EQ(fileExists(exe.sibling(L".new")), c.newKept);
    EXPECT_FALSE(fileExists(exe.sibling(L".old")));
  }
}

TEST(SelfUpdate, LeftoverOld) {
  OwnExe exe(kNew);
  deleteLeftoverOld();  // none: nothing happens
  ASSERT_TRUE(writeBytes(exe.sibling(L".old"), kOld));
  {
    // Still the image of the previous launcher: it stays for a later run.
    UniqueHandle inUse = openFile(exe.sibling(L".old").c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(inUse);
    // The open handle does not share deletion, so the attempt fails and must leave the file
    // without harm to the run.
    deleteLeftoverOld();
    EXPECT_TRUE(fileExists(exe.sibling(L".old")));
  }
  deleteLeftoverOld();
  EXPECT_FALSE(fileExists(exe.sibling(L".old")));
  EXPECT_EQ(readBytes(exePath), kNew);
}
