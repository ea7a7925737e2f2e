// Drives and watches launcher windows from another process, for the window tests and the
// demo: finds the window, reads its title and rectangle, posts messages and captures the
// screen with BitBlt into an uncompressed PNG. Prints one result line per verb.
//   kvwin wait TIMEOUT_MS [PID]            -> "HWND PID LEFT TOP RIGHT BOTTOM" of the window
//   kvwin title [PID]                      -> its title, UTF-8
//   kvwin iconic [PID]                     -> "1" when minimised, else "0"
//   kvwin post MESSAGE WPARAM LPARAM [PID] -> "posted" (numbers in decimal or 0x hex)
// PID picks the window of that process; without it, any launcher window.
//   kvwin gone TIMEOUT_MS                  -> "gone" when no launcher window is left
//   kvwin shot FILE [LEFT TOP WIDTH HEIGHT] -> "saved", the screen (or the area) as PNG
//   kvwin pixel X Y                        -> "RRGGBB" of the screen pixel
//   kvwin menu TIMEOUT_MS                  -> "menu" once a popup menu shows
//   kvwin traditional TEXT                 -> the system's Traditional form of TEXT, UTF-8
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "base/wintext.h"

namespace {

const wchar_t kClass[] = L"KVLauncherWnd";

// The visible launcher window, of one process when pid is not 0.
struct FindState {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK matchLauncher(HWND hwnd, LPARAM parameter) {
  auto* state = reinterpret_cast<FindState*>(parameter);
  wchar_t name[64] = {};
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (!GetClassNameW(hwnd, name, 64) || std::wcscmp(name, kClass) != 0 || !IsWindowVisible(hwnd) ||
      (state->pid && pid != state->pid))
    return TRUE;
  state->found = hwnd;
  return FALSE;
}

HWND findLauncher(DWORD pid = 0) {
  FindState state{pid, nullptr};
  EnumWindows(matchLauncher, reinterpret_cast<LPARAM>(&state));
  return state.found;
}

HWND waitLauncher(DWORD timeoutMs, DWORD pid) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND w = findLauncher(pid)) return w;
    if (GetTickCount() - start >= timeoutMs) return nullptr;
    Sleep(50);
  }
}

uint32_t crc32(const unsigned char* data, size_t n, uint32_t crc = 0) {
  static uint32_t table[256];
  if (!table[1])
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

void chunk(std::string& out, const char* type, const std::string& body) {
  put32(out, static_cast<uint32_t>(body.size()));
  const std::string typed = std::string(type, 4) + body;
  out += typed;
  put32(out, crc32(reinterpret_cast<const unsigned char*>(typed.data()), typed.size()));
}

// RGB rows, stored deflate blocks (no compression needed for test pictures).
std::string encodePng(const std::vector<uint32_t>& bgrx, int w, int h) {
  std::string raw;
  raw.reserve(size_t(h) * (size_t(w) * 3 + 1));
  for (int y = 0; y < h; ++y) {
    raw += '\0';
    for (int x = 0; x < w; ++x) {
      const uint32_t p = bgrx[size_t(y) * size_t(w) + size_t(x)];
      raw += static_cast<char>((p >> 16) & 0xFF);
      raw += static_cast<char>((p >> 8) & 0xFF);
      raw += static_cast<char>(p & 0xFF);
    }
  }
  std::string z = "\x78\x01";
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, at, n);
    if (raw.empty()) break;
  }
  put32(z, (b << 16) | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, static_cast<uint32_t>(w));
  put32(header, static_cast<uint32_t>(h));
  header += std::string("\x08\x02\x00\x00\x00", 5);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

bool captureScreen(int left, int top, int w, int h, std::vector<uint32_t>& pixels) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    ok = BitBlt(memory, 0, 0, w, h, screen, left, top, SRCCOPY) != 0;
    GdiFlush();
    const uint32_t* p = static_cast<const uint32_t*>(bits);
    pixels.assign(p, p + size_t(w) * size_t(h));
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

long number(const wchar_t* text) { return static_cast<long>(wcstoul(text, nullptr, 0)); }

int fail(const char* what) {
  std::printf("error: %s\n", what);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return fail("no verb");
  const std::wstring verb = argv[1];
  if (verb == L"wait" && argc >= 3) {
    HWND w = waitLauncher(static_cast<DWORD>(number(argv[2])), argc >= 4 ? static_cast<DWORD>(number(argv[3])) : 0);
    if (!w) return fail("no launcher window");
    RECT r = {};
    GetWindowRect(w, &r);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    std::printf("%lu %lu %ld %ld %ld %ld\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w)),
                static_cast<unsigned long>(pid), r.left, r.top, r.right, r.bottom);
    return 0;
  }
  if (verb == L"title") {
    HWND w = findLauncher(argc >= 3 ? static_cast<DWORD>(number(argv[2])) : 0);
    if (!w) return fail("no launcher window");
    wchar_t title[512] = {};
    GetWindowTextW(w, title, 512);
    std::printf("%s\n", wideToUtf8(title).c_str());
    return 0;
  }
  if (verb == L"iconic") {
    HWND w = findLauncher(argc >= 3 ? static_cast<DWORD>(number(argv[2])) : 0);
    if (!w) return fail("no launcher window");
    std::printf("%d\n", IsIconic(w) ? 1 : 0);
    return 0;
  }
  if (verb == L"post" && argc >= 5) {
    HWND w = findLauncher(argc >= 6 ? static_cast<DWORD>(number(argv[5])) : 0);
    if (!w) return fail("no launcher window");
    if (!PostMessageW(w, static_cast<UINT>(number(argv[2])), static_cast<WPARAM>(number(argv[3])),
                      static_cast<LPARAM>(number(argv[4]))))
      return fail("post failed");
    std::printf("posted\n");
    return 0;
  }
  if (verb == L"gone" && argc >= 3) {
    const DWORD start = GetTickCount(), limit = static_cast<DWORD>(number(argv[2]));
    while (findLauncher()) {
      if (GetTickCount() - start >= limit) return fail("launcher window still there");
      Sleep(50);
    }
    std::printf("gone\n");
    return 0;
  }
  if (verb == L"shot" && argc >= 3) {
    int left = 0, top = 0, w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    if (argc >= 7) {
      left = static_cast<int>(number(argv[3]));
      top = static_cast<int>(number(argv[4]));
      w = static_cast<int>(number(argv[5]));
      h = static_cast<int>(number(argv[6]));
    }
    std::vector<uint32_t> pixels;
    if (w <= 0 || h <= 0 || !captureScreen(left, top, w, h, pixels)) return fail("capture failed");
    const std::string png = encodePng(pixels, w, h);
    FILE* f = _wfopen(argv[2], L"wb");
    if (!f || std::fwrite(png.data(), 1, png.size(), f) != png.size()) return fail("cannot write the file");
    std::fclose(f);
    std::printf("saved\n");
    return 0;
  }
  if (verb == L"pixel" && argc >= 4) {
    std::vector<uint32_t> pixels;
    if (!captureScreen(static_cast<int>(number(argv[2])), static_cast<int>(number(argv[3])), 1, 1, pixels))
      return fail("capture failed");
    std::printf("%06X\n", pixels[0] & 0xFFFFFF);
    return 0;
  }
  if (verb == L"menu" && argc >= 3) {
    const DWORD start = GetTickCount(), limit = static_cast<DWORD>(number(argv[2]));
    for (;;) {
      HWND menu = FindWindowW(L"#32768", nullptr);
      if (menu && IsWindowVisible(menu)) break;
      if (GetTickCount() - start >= limit) return fail("no popup menu");
      Sleep(50);
    }
    std::printf("menu\n");
    return 0;
  }
  if (verb == L"traditional" && argc >= 3) {
    wchar_t out[1024] = {};
    if (LCMapStringW(0x20804, LCMAP_TRADITIONAL_CHINESE, argv[2], -1, out, 1024) <= 0) return fail("no conversion");
    std::printf("%s\n", wideToUtf8(out).c_str());
    return 0;
  }
  return fail("unknown verb");
}
