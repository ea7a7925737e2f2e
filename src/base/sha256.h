// SHA-256 through the system's CNG provider, opened once at start and shared read-only.
// Each thread uses its own Sha256Hasher.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

void openSha256Provider();
bool sha256Available();  // false when the provider could not be opened

class Sha256Hasher {
 public:
  Sha256Hasher() = default;
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  long reset();  // drops a started hash and starts a new one; the system status, 0 = success
  void update(const void* bytes, size_t length);
  std::string finishHex();  // 64 lower-case hex digits; empty without a hash or on failure
  bool started() const { return hash_ != nullptr; }

 private:
  void drop();
  void* hash_ = nullptr;  // BCRYPT_HASH_HANDLE
  std::vector<unsigned char> object_;
};

std::string sha256Hex(const void* bytes, size_t length);

using HashProgress = std::function<void(uint64_t bytesHashed)>;
bool hashFileSha256(const std::wstring& path, std::string& outHex, HANDLE cancel = nullptr,
                    const HashProgress& progress = HashProgress());
// The same over a file already open for reading, from its current position to its end.
bool hashOpenFileSha256(HANDLE file, std::string& outHex, HANDLE cancel = nullptr,
                        const HashProgress& progress = HashProgress());
// Exactly `length` bytes of the file from `offset` (its own handle, so threads may share a
// file); false when the file ends before them.
bool hashFileRangeSha256(const std::wstring& path, uint64_t offset, uint64_t length, std::string& outHex,
                         HANDLE cancel = nullptr);
