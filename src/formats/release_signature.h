// The signature file of a release manifest, served as /sig/<sha256 of the manifest>: one
// line "KVSIG 1 <key id> <signature>" ended by LF. The key id is 16 lower-case hex digits
// naming the signing key; the signature is ECDSA P-256 over the SHA-256 of the manifest's
// exact bytes, r then s, as 128 lower-case hex digits. Pure: any thread.
#pragma once
#include <cstdint>
#include <string>

constexpr size_t kSignatureFileLimit = 4096;  // a fetched signature file is far smaller

struct ReleaseSignature {
  std::string keyId;        // 16 lower-case hex digits
  uint8_t rs[64] = {};      // r then s, 32 bytes each, big-endian
};

// False with the cause ("truncated", "format version 2 is not supported", ...) for any
// text that is not exactly one signature line.
bool parseReleaseSignature(const std::string& text, ReleaseSignature& signature, std::string& error);
std::string formatReleaseSignature(const ReleaseSignature& signature);
