// The release state of a game folder, Ini/KVLauncher.release: the highest manifest version
// the launcher has accepted there and the SHA-256 of that manifest, so that an older
// release, or another manifest of the same version, is never installed again.
// Text: "KVRELEASE 1", "highest_version <decimal>" and "manifest_sha256 <64 hex digits>",
// each line ended by CR LF; a file written before the digest was kept has no third line.
// Pure.
#pragma once
#include <cstdint>
#include <string>

constexpr size_t kReleaseStateLimit = 4096;

struct ReleaseState {
  int64_t highestVersion = -1;
  std::string manifestSha256;  // empty when the file does not say
};

// False with the cause for anything but those lines (LF alone is taken as a line end).
bool parseReleaseState(const std::string& text, ReleaseState& state, std::string& error);
// Without a digest, the two-line form.
std::string formatReleaseState(const ReleaseState& state);
