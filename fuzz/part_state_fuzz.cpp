// The control file of a download in parts on any bytes: what it accepts describes parts
// that tile the content exactly, and it reads back the same once written again.
#include "formats/part_state.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PartState state;
  if (!parsePartState(text, state)) return 0;
  uint64_t next = 0;
  for (const PartProgress& part : state.parts) {
    FUZZ_CHECK(part.range.start == next && part.range.length > 0 && part.done <= part.range.length);
    next += part.range.length;
  }
  FUZZ_CHECK(next == state.size && !state.parts.empty());
  PartState again;
  FUZZ_CHECK(parsePartState(formatPartState(state), again));
  FUZZ_CHECK(formatPartState(again) == formatPartState(state));
  return 0;
}
