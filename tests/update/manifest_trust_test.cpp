/*
 * Checks the signature over an update list and the record of the highest version accepted so far.
 * The signature cases give verifyManifestSignature a manifest, a signature file, a key and an id,
 * and expect a verdict and the reason for a refusal. The record is written through
 * recordAcceptedRelease and read back with loadReleaseState from one file below the base
 * directory, so those steps build on each other and must stay in order.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "base/sha256.h"
#include "base/text.h"
#include "support/test_support.h"
#include "update/local/manifest_trust.h"

namespace {

// Fixed vectors made with openssl: two P-256 keys (X then Y), their key ids (SHA-256 of the
// DER public key), and key A's signature (DER turned into r then s) over kManifest.
const char kKeyA[] =
    "4e71720706c5c2ec5c1c6ff2514e6c1c323ad6c5a32be05fba08a92a0ef2d85b"
    "97642db94b9630f37b4f43318d23e2b9fec1c7dd661e482b9dbeb407a9043a73";
const char kKeyIdA[] = "e86440a175404c9f";
const char kKeyB[] =
    "63f6ea771ce7050b1d2f3374b88b64f937e37c2249a0ef8b69c0e2e21effabfa"
    "b6e64e4f645c7465a9fc28ed0d774b0a4122b978240d3f334547f926dc9c4d06";
const char kKeyIdB[] = "ee82ae9d162c720d";
const char kSignatureA[] =
    "8e35bb22dfd0d27c7e6a31f319526090c45bf5227f797cd1acb91018bb1eaf76"
    "4b88788fec8706aa33d7a84d0283e4b77e40a91dcc41767fcb4548e2a84055a1";
// The signature covers these exact bytes, so a change here, even to a line end, needs a new
// kSignatureA.
const std::string kManifest =
    "KVPATCH 1\nversion 7\nlabel vectors\n"
    "file e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 0 - Data/empty.bin\nend\n";

std::string signatureFile(const std::string& keyId, std::string rs) {
  return "KVSIG 1 " + keyId + " " + rs + "\n";
}

// rs with one bit of byte `byte` flipped.
std::string flipped(const std::string& rs, size_t byte, int bit) {
  // Bytes 0 to 31 are r, 32 to 63 are s. In kSignatureA, byte 5 with bit 3 turns d0 into d8, and
  // byte 63 with bit 0 turns the final a1 into a0.
  uint8_t bytes[64];
  EXPECT_TRUE(parseLowerHex(rs, bytes, sizeof bytes));
  bytes[byte] = static_cast<uint8_t>(bytes[byte] ^ (1 << bit));
  return hexLower(bytes, sizeof bytes);
}

// A public key as raw bytes, 32 of X and 32 of Y. ASSERT would not compile in the constructor, as
// it returns on failure, hence EXPECT.
struct Key {
  uint8_t point[64];
  explicit Key(const char* hex) { EXPECT_TRUE(parseLowerHex(hex, point, sizeof point)); }
};

}  // namespace

TEST(ManifestSignature, VerifiesOnlyTheSignedBytesWithTheirKey) {
  const Key a(kKeyA), b(kKeyB);
  std::string changed = kManifest;
  changed[19] = '8';  // "version 8"
  std::string bitFlipped = kManifest;
  // The last byte is the newline, so this hits the d of "end": 0x64 becomes 0x65, an e, and the
  // length stays the same.
  bitFlipped[kManifest.size() - 2] ^= 0x01;
  struct Case {
    const char* what;
    std::string manifest, file;
    // Points at a or b, which outlive the table. The id is separate, so a key can be paired with
    // one that is not its own.
    const Key* key;
    std::string keyId;
    ManifestTrust trust;
    std::string error;
  };
  // Three kinds of refusal are told apart: a file that cannot be parsed is malformed, a foreign id
  // is reported with both ids, and with a matching id the signature itself fails. The swap splits
  // at 64 because r takes 64 hex digits.
  const Case cases[] = {
      {"valid", kManifest, signatureFile(kKeyIdA, kSignatureA), &a, kKeyIdA, ManifestTrust::Trusted, ""},
      {"one bit of r flipped", kManifest, signatureFile(kKeyIdA, flipped(kSignatureA, 5, 3)), &a, kKeyIdA,
       ManifestTrust::Refused, "manifest signature: does not match the manifest"},
      {"one bit of s flipped", kManifest, signatureFile(kKeyIdA, flipped(kSignatureA, 63, 0)), &a, kKeyIdA,
       ManifestTrust::Refused, "manifest signature: does not match the manifest"},
      {"r and s swapped", kManifest,
       signatureFile(kKeyIdA, std::string(kSignatureA + 64) + std::string(kSignatureA, 64)), &a, kKeyIdA,
       ManifestTrust::Refused, "manifest signature: does not match the manifest"},
      {"one bit of the manifest flipped", bitFlipped, signatureFile(kKeyIdA, kSignatureA), &a, kKeyIdA,
       ManifestTrust::Refused, "manifest signature: does not match the manifest"},
      {"another version", changed, signatureFile(kKeyIdA, kSignatureA), &a, kKeyIdA, ManifestTrust::Refused,
       "manifest signature: does not match the manifest"},
      {"a byte appended", kManifest + "\n", signatureFile(kKeyIdA, kSignatureA), &a, kKeyIdA,
       ManifestTrust::Refused, "manifest signature: does not match the manifest"},
      // Another key that claims the id of the trusted one still fails the check itself.
      {"another key, same id", kManifest, signatureFile(kKeyIdA, kSignatureA), &b, kKeyIdA,
       ManifestTrust::Refused, "manifest signature: does not match the manifest"},
      {"another key's id", kManifest, signatureFile(kKeyIdA, kSignatureA), &b, kKeyIdB, ManifestTrust::Refused,
       "manifest signature: made by another key (e86440a175404c9f; this launcher trusts ee82ae9d162c720d)"},
      {"all zero", kManifest, signatureFile(kKeyIdA, std::string(128, '0')), &a, kKeyIdA, ManifestTrust::Refused,
       ""},
      {"malformed", kManifest, "KVSIG 2 " + std::string(kKeyIdA) + " " + kSignatureA + "\n", &a, kKeyIdA,
       ManifestTrust::Refused, "manifest signature: malformed: format version 2 is not supported"},
      {"empty", kManifest, "", &a, kKeyIdA, ManifestTrust::Refused, "manifest signature: malformed: truncated"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(verifyManifestSignature(c.manifest, c.file, c.key->point, c.keyId, error), c.trust) << c.what;
    // A case without a text leaves the wording open; a refusal still has its prefix checked below.
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    if (c.trust == ManifestTrust::Refused) {
      EXPECT_EQ(error.compare(0, 20, "manifest signature: "), 0) << c.what << ": " << error;
    }
  }
}

TEST(ReleaseStateFile, KeepsTheHighestAcceptedVersionAndItsDigest) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const std::wstring file = dir.file(L"Ini\\KVLauncher.release");
  const auto digestOf = [](const std::string& bytes) { return sha256Hex(bytes.data(), bytes.size()); };
  // Loads the file afresh at each call, so the comparisons see what reached the disk.
  const auto recorded = [&] {
    ReleaseState state;
    std::string error;
    EXPECT_TRUE(loadReleaseState(state, error)) << error;
    return std::make_pair(state.highestVersion, state.manifestSha256);
  };
  // A missing file is no error: the load succeeds with version -1 and no digest.
  EXPECT_EQ(recorded(), std::make_pair(int64_t(-1), std::string()));

  recordAcceptedRelease(5, "manifest five");
  EXPECT_EQ(readBytes(file), "KVRELEASE 1\r\nhighest_version 5\r\nmanifest_sha256 " + digestOf("manifest five") + "\r\n");
  recordAcceptedRelease(3, "manifest three");  // never lowered
  recordAcceptedRelease(5, "another five");    // the first digest of a version stays
  EXPECT_EQ(recorded(), std::make_pair(int64_t(5), digestOf("manifest five")));
  recordAcceptedRelease(9, "manifest nine");
  EXPECT_EQ(recorded(), std::make_pair(int64_t(9), digestOf("manifest nine")));
  EXPECT_FALSE(fileExists(dir.file(L"Ini\\KVLauncher.release.tmp")));

  // A file written before digests were kept is read, and its version's manifest fills it in.
  ASSERT_TRUE(writeBytes(file, "KVRELEASE 1\r\nhighest_version 9\r\n"));
  EXPECT_EQ(recorded(), std::make_pair(int64_t(9), std::string()));
  // The version is equal again, but with no digest held the new one is stored, unlike at version 5
  // above.
  recordAcceptedRelease(9, "manifest nine");
  EXPECT_EQ(recorded(), std::make_pair(int64_t(9), digestOf("manifest nine")));

  // A damaged file holds no version and is written again by the next acceptance.
  ASSERT_TRUE(writeBytes(file, "KVRELEASE 1\r\nhighest_vers"));
  // The text stops inside a field name. recorded still expects the load to succeed, so damage
  // counts as no version, not as a failure.
  EXPECT_EQ(recorded().first, -1);
  recordAcceptedRelease(2, "manifest two");
  EXPECT_EQ(recorded(), std::make_pair(int64_t(2), digestOf("manifest two")));

  // One that is there but cannot be read is no licence to install anything.
  removeTree(dir.file(L"Ini"));
  // A directory under the file's own name exists but cannot be read as a file; its parent has to
  // be made first.
  ASSERT_TRUE(CreateDirectoryW(dir.file(L"Ini").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(file.c_str(), nullptr));
  ReleaseState state;
  std::string error;
  // False here, where a missing file gave true and -1, so a caller can tell unreadable from
  // absent.
  EXPECT_FALSE(loadReleaseState(state, error));
  EXPECT_EQ(error.compare(0, 36, "cannot read Ini/KVLauncher.release: "), 0) << error;
}
