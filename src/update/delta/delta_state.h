// What a delta's target holds, as its control file records it: the spans laid out and the
// bytes each already has. One record for a pass's part files and the self-update's target,
// so a run cut short resumes either the same way. Any thread; each call owns its files.
#pragma once
#include <windows.h>

#include <string>

#include "formats/delta_plan.h"
#include "formats/manifest.h"
#include "formats/part_state.h"

// The control file as it parses; false when it cannot be read or does not parse.
bool readPartState(const std::wstring& path, PartState& state);
// The state an earlier run recorded for this very content, with its target there.
bool recordedPartState(const ManifestFile& entry, const std::wstring& target, const std::wstring& control,
                       PartState& state);
// Records the layout in control, atomically; with file given, only after its bytes are
// flushed (a record never counts bytes the disk may not have).
bool saveDeltaSpans(const ManifestFile& entry, const std::wstring& control, const DeltaLayout& layout,
                    HANDLE file = nullptr);
// The one line of a delta given up: "<path>: fetching the whole file (<reason>)".
void logWholeFile(const ManifestFile& entry, const std::string& reason);
