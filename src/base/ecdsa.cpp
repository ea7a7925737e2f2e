/*
 * Checks an ECDSA P-256 signature by hashing the message, importing the raw key into CNG and
 * letting CNG verify. The steps run in that order, and the first that fails ends the check with
 * its cause in error. Only the system's own bad-signature status becomes Invalid; every other
 * failure becomes Unavailable, so a caller can tell a wrong signature from a check that never took
 * place.
 */
#include "base/ecdsa.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "base/handles.h"
#include "base/sha256.h"
#include "base/text.h"

namespace {

constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);  // STATUS_INVALID_SIGNATURE

struct AlgorithmTraits {
  static BCRYPT_ALG_HANDLE none() { return nullptr; }
  static bool isValid(BCRYPT_ALG_HANDLE h) { return h != nullptr; }
  static void close(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
};
using UniqueAlgorithm = ScopedResource<BCRYPT_ALG_HANDLE, AlgorithmTraits>;

struct KeyTraits {
  static BCRYPT_KEY_HANDLE none() { return nullptr; }
  static bool isValid(BCRYPT_KEY_HANDLE h) { return h != nullptr; }
  static void close(BCRYPT_KEY_HANDLE h) { BCryptDestroyKey(h); }
};
using UniqueKey = ScopedResource<BCRYPT_KEY_HANDLE, KeyTraits>;

std::string statusText(const char* step, NTSTATUS status) {
  return formatString("%s failed (0x%08lx)", step, static_cast<unsigned long>(status));
}

}  // namespace

SignatureCheck verifyP256Sha256(const uint8_t publicKey[64], const void* message, size_t length,
                                const uint8_t signature[64], std::string& error) {
  uint8_t digest[32];
  // The hash arrives as hex text and goes back to 32 raw bytes, the form the verify call takes.
  if (!parseLowerHex(sha256Hex(message, length), digest, sizeof digest)) {
    error = "no SHA-256 provider";
    return SignatureCheck::Unavailable;
  }
  BCRYPT_ALG_HANDLE opened = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  const UniqueAlgorithm provider(status == 0 ? opened : nullptr);
  if (status != 0) {
    error = statusText("opening the ECDSA P-256 provider", status);
    return SignatureCheck::Unavailable;
  }
  // The import format is a header followed directly by X and Y: 8 + 64 = 72 bytes.
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
  BCRYPT_ECCKEY_BLOB header;
  header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  // Length of one coordinate, not of the whole key.
  header.cbKey = 32;
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, publicKey, 64);
  BCRYPT_KEY_HANDLE imported = nullptr;
  status = BCryptImportKeyPair(provider.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &imported, blob, sizeof blob, 0);
  // Declared after provider, so it is destroyed first, while the provider is still open.
  const UniqueKey key(status == 0 ? imported : nullptr);
  if (status != 0) {
    error = statusText("importing the public key", status);
    return SignatureCheck::Unavailable;
  }
  status = BCryptVerifySignature(key.get(), nullptr, digest, sizeof digest, const_cast<PUCHAR>(signature), 64, 0);
  // Valid and Invalid both leave error as the caller passed it.
  if (status == 0) return SignatureCheck::Valid;
  if (status == kInvalidSignature) return SignatureCheck::Invalid;
  error = statusText("checking the signature", status);
  return SignatureCheck::Unavailable;
}
