// Text work of the shortcut repair that needs no system calls: the test folder list, the
// quick look for the launcher's name inside a shortcut file, the executables' stamp.
// Pure: any thread, built natively too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum ShortcutKind { kKindDesktop = 0, kKindStartMenu = 1, kKindPinned = 2 };

// One piece of the test variable or one argument of the test switch: "menu:" gives a
// Start-menu folder, "pin:" a pinned folder, anything else a desktop.
struct TestFolderPiece {
  std::wstring path;
  int kind = kKindDesktop;
};
TestFolderPiece parseTestFolder(const std::wstring& piece);
std::vector<TestFolderPiece> parseTestFolders(const std::wstring& list);  // ";"-separated, empty pieces skipped

// Whether the file's bytes, ASCII letters lower-cased, hold key (lower-case) as 8-bit
// bytes or as UTF-16LE (each byte followed by a zero byte).
bool containsFileKey(const std::string& bytes, const std::string& key);

// One executable's part of the stamp: "size.lastwrite;" in hexadecimal, or "-;".
std::string stampPart(bool readable, uint64_t size, uint64_t lastWrite);
