/*
 * Turns the text of a mirror setting into addresses plus a reason for each entry it turns down,
 * and later judges the IP addresses that a mirror's name resolved to. parseMirrorList cuts the
 * text into entries, and readEntry peels scheme, path, port and host off each one. From readPath
 * up to refusedAddress, the checks report by text: an empty string means accepted, anything else
 * is the reason. The address half works on raw bytes, reducing IPv6 forms that carry an IPv4
 * address to those four bytes before comparing. Nothing is kept between calls.
 */
#include "formats/mirror_list.h"

#include <algorithm>

#include "base/text.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Four decimal numbers of at most three digits, each up to 255, without leading zeros
// (which some resolvers read as octal).
bool isDottedIPv4(const std::string& host) {
  size_t at = 0;
  for (int n = 0; n < 4; ++n) {
    size_t digits = 0;
    unsigned value = 0;
    // Reading stops at a fourth digit, which is enough to see that the number is too long and
    // keeps value at 9999 or less, so it cannot overflow.
    while (at + digits < host.size() && isDigit(host[at + digits]) && digits < 4)
      value = value * 10 + static_cast<unsigned>(host[at + digits++] - '0');
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && host[at] == '0')) return false;
    at += digits;
    if (n < 3) {
      if (at >= host.size() || host[at] != '.') return false;
      ++at;
    }
  }
  // Text after the fourth number fails here: "1.2.3.4.5" stops at position 7 of 9.
  return at == host.size();
}

// Labels of letters, digits and inner hyphens, 1 to 63 each, 253 in all; the last label
// is not all digits (that would be a mistyped address).
bool isDnsName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  size_t start = 0;
  bool lastNumeric = true;
  // The <= gives a host ending in a dot one more, empty label, which the length check refuses;
  // without a final dot, start ends at size + 1.
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string::npos) end = host.size();
    const size_t length = end - start;
    if (length == 0 || length > 63 || host[start] == '-' || host[end - 1] == '-') return false;
    // Reset for each label, so only the last one decides: "1.example" passes, "example.1" does
    // not.
    lastNumeric = true;
    for (size_t i = start; i < end; ++i) {
      const char c = host[i];
      if (!isLetter(c) && !isDigit(c) && c != '-') return false;
      if (!isDigit(c)) lastNumeric = false;
    }
    start = end + 1;
  }
  return !lastNumeric;
}

bool parsePort(const std::string& text, int& port) {
  // Five digits at most keep value within 99999. Leading zeros are accepted, so "00080" is port
  // 80.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  // Written only on success; a refused port leaves the caller's default in place.
  port = value;
  return true;
}

// Every label a number as some resolvers read one (decimal, octal with a leading zero,
// hexadecimal after "0x"): such a host is an address, whatever it looks like.
bool looksNumeric(const std::string& host) {
  size_t start = 0;
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string::npos) end = host.size();
    const std::string label = asciiLower(host.substr(start, end - start));
    const bool hex = label.size() >= 2 && label[0] == '0' && label[1] == 'x' &&
                     label.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
    // An empty label makes the host non-numeric, which sends it to isDnsName, where empty labels
    // are refused. A bare "0x" counts as hexadecimal.
    if (!hex && (label.empty() || label.find_first_not_of("0123456789") != std::string::npos)) return false;
    start = end + 1;
  }
  return true;
}

bool isPathChar(char c) { return isLetter(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// A clean absolute folder: segments of letters, digits and "-._~", none empty or all dots.
// A missing final '/' is added: the path names the folder that holds "blob/".
std::string readPath(const std::string& path, std::string& out) {
  // The path must not be empty, as back() needs a character; readEntry passes it from its first
  // '/' on. The length limit below counts the added '/'.
  const std::string folder = path.back() == '/' ? path : path + "/";
  if (folder.size() > kMaxMirrorPath) return formatString("the path is longer than %u characters", unsigned(kMaxMirrorPath));
  // Starts behind the leading '/'. The final '/' guarantees that find succeeds for each segment,
  // and the bare "/" skips the loop.
  for (size_t at = 1; at < folder.size();) {
    const size_t end = folder.find('/', at);
    const std::string segment = folder.substr(at, end - at);
    if (segment.empty()) return "the path has an empty segment (//)";
    // A segment made of dots alone is refused at any length, "..." included, while ".a" passes.
    if (segment.find_first_not_of('.') == std::string::npos) return "the path may not have . or .. segments";
    for (char c : segment)
      if (!isPathChar(c)) return "the path may hold only letters, digits and - . _ ~";
    at = end + 1;
  }
  out = folder;
  return std::string();
}

const char* const kForms = "write host[:port][/path/] or https://host[:port][/path/]";

// Empty when the entry names a mirror (out), else why not.
std::string readEntry(const std::string& entry, MirrorAddress& out) {
  // Read as unsigned char, so bytes from 0x80 up compare as large values and not as negative ones.
  // out may be partly filled when a later step refuses the entry, so the caller must drop it then.
  for (unsigned char c : entry)
    if (c < 0x21 || c > 0x7e) return "only printable ASCII is allowed";
  std::string rest = entry;
  if (asciiLower(rest.substr(0, 8)) == "https://") {
    out.secure = true;
    // Set before the port is read, so that an explicit port in the entry replaces it.
    out.port = kMirrorSecurePort;
    rest = rest.substr(8);
  } else if (rest.find("://") != std::string::npos) {
    return asciiLower(rest.substr(0, 7)) == "http://" ? std::string("plain HTTP takes no scheme: ") + kForms
                                                       : std::string("the scheme must be https:// or none: ") + kForms;
  }
  if (rest.find('@') != std::string::npos) return std::string("no user name: ") + kForms;
  // Must come before the split at the first ':', which would cut "[::1]" into the host "[" and a
  // bad port, and give a misleading reason.
  if (rest.find('[') != std::string::npos || rest.find(']') != std::string::npos) return "IPv6 is not supported";
  if (rest.find('\\') != std::string::npos) return "no backslash: a path is written with /";
  if (rest.find_first_of("?#") != std::string::npos) return "no query or fragment";
  if (rest.find('%') != std::string::npos) return "no percent escapes";
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) {
    const std::string why = readPath(rest.substr(slash), out.basePath);
    if (!why.empty()) return why;
  }
  // Only the first ':' splits; in "a:1:2" the port text is "1:2", which parsePort refuses, as it
  // does the empty text after "a:".
  const size_t colon = authority.find(':');
  const std::string host = authority.substr(0, colon);
  if (colon != std::string::npos && !parsePort(authority.substr(colon + 1), out.port))
    return "the port must be a number from 1 to 65535";
  if (host.empty()) return "no host";
  // A host made of numbers must be a canonical IPv4 address. Without this choice "0x7f.1" could
  // not be told from a name by its characters, and "0x7f" would pass as one.
  if (looksNumeric(host) ? !isDottedIPv4(host) : !isDnsName(host)) return "not a host name or IPv4 address";
  // Lower case makes the comparisons with the reserved host and with earlier entries ignore case.
  out.host = asciiLower(host);
  return std::string();
}

// The entry as the log shows it: anything unprintable as '?'.
std::string shown(const std::string& entry) {
  std::string text = entry.substr(0, 80);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  return entry.size() > 80 ? text + "..." : text;
}

}  // namespace

MirrorList parseMirrorList(const std::string& text, const std::string& reservedHost) {
  MirrorList list;
  size_t at = 0;
  while (at < text.size()) {
    // Runs of separators are skipped together, so ", a,,b" gives just "a" and "b", and blank text
    // gives two empty lists.
    const size_t start = text.find_first_not_of(", \t", at);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(", \t", start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    at = end;
    MirrorAddress mirror;
    std::string why = readEntry(entry, mirror);
    // Compares the host text alone, so the reserved host is refused on any port and path. An empty
    // reservedHost turns the check off.
    if (why.empty() && !reservedHost.empty() && mirror.host == asciiLower(reservedHost))
      why = "the game shield's local address is not a mirror";
    if (why.empty())
      for (const MirrorAddress& seen : list.mirrors)
        if (seen == mirror) why = "listed twice";
    // Only accepted mirrors count toward the limit. Coming after the duplicate check, it leaves a
    // repeated entry its own reason even when the list is full.
    if (why.empty() && list.mirrors.size() >= kMaxMirrors) why = formatString("more than %u mirrors", unsigned(kMaxMirrors));
    if (why.empty())
      list.mirrors.push_back(mirror);
    else
      list.refused.push_back("'" + shown(entry) + "': " + why);
  }
  return list;
}

std::string mirrorName(const MirrorAddress& mirror) {
  // The port is written even when it is the default: "a.com" is named "a.com:80".
  return (mirror.secure ? "https://" : "") + mirror.host + ":" + std::to_string(mirror.port) +
         (mirror.basePath == "/" ? "" : mirror.basePath);
}

namespace {

// The IPv4 address inside an IPv6 one (mapped ::ffff:a.b.c.d or embedded ::a.b.c.d), or
// the IPv4 address itself; false for other IPv6 addresses.
bool ipv4Of(const ResolvedAddress& address, uint8_t (&out)[4]) {
  const std::vector<uint8_t>& b = address.bytes;
  size_t at = 0;
  if (b.size() == 16) {
    for (size_t i = 0; i < 10; ++i)
      if (b[i] != 0) return false;
    // Bytes 10 and 11 tell the forms apart: both 0xff for mapped, both 0 for embedded. Either way
    // the IPv4 address is bytes 12 to 15.
    const bool mapped = b[10] == 0xff && b[11] == 0xff;
    if (!mapped && (b[10] != 0 || b[11] != 0)) return false;
    at = 12;
  } else if (b.size() != 4) {
    return false;
  }
  for (size_t i = 0; i < 4; ++i) out[i] = b[at + i];
  return true;
}

bool ipv4FromText(const std::string& text, uint8_t (&out)[4]) {
  // This check is what makes the loop below sound: four parts exist and each fits a byte. Empty or
  // other text returns false with out untouched.
  if (!isDottedIPv4(text)) return false;
  size_t at = 0;
  for (uint8_t& part : out) {
    unsigned value = 0;
    while (at < text.size() && text[at] != '.') value = value * 10 + static_cast<unsigned>(text[at++] - '0');
    part = static_cast<uint8_t>(value);
    ++at;
  }
  return true;
}

}  // namespace

bool isLocalAddress(const ResolvedAddress& address) {
  uint8_t v4[4];
  if (ipv4Of(address, v4)) return v4[0] == 127 || v4[0] == 0;
  // ::1 and :: are IPv4-embedded forms above (0.0.0.1, 0.0.0.0): only other IPv6 is here.
  return false;
}

std::string addressText(const ResolvedAddress& address) {
  const std::vector<uint8_t>& b = address.bytes;
  if (b.size() == 4) return formatString("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  if (b.size() != 16) return "?";
  std::string text;
  // Each pair of bytes forms one group, high byte first: 0x20, 0x01 gives "2001". Zero groups are
  // written out, without "::" shortening.
  for (size_t i = 0; i < 16; i += 2)
    text += formatString(i == 0 ? "%x" : ":%x", static_cast<unsigned>(b[i] << 8 | b[i + 1]));
  return text;
}

std::string refusedBecause(const ResolvedAddress& address, const std::string& shieldAddress, bool patchServerLocal) {
  uint8_t shield[4], v4[4];
  // Tested before the local check, so the shield's address is refused even when the patch server
  // is on this machine. A shieldAddress that is not dotted IPv4 matches nothing.
  if (ipv4FromText(shieldAddress, shield) && ipv4Of(address, v4) && std::equal(v4, v4 + 4, shield))
    return addressText(address) + ", the game shield's local address";
  if (!patchServerLocal && isLocalAddress(address))
    return addressText(address) + ", this machine, while the patch server is elsewhere";
  return std::string();
}

std::string refusedAddress(const std::vector<ResolvedAddress>& addresses, const std::string& shieldAddress,
                           bool patchServerLocal) {
  // One refused address rules out the whole mirror, since a connection could pick any of them; the
  // first reason found is returned. An empty list refuses nothing.
  for (const ResolvedAddress& address : addresses) {
    const std::string why = refusedBecause(address, shieldAddress, patchServerLocal);
    if (!why.empty()) return "resolves to " + why;
  }
  return std::string();
}
