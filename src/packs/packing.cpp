#include "packs/packing.h"

#include <cstring>

namespace {

const char* const kLooseFolders[] = {"dlss/", "ini/", "log/", "data/", "screenshot/",
                                     "sound/miles/", "language/", "fsr/", "xess/"};
const char* const kLooseExtensions[] = {"exe", "dll", "ini", "opt", "bat", "cmd", "pak", "asi",
                                        "m3d", "flt", "mix", "sys", "log", "kvdl", "tmp", "idx"};

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

bool isPackable(const ManifestFile& file) {
  if (file.keepLocal || file.isLauncher) return false;
  const std::string& key = file.key;
  if (key == kWorkCopyMarker) return false;
  for (const char* folder : kLooseFolders)
    if (startsWith(key, folder)) return false;
  if (startsWith(key, "launcher-news") && key.find('/') == std::string::npos) return false;
  size_t dot = key.rfind('.');
  size_t slash = key.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string extension = key.substr(dot + 1);
    for (const char* loose : kLooseExtensions)
      if (extension == loose) return false;
  }
  return true;
}
