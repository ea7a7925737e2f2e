// Whether a fetched manifest may be used at all: it must carry a signature by the release
// key built into this program, served beside it as /sig/<sha256 of the manifest>, and its
// version must not be lower than the highest this game folder accepted before (kept in
// Ini/KVLauncher.release with that manifest's digest), nor that version with other
// content, so an old release cannot be replayed. The key never comes from
// the server, the INI or the environment. Any thread; the update run calls it once per
// manifest attempt.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "formats/release_state.h"

struct LauncherSettings;

enum class ManifestTrust {
  Trusted,
  Refused,      // no good signature (missing, too large, malformed, wrong), an older version
                // or a replaced one: error says which
  Busy,         // the signature was answered 503
  Unreachable,  // no answer for the signature, or the connection failed: error holds why
};

// error: "manifest signature: ...", "manifest version N is older than M installed here" or
// "manifest version N was already installed with other content".
// The cancel event cuts the signature's fetch short (Unreachable).
ManifestTrust checkManifestTrust(const LauncherSettings& settings, const std::string& manifestBytes,
                                 int64_t version, std::string& error, HANDLE cancel = nullptr);

// The signature file text against the manifest's bytes and a public key (X then Y) with
// its key id. Trusted or Refused (also when the system could not make the check).
ManifestTrust verifyManifestSignature(const std::string& manifestBytes, const std::string& signatureFile,
                                      const uint8_t publicKey[64], const std::string& keyId,
                                      std::string& error);

// The release state of this game folder (highest version -1 when none is recorded). False
// with the cause when the file is there but cannot be read; a damaged one is logged and
// ignored.
bool loadReleaseState(ReleaseState& state, std::string& error);
// Records the manifest as accepted when its version is higher than the recorded one, or
// equal to it in a file that holds no digest yet (an atomic write). A failure is logged;
// the run goes on.
void recordAcceptedRelease(int64_t version, const std::string& manifestBytes);
