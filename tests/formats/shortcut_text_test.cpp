/*
 * Checks three text helpers: splitting a list of test folders into paths with a kind, a quick
 * search of raw shortcut bytes for a file name, and the stamp text made from size and time. The
 * helpers raw() and utf16le() build the byte strings that the search has to cope with.
 */
#include "formats/shortcut_text.h"

#include <gtest/gtest.h>

namespace {

// A literal with its zero bytes.
template <size_t N>
std::string raw(const char (&text)[N]) {
  // The explicit length keeps inner zero bytes, where a plain conversion would stop at the first;
  // N - 1 leaves out only the literal's own terminator.
  return std::string(text, N - 1);
}

// Correct for ASCII only, where the high byte of each unit is zero.
std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Empty pieces vanish, but "menu:" alone still yields a piece with an empty path, so a caller can
// meet one.
TEST(TestFolders, PiecesKindsAndEmptyPieces) {
  struct Case {
    std::wstring list;
    std::vector<std::pair<std::wstring, int>> expected;
  } cases[] = {
      {L"", {}},
      {L";;", {}},
      {L"C:\\Desk", {{L"C:\\Desk", kKindDesktop}}},
      {L"C:\\Desk;menu:D:\\Menu", {{L"C:\\Desk", kKindDesktop}, {L"D:\\Menu", kKindStartMenu}}},
      {L";pin:E:\\Pins;;C:\\x;", {{L"E:\\Pins", kKindPinned}, {L"C:\\x", kKindDesktop}}},
      // Only the exact lower-case prefixes choose a kind.
      {L"MENU:C:\\a;menuC:\\b", {{L"MENU:C:\\a", kKindDesktop}, {L"menuC:\\b", kKindDesktop}}},
      {L"menu:", {{L"", kKindStartMenu}}},
  };
  for (const Case& c : cases) {
    std::vector<TestFolderPiece> got = parseTestFolders(c.list);
    ASSERT_EQ(got.size(), c.expected.size()) << std::string(c.list.begin(), c.list.end());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.expected[i].first);
      EXPECT_EQ(got[i].kind, c.expected[i].second);
    }
  }
}

TEST(QuickTest, FindsTheNameInEitherEncodingAndAnyCase) {
  const std::string key = "kvlauncher.exe";
  struct Case {
    std::string bytes;
    bool found;
  } cases[] = {
      {raw("L\0\0\0C:\\Games\\KVLauncher.exe\0"), true},
      {raw("L\0\0\0") + utf16le("C:\\Games\\KVLAUNCHER.EXE"), true},
      {utf16le("kvlauncher.ex") + "e", false},      // split across the two encodings
      {"C:\\Games\\KVLauncher.exe.bak", true},      // a quick test, not the real check
      {"C:\\Games\\Launcher.exe", false},
      {raw("K\0V\0L\0a"), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(containsFileKey(c.bytes, key), c.found) << c.bytes;
  // An empty key matches nothing, although an ordinary substring search would find it everywhere.
  EXPECT_FALSE(containsFileKey("anything", ""));
}

TEST(Stamp, SizeAndTimeInHexOrADash) {
  EXPECT_EQ(stampPart(true, 0x10d3dc3, 0x1dd909bf414539aULL), "10d3dc3.1dd909bf414539a;");
  EXPECT_EQ(stampPart(true, 0, 0), "0.0;");
  EXPECT_EQ(stampPart(true, 0x100000000ULL, 0xffffffffffffffffULL), "100000000.ffffffffffffffff;");
  // A missing file gives a dash whatever size and time are passed.
  EXPECT_EQ(stampPart(false, 5, 6), "-;");
}

}  // namespace
