/*
 * Turns a text of mirror entries into checked addresses, plus a line of explanation for each entry
 * turned down. parseMirrorList cuts the text into entries and passes each to readEntry, which
 * judges an entry on its own. It then applies the checks that need more than the entry itself: the
 * reserved host, repeats and the cap. Between the two, an empty reason string means the entry is
 * accepted so far, and the first reason found is the one reported.
 */
#include "formats/mirror_list.h"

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
    // Reading may go on to a fourth digit, so that "1234" is seen as too long. It stops there,
    // which keeps value at 9999 or less.
    while (at + digits < host.size() && isDigit(host[at + digits]) && digits < 4)
      value = value * 10 + static_cast<unsigned>(host[at + digits++] - '0');
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && host[at] == '0')) return false;
    at += digits;
    if (n < 3) {
      if (at >= host.size() || host[at] != '.') return false;
      ++at;
    }
  }
  return at == host.size();
}

// Labels of letters, digits and inner hyphens, 1 to 63 each, 253 in all; the last label
// is not all digits (that would be a mistyped address).
bool isDnsName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  size_t start = 0;
  bool lastNumeric = true;
  // With <=, a dot at the end still yields one more label, of length 0, so "host." is refused.
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string::npos) end = host.size();
    const size_t length = end - start;
    if (length == 0 || length > 63 || host[start] == '-' || host[end - 1] == '-') return false;
    // Reset for each label, so that the last one decides: "1.example" passes and "example.1" does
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

// Sets port only on success. Five digits at most keep value within 99999, far from overflow,
// before the range is checked.
bool parsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

// Empty when the entry names a mirror (out), else why not.
std::string readEntry(const std::string& entry, MirrorAddress& out) {
  for (unsigned char c : entry)
    if (c < 0x21 || c > 0x7e) return "only printable ASCII is allowed";
  if (entry.find("://") != std::string::npos) return "no scheme: write host[:port]";
  if (entry.find('/') != std::string::npos || entry.find('\\') != std::string::npos) return "no path: write host[:port]";
  if (entry.find('@') != std::string::npos) return "no user name: write host[:port]";
  if (entry.find('[') != std::string::npos || entry.find(']') != std::string::npos) return "IPv6 is not supported";
  if (entry.find_first_of("?#%") != std::string::npos) return "not a host name";
  // Without a colon, npos makes substr take the whole entry as host and the default port stays.
  // "host:" and "host:1:2" are refused, because "" and "1:2" are not port numbers.
  const size_t colon = entry.find(':');
  std::string host = entry.substr(0, colon);
  out.port = kMirrorDefaultPort;
  if (colon != std::string::npos && !parsePort(entry.substr(colon + 1), out.port))
    return "the port must be a number from 1 to 65535";
  if (host.empty()) return "no host";
  // A host of digits and dots alone must be a full IPv4 address: "10.1" is refused.
  const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos;
  if (numeric ? !isDottedIPv4(host) : !isDnsName(host)) return "not a host name or IPv4 address";
  // Lower case here makes the comparisons in parseMirrorList ignore letter case.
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
    const size_t start = text.find_first_not_of(", \t", at);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(", \t", start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    at = end;
    MirrorAddress mirror;
    std::string why = readEntry(entry, mirror);
    // The port plays no part: the reserved host is refused on every port. An empty reservedHost
    // turns the check off.
    if (why.empty() && !reservedHost.empty() && mirror.host == asciiLower(reservedHost))
      why = "the game shield's local address is not a mirror";
    if (why.empty())
      for (const MirrorAddress& seen : list.mirrors)
        if (seen == mirror) why = "listed twice";
    // The cap counts accepted mirrors only. Later entries are still read, and each gets its own
    // line in refused.
    if (why.empty() && list.mirrors.size() >= kMaxMirrors) why = formatString("more than %u mirrors", unsigned(kMaxMirrors));
    if (why.empty())
      list.mirrors.push_back(mirror);
    else
      list.refused.push_back("'" + shown(entry) + "': " + why);
  }
  return list;
}

std::string mirrorName(const MirrorAddress& mirror) { return mirror.host + ":" + std::to_string(mirror.port); }
