// The shield library's file on disk: written from the executable's resource, reused when
// its bytes are already right, and held against replacement until it is loaded. Any thread.
#pragma once
#include <windows.h>

#include <string>

#include "base/handles.h"

// True when the file at path holds exactly bytes. With hold, the file stays open on success
// with writing and deleting refused to everyone else, so the checked bytes are the bytes a
// later load of the path reads. Any failure counts as different.
bool sameBytes(const std::wstring& path, const std::string& bytes, UniqueHandle* hold = nullptr);

// Puts the library into folder (created if missing) as folder + "\radirERO32.dll", through
// path + ".kvtmp" when the file there differs. On success libraryPath names the file and hold
// keeps it from being replaced; on failure GetLastError names the step that failed.
bool writeShieldLibrary(const std::wstring& folder, const std::string& bytes,
                        std::wstring& libraryPath, UniqueHandle& hold);
