/*
 * Computes SHA-256 digests of memory, whole files and file ranges through one provider handle
 * shared by the whole process. openSha256Provider has to finish before other threads start
 * hashing, since the handle and the object length are plain variables without a lock. The three
 * file functions end in hashOpenFilePart, which feeds a Sha256Hasher block by block from a buffer
 * kept per thread. Failure shows as false or an empty string, and the file functions clear the
 * caller's digest before they begin.
 */
#include "base/sha256.h"

#include <bcrypt.h>

#include <algorithm>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/text.h"

namespace {
BCRYPT_ALG_HANDLE provider = nullptr;
// Bytes of working memory for one hash object. 1024 stands until the provider reports its own
// figure, and remains if that query fails or gives 0.
DWORD objectLength = 1024;
}  // namespace

void openSha256Provider() {
  if (provider) return;
  if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    // Null is what sha256Available and reset test, so a failed open must leave exactly that; a
    // later call may then try again.
    provider = nullptr;
    logPrintf("BCryptOpenAlgorithmProvider(SHA256) failed");
    return;
  }
  DWORD value = 0, got = 0;
  if (BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&value),
                        sizeof value, &got, 0) == 0 && value > 0)
    objectLength = value;
}

bool sha256Available() { return provider != nullptr; }

Sha256Hasher::~Sha256Hasher() { drop(); }

void Sha256Hasher::drop() {
  // CNG works inside object_ until the hash is destroyed, so this comes before that memory is
  // resized or freed. The destructor body runs before the members go, which keeps that order.
  if (hash_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
  hash_ = nullptr;
}

long Sha256Hasher::reset() {
  drop();
  if (!provider) return static_cast<long>(0xC0000008L);  // STATUS_INVALID_HANDLE
  // Grows only, so a hasher used again keeps its memory. Resizing is possible here because drop()
  // has already ended the hash that used it.
  if (object_.size() < objectLength) object_.resize(objectLength);
  std::fill(object_.begin(), object_.end(), 0);
  BCRYPT_HASH_HANDLE h = nullptr;
  NTSTATUS status = BCryptCreateHash(provider, &h, object_.data(), static_cast<ULONG>(object_.size()),
                                     nullptr, 0, 0);
  if (status == 0) hash_ = h;
  return status;
}

void Sha256Hasher::update(const void* bytes, size_t length) {
  if (!hash_) return;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    // BCryptHashData takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5
    // GiB becomes 1, 1 and 0.5.
    ULONG piece = length > 1073741824u ? 1073741824u : static_cast<ULONG>(length);
    BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), const_cast<PUCHAR>(p), piece, 0);
    p += piece;
    length -= piece;
  }
}

std::string Sha256Hasher::finishHex() {
  if (!hash_) return std::string();
  unsigned char digest[32];
  NTSTATUS status = BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest, sizeof digest, 0);
  // A finished hash takes no more data, so it goes whether or not finishing worked; the hasher
  // needs reset() before its next use.
  drop();
  if (status != 0) return std::string();
  return hexLower(digest, sizeof digest);
}

std::string sha256Hex(const void* bytes, size_t length) {
  Sha256Hasher hasher;
  if (hasher.reset() != 0) return std::string();
  hasher.update(bytes, length);
  return hasher.finishHex();
}

namespace {

constexpr size_t kReadBuffer = 1048576;

void WINAPI freeReadBuffer(void* buffer) { delete[] static_cast<unsigned char*>(buffer); }

// One read buffer per thread, freed by the system as the thread ends: allocating and touching
// a fresh megabyte for every file cost more than hashing a small file (verification hashes
// thousands of them). Not a thread_local object: this toolchain frees such an object's storage
// before running its destructor, which then frees a stale pointer and breaks the heap now and
// then as pool threads end.
unsigned char* threadReadBuffer() {
  // The static initialiser runs once even when threads race, so they all share one slot number,
  // each with its own value in it.
  static const DWORD slot = FlsAlloc(&freeReadBuffer);
  if (slot == FLS_OUT_OF_INDEXES) return nullptr;
  unsigned char* buffer = static_cast<unsigned char*>(FlsGetValue(slot));
  if (!buffer) {
    buffer = new unsigned char[kReadBuffer];
    // Without the slot holding the pointer, nothing would free the buffer at thread end, so it is
    // released here.
    if (!FlsSetValue(slot, buffer)) {
      delete[] buffer;
      return nullptr;
    }
  }
  return buffer;
}

// Up to `limit` bytes from the file's current position (all of them for UINT64_MAX).
bool hashOpenFilePart(HANDLE file, uint64_t limit, std::string& outHex, HANDLE cancel, const HashProgress& progress) {
  outHex.clear();
  Sha256Hasher hasher;
  hasher.reset();
  if (!hasher.started()) return false;
  unsigned char* buffer = threadReadBuffer();
  if (!buffer) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  uint64_t total = 0;
  while (total < limit) {
    // The minimum is taken in 64 bits before narrowing, so UINT64_MAX still gives a full block. A
    // limit of 2,500,000 reads 1,048,576 twice and then 402,848.
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(kReadBuffer, limit - total));
    DWORD got = 0;
    if (!ReadFile(file, buffer, want, &got, nullptr)) return false;
    if (got == 0) break;
    hasher.update(buffer, got);
    total += got;
    if (progress) progress(total);
    // Looked at after each block, so a cancel waits for one read at most, and one seen after the
    // last block still gives false.
    if (isSignalled(cancel)) return false;
  }
  // ReadFile reports the end of a file as success with 0 bytes, so a range cut short needs its own
  // error code. Without a limit, reaching the end is the normal way out.
  if (limit != UINT64_MAX && total != limit) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  outHex = hasher.finishHex();
  return outHex.size() == 64;
}

}  // namespace

bool hashOpenFileSha256(HANDLE file, std::string& outHex, HANDLE cancel, const HashProgress& progress) {
  return hashOpenFilePart(file, UINT64_MAX, outHex, cancel, progress);
}

bool hashFileSha256(const std::wstring& path, std::string& outHex, HANDLE cancel,
                    const HashProgress& progress) {
  outHex.clear();
  UniqueHandle file = openFile(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) return false;
  return hashOpenFileSha256(file.get(), outHex, cancel, progress);
}

bool hashFileRangeSha256(const std::wstring& path, uint64_t offset, uint64_t length, std::string& outHex,
                         HANDLE cancel) {
  outHex.clear();
  UniqueHandle file = openFile(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) return false;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  // Seeking past the end succeeds; the first read then gets 0 bytes and the range fails as too
  // short. A length of 0 reads nothing and gives the digest of empty input.
  if (!SetFilePointerEx(file.get(), to, nullptr, FILE_BEGIN)) return false;
  return hashOpenFilePart(file.get(), length, outHex, cancel, HashProgress());
}
