#include "base/ecdsa.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "base/sha256.h"
#include "base/text.h"

namespace {

constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);  // STATUS_INVALID_SIGNATURE

struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  ~Provider() {
    if (handle) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

struct Key {
  BCRYPT_KEY_HANDLE handle = nullptr;
  ~Key() {
    if (handle) BCryptDestroyKey(handle);
  }
};

std::string statusText(const char* step, NTSTATUS status) {
  return formatString("%s failed (0x%08lx)", step, static_cast<unsigned long>(status));
}

}  // namespace

SignatureCheck verifyP256Sha256(const uint8_t publicKey[64], const void* message, size_t length,
                                const uint8_t signature[64], std::string& error) {
  uint8_t digest[32];
  if (!parseLowerHex(sha256Hex(message, length), digest, sizeof digest)) {
    error = "no SHA-256 provider";
    return SignatureCheck::Unavailable;
  }
  Provider provider;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&provider.handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  if (status != 0) {
    provider.handle = nullptr;
    error = statusText("opening the ECDSA P-256 provider", status);
    return SignatureCheck::Unavailable;
  }
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
  BCRYPT_ECCKEY_BLOB header;
  header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  header.cbKey = 32;
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, publicKey, 64);
  Key key;
  status = BCryptImportKeyPair(provider.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.handle, blob, sizeof blob, 0);
  if (status != 0) {
    key.handle = nullptr;
    error = statusText("importing the public key", status);
    return SignatureCheck::Unavailable;
  }
  status = BCryptVerifySignature(key.handle, nullptr, digest, sizeof digest, const_cast<PUCHAR>(signature), 64, 0);
  if (status == 0) return SignatureCheck::Valid;
  if (status == kInvalidSignature) return SignatureCheck::Invalid;
  error = statusText("checking the signature", status);
  return SignatureCheck::Unavailable;
}
