// The Mirrors value on any bytes: every mirror taken is a plain lower-case host (letters,
// digits, dots, hyphens) with a port in range, and its name reads back as the same mirror.
#include "formats/mirror_list.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const MirrorList list = parseMirrorList(text, "127.0.0.2");
  FUZZ_CHECK(list.mirrors.size() <= kMaxMirrors);
  for (const MirrorAddress& m : list.mirrors) {
    FUZZ_CHECK(!m.host.empty() && m.port >= 1 && m.port <= 65535 && m.host != "127.0.0.2");
    for (char c : m.host) FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
    const MirrorList again = parseMirrorList(mirrorName(m), "");
    FUZZ_CHECK(again.refused.empty() && again.mirrors.size() == 1 && again.mirrors[0] == m);
  }
  return 0;
}
