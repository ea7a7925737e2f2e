// The signature file and the release state file on any bytes: what is accepted writes back
// as the same text (signature) or the same value (state), and nothing else is taken.
#include "formats/release_signature.h"
#include "formats/release_state.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReleaseSignature signature;
  std::string error;
  if (parseReleaseSignature(text, signature, error)) {
    FUZZ_CHECK(formatReleaseSignature(signature) == text);
  } else {
    FUZZ_CHECK(!error.empty());
  }

  int64_t highest = -7;
  error.clear();
  if (parseReleaseState(text, highest, error)) {
    FUZZ_CHECK(highest >= 0);
    int64_t again = -7;
    FUZZ_CHECK(parseReleaseState(formatReleaseState(highest), again, error) && again == highest);
  } else {
    FUZZ_CHECK(!error.empty() && highest == -7);
  }
  return 0;
}
