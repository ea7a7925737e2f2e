#include "update/delta/delta_state.h"

#include "base/files.h"
#include "base/log.h"

bool readPartState(const std::wstring& path, PartState& state) {
  std::string text;
  return readWholeFile(path, text, 65536) && parsePartState(text, state);
}

bool recordedPartState(const ManifestFile& entry, const std::wstring& target, const std::wstring& control,
                       PartState& state) {
  return getFileInfo(target) && readPartState(control, state) && state.sha256 == entry.sha256 &&
         state.size == entry.size;
}

bool saveDeltaSpans(const ManifestFile& entry, const std::wstring& control, const DeltaLayout& layout, HANDLE file) {
  if (file && !FlushFileBuffers(file)) return false;
  return writeFileAtomic(control, formatPartState(layoutState(entry.sha256, entry.size, layout)));
}

void logWholeFile(const ManifestFile& entry, const std::string& reason) {
  logPrintf("%s: fetching the whole file (%s)", entry.path.c_str(), reason.c_str());
}
