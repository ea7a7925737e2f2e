// kvwin's message-box verbs: a box owned by a launcher window is found, read and closed.
//   kvwin box TIMEOUT_MS    -> "CAPTION|TEXT" (UTF-8, a line break as "\n") once a box shows
//   kvwin box-close [yes|no|retry|cancel] -> "closed" after pressing its OK (or that) button
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "base/wintext.h"

namespace {

BOOL CALLBACK matchBox(HWND hwnd, LPARAM parameter) {
  wchar_t name[64] = {}, ownerName[64] = {};
  HWND owner = GetWindow(hwnd, GW_OWNER);
  if (!GetClassNameW(hwnd, name, 64) || std::wcscmp(name, L"#32770") != 0 || !IsWindowVisible(hwnd) || !owner ||
      !GetClassNameW(owner, ownerName, 64) || std::wcscmp(ownerName, L"KVLauncherWnd") != 0)
    return TRUE;
  *reinterpret_cast<HWND*>(parameter) = hwnd;
  return FALSE;
}

HWND findBox() {
  HWND found = nullptr;
  EnumWindows(matchBox, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string oneLine(const std::wstring& text) {
  std::string out;
  for (char c : wideToUtf8(text)) out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string() : std::string(1, c);
  return out;
}

std::wstring windowText(HWND hwnd) {
  wchar_t text[2048] = {};
  GetWindowTextW(hwnd, text, 2048);
  return text;
}

}  // namespace

int boxVerb(const std::wstring& verb, int argc, wchar_t** argv) {
  if (verb == L"box" && argc >= 3) {
    const DWORD start = GetTickCount(), limit = static_cast<DWORD>(wcstoul(argv[2], nullptr, 0));
    HWND box = nullptr;
    while (!(box = findBox())) {
      if (GetTickCount() - start >= limit) {
        std::printf("error: no message box\n");
        return 1;
      }
      Sleep(50);
    }
    // The text is the static control 0xFFFF of the box, as the system's message box makes it.
    HWND text = GetDlgItem(box, 0xFFFF);
    std::printf("%s|%s\n", oneLine(windowText(box)).c_str(), text ? oneLine(windowText(text)).c_str() : "");
    return 0;
  }
  if (verb == L"box-close") {
    HWND box = findBox();
    if (!box) {
      std::printf("error: no message box\n");
      return 1;
    }
    const std::wstring which = argc > 2 ? argv[2] : L"";
    const int button = which == L"yes"     ? IDYES
                       : which == L"no"    ? IDNO
                       : which == L"retry" ? IDRETRY
                       : which == L"cancel" ? IDCANCEL
                                            : IDOK;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
    std::printf("closed\n");
    return 0;
  }
  std::printf("error: unknown verb\n");
  return 1;
}
