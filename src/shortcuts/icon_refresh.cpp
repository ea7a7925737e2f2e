// After the executables changed (an update, a new launcher), the shell is told to draw the
// shortcuts' and the executables' icons again. A stamp of both files under the registry
// base key keeps unchanged starts from doing it again.
#include <windows.h>
#include <shlobj.h>

#include "base/files.h"
#include "base/log.h"
#include "base/wintext.h"
#include "shortcuts/shortcut_paths.h"
#include "shortcuts/shortcut_records.h"
#include "shortcuts/shortcut_steps.h"

namespace {

using CachedImageIndexFn = int(WINAPI*)(PCWSTR path, int iconIndex, UINT flags);
using UpdateImageFn = void(WINAPI*)(PCWSTR hashItem, int iconIndex, UINT flags, int imageIndex);

// Looked up at run time: wine does not have the cached-image call, and an import of it
// would end the process there. shell32 is loaded on first use, so it may not be in yet
// (a known system DLL: the name finds the system's copy).
template <typename Fn>
Fn shellFunction(const char* name) {
  HMODULE shell = GetModuleHandleW(L"shell32.dll");
  if (!shell) shell = LoadLibraryW(L"shell32.dll");
  return shell ? reinterpret_cast<Fn>(GetProcAddress(shell, name)) : nullptr;
}

std::string executableStamp(const std::wstring& path) {
  uint64_t size = 0, lastWrite = 0;
  bool isFolder = false;
  const bool readable = getFileInfo(path, &size, &lastWrite, &isFolder) && !isFolder;
  return stampPart(readable, size, lastWrite);
}

void announceUpdate(const std::wstring& path) {
  SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW | SHCNF_FLUSH, path.c_str(), nullptr);
}

// The shell's image of the executable is told to change; its index, or -1 without one.
int refreshExecutableImage(const std::wstring& path) {
  if (!pathExists(path)) return -1;
  announceUpdate(path);
  const auto cachedIndex = shellFunction<CachedImageIndexFn>("Shell_GetCachedImageIndexW");
  const auto updateImage = shellFunction<UpdateImageFn>("SHUpdateImageW");
  const int index = cachedIndex ? cachedIndex(path.c_str(), 0, 0) : -1;
  if (index >= 0 && updateImage) updateImage(path.c_str(), 0, 0, index);
  return index < 0 ? -1 : index;
}

}  // namespace

void refreshIcons(ShortcutContext& ctx) {
  const std::string stamp = executableStamp(ctx.launcherLinkPath) + executableStamp(ctx.clientLinkPath);
  const std::wstring name = launcherValueName(ctx, L"exe");
  std::wstring stored;
  if (registryText(ctx, name, &stored) && stored == widenAscii(stamp)) return;

  for (const std::wstring& path : ctx.pointingHere) announceUpdate(path);
  const int launcherImage = refreshExecutableImage(ctx.launcherLinkPath);
  const int clientImage = refreshExecutableImage(ctx.clientLinkPath);
  if (!ctx.testMode()) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  setRegistryText(ctx, name, widenAscii(stamp));
  logPrintf("lnk fix: icon refresh: the exes changed (%s): %d shortcut(s), exe images %d / %d%s", stamp.c_str(),
            static_cast<int>(ctx.pointingHere.size()), launcherImage, clientImage,
            ctx.testMode() ? " (test: no global refresh)" : "");
}
