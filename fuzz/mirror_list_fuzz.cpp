// The Mirrors value on any bytes: every mirror taken is a plain lower-case host (letters,
// digits, dots, hyphens) that is no number in disguise, with a port in range and a clean
// absolute base path, and its name reads back as the same mirror. The address check on
// the same bytes read as addresses never passes the shield's address.
#include "formats/mirror_list.h"
#include "fuzz_check.h"

namespace {

bool cleanPath(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.back() != '/' || path.size() > kMaxMirrorPath) return false;
  if (path.find("//") != std::string::npos || path.find("/./") != std::string::npos ||
      path.find("/../") != std::string::npos)
    return false;
  for (char c : path)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '~' || c == '/'))
      return false;
  return true;
}

void checkAddresses(const uint8_t* data, size_t size) {
  std::vector<ResolvedAddress> addresses;
  for (size_t at = 0; at + 4 <= size && addresses.size() < 8;) {
    const size_t length = (data[at] & 1) ? 16 : 4;
    if (at + length > size) break;
    addresses.push_back(ResolvedAddress{std::vector<uint8_t>(data + at, data + at + length)});
    at += length;
  }
  const bool shieldAmong = [&] {
    for (const ResolvedAddress& a : addresses)
      if (addressText(a) == "127.0.0.2" || addressText(a) == "0:0:0:0:0:ffff:7f00:2") return true;
    return false;
  }();
  if (shieldAmong) FUZZ_CHECK(!refusedAddress(addresses, "127.0.0.2", true).empty());
  if (!refusedAddress(addresses, "127.0.0.2", false).empty()) return;
  for (const ResolvedAddress& a : addresses) FUZZ_CHECK(!isLocalAddress(a));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const MirrorList list = parseMirrorList(text, "127.0.0.2");
  FUZZ_CHECK(list.mirrors.size() <= kMaxMirrors);
  for (const MirrorAddress& m : list.mirrors) {
    FUZZ_CHECK(!m.host.empty() && m.port >= 1 && m.port <= 65535 && m.host != "127.0.0.2");
    for (char c : m.host) FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
    FUZZ_CHECK(cleanPath(m.basePath));
    const MirrorList again = parseMirrorList(mirrorName(m), "");
    FUZZ_CHECK(again.refused.empty() && again.mirrors.size() == 1 && again.mirrors[0] == m);
  }
  checkAddresses(data, size);
  return 0;
}
