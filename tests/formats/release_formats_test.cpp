/*
 * Checks two small text files of a release: the one-line signature, and the state that records the
 * highest version with an optional manifest digest. Each has a parser and a formatter that must
 * agree to the byte. The parsers are strict, give a reason when they refuse, and leave the
 * caller's object as it was. No signature is verified here, only its text form.
 */
#include <gtest/gtest.h>

#include "formats/release_signature.h"
#include "formats/release_state.h"

namespace {

const std::string kKeyId = "e86440a175404c9f";
// 128 hex digits, the text form of 64 bytes, split here into two halves of 32 bytes.
const std::string kRs =
    "8e35bb22dfd0d27c7e6a31f319526090c45bf5227f797cd1acb91018bb1eaf76"
    "4b88788fec8706aa33d7a84d0283e4b77e40a91dcc41767fcb4548e2a84055a1";
const std::string kGood = "KVSIG 1 " + kKeyId + " " + kRs + "\n";

}  // namespace

TEST(ReleaseSignature, ReadsTheLineAndWritesItBack) {
  ReleaseSignature signature;
  std::string error;
  ASSERT_TRUE(parseReleaseSignature(kGood, signature, error)) << error;
  EXPECT_EQ(signature.keyId, kKeyId);
  EXPECT_EQ(signature.rs[0], 0x8e);
  // The first byte of the second half, so the halves are neither swapped nor shifted.
  EXPECT_EQ(signature.rs[32], 0x4b);
  EXPECT_EQ(signature.rs[63], 0xa1);
  EXPECT_EQ(formatReleaseSignature(signature), kGood);
}

TEST(ReleaseSignature, RefusesEveryOtherText) {
  struct Case {
    std::string text, error;
  };
  // The messages tell a text that merely stops early, such as "KVS", from one that is something
  // else, such as an HTML page. The version is read as a whole number, so 10 is not mistaken for
  // 1. A line ending in CR LF leaves the CR in the signature field, and the digits are checked
  // before the length, hence the message about hex digits instead of 129 characters.
  const Case cases[] = {
      {"", "truncated"},
      {"KVS", "truncated"},
      {kGood.substr(0, 30), "truncated"},
      {kGood.substr(0, kGood.size() - 1), "truncated"},  // no line end
      {"KVSIG 1\n", "truncated"},
      {"KVSIG 1 " + kKeyId + "\n", "truncated"},
      {"<html>404</html>\n", "not a signature file"},
      {"kvsig 1 " + kKeyId + " " + kRs + "\n", "not a signature file"},
      {std::string(5000, 'K'), "not a signature file (5000 bytes)"},
      {"KVSIG 2 " + kKeyId + " " + kRs + "\n", "format version 2 is not supported"},
      {"KVSIG 10 " + kKeyId + " " + kRs + "\n", "format version 10 is not supported"},
      {"KVSIG x " + kKeyId + " " + kRs + "\n", "no format version"},
      {"KVSIG  1 " + kKeyId + " " + kRs + "\n", "no format version"},
      {kGood + kGood, "more than one line"},
      {"KVSIG 1 " + kKeyId + " " + kRs + "\r\n", "the signature is not lower-case hex digits"},
      {"KVSIG 1 " + kKeyId + " " + kRs + " \n", "the signature is not lower-case hex digits"},
      {"KVSIG 1 E86440A175404C9F " + kRs + "\n", "the key id is not 16 lower-case hex digits"},
      {"KVSIG 1 " + kKeyId + "0 " + kRs + "\n", "the key id is not 16 lower-case hex digits"},
      {"KVSIG 1 " + kKeyId + " " + kRs.substr(2) + "\n", "the signature is 126 hex digits, not 128"},
      {"KVSIG 1 " + kKeyId + " " + kRs + "00\n", "the signature is 130 hex digits, not 128"},
      {"KVSIG 1 " + kKeyId + " " + kRs.substr(1) + "\n", "the signature is 127 hex digits, not 128"},
      {"KVSIG 1 " + kKeyId + " \n", "the signature is 0 hex digits, not 128"},
  };
  for (const Case& c : cases) {
    ReleaseSignature signature;
    // A marker that shows whether a failed parse wrote to its output.
    signature.keyId = "untouched";
    std::string error;
    EXPECT_FALSE(parseReleaseSignature(c.text, signature, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(signature.keyId, "untouched") << c.text;
  }
}

TEST(ReleaseState, ReadsWhatItWritesAndTheFormWithoutADigest) {
  const std::string digest(64, 'a');
  // The lowest version, an ordinary one and the largest that an int64_t holds.
  for (const int64_t version : {int64_t(0), int64_t(42), INT64_MAX}) {
    // An empty digest leaves its line out of the text and reads back as empty.
    for (const std::string& sha : {digest, std::string()}) {
      ReleaseState read;
      std::string error;
      ASSERT_TRUE(parseReleaseState(formatReleaseState({version, sha}), read, error)) << error;
      EXPECT_EQ(read.highestVersion, version);
      EXPECT_EQ(read.manifestSha256, sha);
    }
  }
  EXPECT_EQ(formatReleaseState({42, digest}), "KVRELEASE 1\r\nhighest_version 42\r\nmanifest_sha256 " + digest + "\r\n");
  // What launchers wrote before the digest was kept.
  EXPECT_EQ(formatReleaseState({42, ""}), "KVRELEASE 1\r\nhighest_version 42\r\n");
}

TEST(ReleaseState, RefusesDamagedText) {
  // The lines have a fixed order, each needs its line end, and nothing may follow the digest.
  // 9223372036854775808 is one more than INT64_MAX and must be refused instead of wrapping to a
  // negative version.
  const std::string cases[] = {
      "",
      "KVRELEASE 1\r\nhighest_version 42",  // cut before the line end
      "KVRELEASE 1\r\n",
      "KVRELEASE 2\r\nhighest_version 42\r\n",
      "KVRELEASE 1\r\nhighest_version -1\r\n",
      "KVRELEASE 1\r\nhighest_version 9223372036854775808\r\n",
      "KVRELEASE 1\r\nhighest_version 4x2\r\n",
      "KVRELEASE 1\r\nhighest_version 42\r\nhighest_version 43\r\n",
      "KVRELEASE 1\r\nlowest_version 42\r\n",
      std::string(5000, '\n'),
      "KVRELEASE 1\r\nhighest_version 42\r\nmanifest_sha256 " + std::string(63, 'a') + "\r\n",
      "KVRELEASE 1\r\nhighest_version 42\r\nmanifest_sha256 " + std::string(64, 'A') + "\r\n",
      "KVRELEASE 1\r\nhighest_version 42\r\nmanifest_sha " + std::string(64, 'a') + "\r\n",
      "KVRELEASE 1\r\nmanifest_sha256 " + std::string(64, 'a') + "\r\nhighest_version 42\r\n",
      "KVRELEASE 1\r\nhighest_version 42\r\nmanifest_sha256 " + std::string(64, 'a') + "\r\nmore\r\n",
  };
  for (const std::string& text : cases) {
    // The parser refuses negative versions, so -7 can only be the value set here.
    ReleaseState read{-7, "x"};
    std::string error;
    EXPECT_FALSE(parseReleaseState(text, read, error)) << text;
    // A reason has to be given, but its wording is left open, unlike for the signature.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read.highestVersion, -7) << text;
    EXPECT_EQ(read.manifestSha256, "x") << text;
  }
}
