/*
 * Turns the one-line signature text into a key id and 64 signature bytes, and back. The parser
 * narrows down step by step: size, magic, line end, version, key id, signature. Each failure sets
 * its own error and returns at once. Only the form is checked here, not whether the signature
 * matches a manifest.
 */
#include "formats/release_signature.h"

#include "base/text.h"

namespace {

const char kMagic[] = "KVSIG ";
// Less the terminating zero of the array, so 6: five letters and the space.
constexpr size_t kMagicLength = sizeof kMagic - 1;
constexpr size_t kKeyIdDigits = 16;

bool isLowerHex(const std::string& text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

bool parseReleaseSignature(const std::string& text, ReleaseSignature& signature, std::string& error) {
  if (text.size() > kSignatureFileLimit) {
    error = formatString("not a signature file (%u bytes)", static_cast<unsigned>(text.size()));
    return false;
  }
  // A prefix of the magic is a cut file; anything else is not ours at all.
  const size_t head = text.size() < kMagicLength ? text.size() : kMagicLength;
  // Empty text compares zero characters, which counts as equal, so it is reported as truncated
  // below.
  if (text.compare(0, head, kMagic, head) != 0) {
    error = "not a signature file";
    return false;
  }
  const size_t end = text.find('\n');
  if (head < kMagicLength || end == std::string::npos) {
    error = "truncated";
    return false;
  }
  // The first LF must also be the last byte. A CR before it stays in the line and fails a later
  // check.
  if (end + 1 != text.size()) {
    error = "more than one line";
    return false;
  }
  const std::string line = text.substr(kMagicLength, end - kMagicLength);
  // Without a space this is npos and the version is the whole line: "KVSIG 2" reports an
  // unsupported version, "KVSIG 1" a truncated file.
  const size_t afterVersion = line.find(' ');
  const std::string version = line.substr(0, afterVersion);
  if (version != "1") {
    if (version.empty() || version.size() > 9 || version.find_first_not_of("0123456789") != std::string::npos)
      error = "no format version";
    else
      error = "format version " + version + " is not supported";
    return false;
  }
  if (afterVersion == std::string::npos) {
    error = "truncated";
    return false;
  }
  const size_t afterKey = line.find(' ', afterVersion + 1);
  if (afterKey == std::string::npos) {
    error = "truncated";
    return false;
  }
  ReleaseSignature parsed;
  parsed.keyId = line.substr(afterVersion + 1, afterKey - afterVersion - 1);
  if (parsed.keyId.size() != kKeyIdDigits || !isLowerHex(parsed.keyId)) {
    error = "the key id is not 16 lower-case hex digits";
    return false;
  }
  const std::string value = line.substr(afterKey + 1);
  // An empty value passes this test, so the length is left to the parse below.
  if (!isLowerHex(value)) {
    error = "the signature is not lower-case hex digits";
    return false;
  }
  if (!parseLowerHex(value, parsed.rs, sizeof parsed.rs)) {
    error = formatString("the signature is %u hex digits, not 128", static_cast<unsigned>(value.size()));
    return false;
  }
  // Assigned only after every check, so a failure leaves the caller's signature as it was.
  signature = parsed;
  return true;
}

// The key id is written unchecked; unless it is 16 lower-case hex digits, the parser refuses the
// result.
std::string formatReleaseSignature(const ReleaseSignature& signature) {
  return kMagic + std::string("1 ") + signature.keyId + " " + hexLower(signature.rs, sizeof signature.rs) + "\n";
}
