/*
 * Compares a system's version, service pack, build and machine with fixed limits, words the same
 * facts for display, and picks the machine field out of an executable's first bytes. The functions
 * share no state and need no order among themselves. peMachineOf puts its numbers together byte by
 * byte, so the host's alignment and byte order play no part.
 */
#include "formats/client_check.h"

#include "base/text.h"

bool canRun64BitClient(const SystemInfo& s) {
  if (s.major < 10 && s.major != 6) return false;
  if (s.major == 6 && s.minor == 0) return false;
  // For Windows 7 either sign of the service pack is enough: a nonzero servicePack, or a build of
  // 7601 and up.
  if (s.major == 6 && s.minor == 1 && s.servicePack == 0 && s.build < 7601) return false;
  return s.machine == kMachineAmd64 || (s.machine == kMachineArm64 && s.build >= 22000);
}

std::string describeSystem(const SystemInfo& s) {
  std::string name;
  if (s.major == 10)
    name = s.build < 22000 ? "Windows 10" : "Windows 11";
  else if (s.major == 6 && s.minor == 3)
    name = "Windows 8.1";
  else if (s.major == 6 && s.minor == 2)
    name = "Windows 8";
  else if (s.major == 6 && s.minor == 1)
    name = s.servicePack ? formatString("Windows 7 SP%u", static_cast<unsigned>(s.servicePack)) : "Windows 7";
  else
    name = formatString("Windows %lu.%lu", static_cast<unsigned long>(s.major), static_cast<unsigned long>(s.minor));
  const char* bits = s.machine == kMachineAmd64 ? "64-bit" : s.machine == kMachineArm64 ? "ARM64" : "32-bit";
  return name + formatString(" (build %lu, %s)", static_cast<unsigned long>(s.build), bits);
}

uint16_t peMachineOf(const std::string& head) {
  const size_t got = head.size() < kPeHeadBytes ? head.size() : kPeHeadBytes;
  if (got < 64) return 0;
  const auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(head[at])); };
  if (byte(0) != 'M' || byte(1) != 'Z') return 0;
  const uint32_t pe = byte(60) | (byte(61) << 8) | (byte(62) << 16) | (byte(63) << 24);
  // got is at least 64 here, so got - 6 cannot wrap. With 64 bytes pe may be 58 at most, which
  // puts the last byte read, pe + 5, at 63.
  if (pe > got - 6) return 0;
  if (byte(pe) != 'P' || byte(pe + 1) != 'E' || byte(pe + 2) != 0 || byte(pe + 3) != 0) return 0;
  return static_cast<uint16_t>(byte(pe + 4) | (byte(pe + 5) << 8));
}
