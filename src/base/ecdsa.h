// ECDSA P-256 signature checks with SHA-256, through the system's CNG provider. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum class SignatureCheck {
  Valid,
  Invalid,      // the signature does not belong to this message and key
  Unavailable,  // the check could not be made (no provider, a key the system refuses)
};

// publicKey: X then Y, 32 bytes each, big-endian; signature: r then s, the same way. The
// message is hashed here. error: the cause when the check could not be made.
SignatureCheck verifyP256Sha256(const uint8_t publicKey[64], const void* message, size_t length,
                                const uint8_t signature[64], std::string& error);
