// The repair's decisions with the access checks refusing what the test asks (as root under
// wine the system itself grants nearly everything).
#include <windows.h>
#include <objbase.h>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/handles.h"
#include "base/process.h"
#include "shortcuts/registry_key.h"
#include "shortcuts/shell_link.h"
#include "shortcuts/shortcut_paths.h"
#include "shortcuts/shortcut_records.h"
#include "shortcuts/shortcut_steps.h"
#include "support/test_support.h"

namespace {

// Pairs of path and access mask that refusingAccess turns down. The list is shared by all tests
// here, so SetUp empties it.
std::vector<std::pair<std::wstring, DWORD>> refused;

// Grants whatever is not listed. The mask has to be equal, not just overlapping, so a refusal
// takes effect only when the code asks for exactly that right; paths are compared without case.
bool refusingAccess(const std::wstring& path, DWORD mask) {
  for (const auto& r : refused)
    if (r.second == mask && samePath(r.first, path)) return false;
  return true;
}

// The answer of keyAccess for every key. Only the UninstallEntry fixture sets it back to true, so
// a test that changes it elsewhere has to restore it.
bool keyGranted = true;
bool keyAccess(HKEY, DWORD) { return keyGranted; }

// Gives each test a Game folder with a launcher file, an empty Desk folder for shortcuts, and a
// context whose access checks go to the two functions above. Files and links are real; only the
// answers about rights are made up.
class ShortcutRepair : public testing::Test {
 protected:
  void SetUp() override {
    // Shell links are COM objects, so COM has to be ready on this thread before makeLink; TearDown
    // balances the call.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    refused.clear();
    CreateDirectoryW(dir.file(L"Game").c_str(), nullptr);
    CreateDirectoryW(dir.file(L"Desk").c_str(), nullptr);
    launcher = normalizePath(dir.file(L"Game\\KVLauncher.exe"));
    writeBytes(launcher, "MZ");
    ctx.mode = ShortcutMode::Test;
    ctx.launcherLinkPath = launcher;
    ctx.launcherFileKey = "kvlauncher.exe";
    ctx.gameFolder = normalizePath(dir.file(L"Game"));
    ctx.registryKey = L"Software\\KVLauncher\\LnkTest";
    ctx.fileAccess = &refusingAccess;
    ctx.keyAccess = &keyAccess;
    desk = normalizePath(dir.file(L"Desk"));
  }
  void TearDown() override { CoUninitialize(); }

  // Saves a real .lnk in Desk and returns its path. Without an icon argument the link gets no icon
  // location at all, which is not the same as one with index 0.
  std::wstring makeLink(const std::wstring& name, const std::wstring& target, const std::wstring& icon = L"",
                        int index = 0) {
    const std::wstring path = joinPath(desk, name);
    ShellLink link;
    EXPECT_TRUE(link.create());
    link.setTarget(target);
    if (!icon.empty()) link.setIcon(icon, index);
    EXPECT_TRUE(SUCCEEDED(link.save(path)));
    return path;
  }

  TempDir dir;
  std::wstring launcher, desk;
  ShortcutContext ctx;
};

// A rename needs one right to remove the old name, either delete on the file or delete-child on
// its folder, and the right to add a file to the folder. It is refused when both delete rights are
// missing or when the add right is.
TEST_F(ShortcutRepair, RenameNeedsDeleteAndAddRights) {
  // (refusals on the shortcut and its folder, renamed, counted refusal, for administrator rights)
  struct Case {
    // An empty name stands for the Desk folder itself, any other for a shortcut in it.
    std::vector<std::pair<std::wstring, DWORD>> refuse;
    bool renamed;
  } cases[] = {
      {{}, true},
      {{{L"Ferrow.lnk", kDeleteSelf}}, true},  // the folder's delete-child right is enough
      {{{L"", kDeleteChild}}, true},            // and so is the file's own delete right
      {{{L"Ferrow.lnk", kDeleteSelf}, {L"", kDeleteChild}}, false},
      {{{L"", kAddFileOrWriteData}}, false},
  };
  for (const Case& c : cases) {
    // The previous case may have left a link under the new name, and the repair would then treat
    // the old one as a duplicate instead of renaming it.
    DeleteFileW(joinPath(desk, kLinkName).c_str());
    const std::wstring old = makeLink(kOldLinkName, launcher);
    refused.clear();
    for (const auto& r : c.refuse) refused.push_back({r.first.empty() ? desk : joinPath(desk, r.first), r.second});
    // Counters and the list of found links add up over calls, so both start afresh for each case.
    ctx.counters = ScanCounters();
    ctx.pointingHere.clear();
    repairShortcut(ctx, old, kKindDesktop);
    EXPECT_EQ(pathExists(joinPath(desk, kLinkName)), c.renamed);
    EXPECT_EQ(pathExists(old), !c.renamed);
    EXPECT_EQ(ctx.counters.renamed, c.renamed ? 1 : 0);
    EXPECT_EQ(ctx.counters.noWriteAccess, c.renamed ? 0 : 1);
    EXPECT_EQ(ctx.counters.needsAdmin, c.renamed ? 0 : 1);
    ASSERT_EQ(ctx.pointingHere.size(), 1u);
    // The list holds the path under which the shortcut exists after the repair, so later steps do
    // not use a name that is gone.
    EXPECT_EQ(ctx.pointingHere[0], c.renamed ? joinPath(desk, kLinkName) : old);
    EXPECT_TRUE(ctx.desktopLinkFound);
    DeleteFileW(old.c_str());
  }
}

// With a good link already under the new name, the old one is deleted instead of renamed. If that
// is refused, the old link stays in the list of links pointing here and counts as needing
// administrator rights.
TEST_F(ShortcutRepair, DuplicateDeleteRefusedAsksForAdministratorRights) {
  const std::wstring old = makeLink(kOldLinkName, launcher);
  makeLink(kLinkName, launcher);
  refused = {{old, kDeleteSelf}, {desk, kDeleteChild}};
  repairShortcut(ctx, old, kKindDesktop);
  EXPECT_TRUE(pathExists(old));
  EXPECT_EQ(ctx.counters.duplicatesDeleted, 0);
  EXPECT_EQ(ctx.counters.needsAdmin, 1);
  EXPECT_EQ(ctx.pointingHere, std::vector<std::wstring>{old});
  refused.clear();
  ctx.counters = ScanCounters();
  ctx.pointingHere.clear();
  repairShortcut(ctx, old, kKindDesktop);
  EXPECT_FALSE(pathExists(old));
  EXPECT_EQ(ctx.counters.duplicatesDeleted, 1);
  EXPECT_TRUE(ctx.pointingHere.empty());  // only the new one is left to refresh
}

TEST_F(ShortcutRepair, IconRefusedForDataRightsNeedsNoAdministrator) {
  // The icon file is right but index 1 is not: the repair is expected to set index 0. A refusal to
  // write the link's data counts as no write access but, unlike a refused rename, does not ask for
  // administrator rights.
  const std::wstring menuLink = makeLink(L"Game.lnk", launcher, launcher, 1);
  refused = {{menuLink, kAddFileOrWriteData}};
  repairShortcut(ctx, menuLink, kKindStartMenu);
  EXPECT_EQ(ctx.counters.noWriteAccess, 1);
  EXPECT_EQ(ctx.counters.needsAdmin, 0);
  EXPECT_EQ(ctx.counters.iconFixed, 0);
  EXPECT_FALSE(ctx.desktopLinkFound);

  refused.clear();
  repairShortcut(ctx, menuLink, kKindStartMenu);
  EXPECT_EQ(ctx.counters.iconFixed, 1);
  ShellLink check;
  ASSERT_TRUE(check.load(menuLink));
  std::wstring icon;
  // Starts at -1 so that the 0 expected below can only come from the link.
  int index = -1;
  check.iconLocation(&icon, &index);
  EXPECT_TRUE(samePath(icon, launcher));
  EXPECT_EQ(index, 0);
}

TEST_F(ShortcutRepair, OtherTargetsAndPinnedItemsAreLeftAlone) {
  writeBytes(dir.file(L"Game\\Other.exe"), "MZ");
  // The file name is in the file, so the shell opens it, but it points elsewhere.
  const std::wstring other = makeLink(kOldLinkName, normalizePath(dir.file(L"Game\\Other.exe")),
                                      launcher, 3);
  const std::string before = readBytes(other);
  // The link is opened because of its name, but its target is another program, so it is not
  // counted as pointing here and its bytes stay the same, odd icon included.
  repairShortcut(ctx, other, kKindDesktop);
  EXPECT_EQ(ctx.counters.opened, 1);
  EXPECT_EQ(ctx.counters.pointing, 0);
  EXPECT_EQ(readBytes(other), before);

  // A pinned link to the launcher is listed as pointing here but never rewritten, even with a
  // foreign icon, and it does not count as a desktop link.
  const std::wstring pinned = makeLink(L"Pinned.lnk", launcher, L"C:\\windows\\notepad.exe", 2);
  const std::string pinnedBefore = readBytes(pinned);
  repairShortcut(ctx, pinned, kKindPinned);
  EXPECT_EQ(readBytes(pinned), pinnedBefore);
  EXPECT_EQ(ctx.pointingHere, std::vector<std::wstring>{pinned});
  EXPECT_FALSE(ctx.desktopLinkFound);
}

// Failures are counted per shortcut and action, and at two the action is given up. Asking givenUp
// raises its counter only when the answer is yes: the two earlier calls add nothing, so it stands
// at 1 after the third.
TEST_F(ShortcutRepair, TwoFailuresGiveAnActionUpAndASuccessClearsIt) {
  const std::wstring path = joinPath(desk, L"Records.lnk");
  EXPECT_EQ(failureCount(ctx, path, "icon"), 0u);
  EXPECT_FALSE(givenUp(ctx, path, "icon"));
  recordFailure(ctx, path, "icon", 0x80004005);
  EXPECT_FALSE(givenUp(ctx, path, "icon"));
  recordFailure(ctx, path, "icon", 0x80004005);
  EXPECT_EQ(failureCount(ctx, path, "icon"), 2u);
  EXPECT_EQ(ctx.counters.failed, 2);
  EXPECT_TRUE(givenUp(ctx, path, "icon"));
  EXPECT_EQ(ctx.counters.givenUp, 1);
  // Each action and each shortcut has its own count; the path is compared without case.
  EXPECT_EQ(failureCount(ctx, path, "rename"), 0u);
  EXPECT_EQ(failureCount(ctx, lowerCopy(path), "icon"), 2u);
  clearFailure(ctx, path, "icon");
  EXPECT_EQ(failureCount(ctx, path, "icon"), 0u);
  EXPECT_FALSE(givenUp(ctx, path, "icon"));
}

TEST_F(ShortcutRepair, APassStoppedByTheLauncherClosingIsNoSuccess) {
  const std::wstring old = makeLink(kOldLinkName, launcher);
  ctx.folders = {{desk, 0, kKindDesktop}};
  // Names an entry that is not there, under the current user, so the pass finds nothing to rename
  // and cannot reach a real uninstall entry.
  ctx.uninstallKey = L"Software\\KVLauncher\\LnkTest\\NoSuchUninstallEntry";
  ctx.uninstallRoot = HKEY_CURRENT_USER;
  // Signalled from the start, so the pass stops before it looks at a link. The context only
  // borrows the handle; `stop` owns it and has to outlive the pass.
  UniqueHandle stop(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  ctx.stopEvent = stop.get();
  runScanPass(ctx);
  EXPECT_TRUE(pathExists(old));
  EXPECT_EQ(ctx.counters.found, 0);
  EXPECT_FALSE(ctx.passFinished);
  EXPECT_EQ(shortcutPassResult(ctx), 1);

  // Without a stop event the same context runs to its end, and the result changes from 1 to 0. An
  // interrupted pass must not report 0, as its work is still to be done.
  ctx.stopEvent = nullptr;
  runScanPass(ctx);
  EXPECT_FALSE(pathExists(old));
  EXPECT_TRUE(ctx.passFinished);
  EXPECT_EQ(shortcutPassResult(ctx), 0);
}

// Adds an uninstall entry of its own for the current user. The process id in the key name keeps
// test processes that run at the same time apart.
class UninstallEntry : public ShortcutRepair {
 protected:
  void SetUp() override {
    ShortcutRepair::SetUp();
    ctx.uninstallRoot = HKEY_CURRENT_USER;
    ctx.uninstallKey = L"Software\\KVLauncher\\LnkTest\\UnitUninstall-" + std::to_wstring(GetCurrentProcessId());
    keyGranted = true;
  }
  void TearDown() override {
    // Removes the key together with its values; this call only works on a key without subkeys, and
    // writeEntry makes none.
    RegDeleteKeyW(HKEY_CURRENT_USER, ctx.uninstallKey.c_str());
    ShortcutRepair::TearDown();
  }
  void writeEntry(const std::wstring& name, const std::wstring& location) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ctx.uninstallKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // REG_SZ sizes are in bytes and include the closing null: "ferrow" is 6 characters, so (6 + 1)
    // * 2 gives 14.
    RegSetValueExW(key, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * 2));
    RegSetValueExW(key, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(location.c_str()),
                   static_cast<DWORD>((location.size() + 1) * 2));
    RegCloseKey(key);
  }
  std::wstring displayName() {
    UniqueKey key = openRegistryKey(HKEY_CURRENT_USER, ctx.uninstallKey, KEY_READ);
    std::wstring value;
    if (key) readKeyText(key.get(), L"DisplayName", &value);
    return value;
  }
};

TEST_F(UninstallEntry, RenamedWithRightsAndCountedWithout) {
  // The trailing backslash makes the location differ in spelling from the game folder; the entry
  // still has to be recognised as this installation.
  writeEntry(L"ferrow", ctx.gameFolder + L"\\");
  keyGranted = false;
  renameUninstallEntry(ctx);
  EXPECT_EQ(displayName(), L"ferrow");
  EXPECT_EQ(ctx.counters.needsAdmin, 1);
  keyGranted = true;
  renameUninstallEntry(ctx);
  EXPECT_EQ(displayName(), L"OrvaneFerrow");
  // Still 1 from the refused attempt, since the counters are not reset between the calls: the
  // successful rename adds nothing.
  EXPECT_EQ(ctx.counters.needsAdmin, 1);
  EXPECT_FALSE(ctx.otherFailure);
}

}  // namespace
