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

  ReleaseState state{-7, "x"};
  error.clear();
  if (parseReleaseState(text, state, error)) {
    FUZZ_CHECK(state.highestVersion >= 0);
    ReleaseState again;
    FUZZ_CHECK(parseReleaseState(formatReleaseState(state), again, error) &&
               again.highestVersion == state.highestVersion && again.manifestSha256 == state.manifestSha256);
  } else {
    FUZZ_CHECK(!error.empty() && state.highestVersion == -7 && state.manifestSha256 == "x");
  }
  return 0;
}
