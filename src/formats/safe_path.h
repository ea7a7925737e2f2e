// Whether a manifest path may become a file below the game folder. Pure, any thread.
#pragma once
#include <string>

bool isSafeRelativePath(const std::string& path);
