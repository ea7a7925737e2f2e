// The release state of a game folder, Ini/KVLauncher.release: the highest manifest version
// the launcher has accepted there, so that an older release is never installed again.
// Text: "KVRELEASE 1" and "highest_version <decimal>", each line ended by CR LF. Pure.
#pragma once
#include <cstdint>
#include <string>

constexpr size_t kReleaseStateLimit = 4096;

// False with the cause for anything but the two lines (LF alone is taken as a line end).
bool parseReleaseState(const std::string& text, int64_t& highestVersion, std::string& error);
std::string formatReleaseState(int64_t highestVersion);
