// Which systems run the 64-bit client, how they are named, and the PE header's machine.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/client_check.h"

// The decision rests on version, build and machine together. Windows 7 needs build 7601, ARM64
// needs build 22000, and a 32-bit machine is refused whatever its version.
TEST(ClientCheck, SystemsThatRunTheSixtyFourBitClient) {
  struct Case {
    // The values are major, minor, build, service pack and machine. Windows 10 and 11 share major
    // 10, so the build tells their names apart.
    SystemInfo system;
    bool runs;
    const char* description;
  };
  const Case cases[] = {
      {{6, 1, 7601, 1, kMachineI386}, false, "Windows 7 SP1 (build 7601, 32-bit)"},
      {{6, 1, 7601, 1, kMachineAmd64}, true, "Windows 7 SP1 (build 7601, 64-bit)"},
      {{6, 1, 7600, 0, kMachineAmd64}, false, "Windows 7 (build 7600, 64-bit)"},
      {{6, 1, 7601, 0, kMachineAmd64}, true, "Windows 7 (build 7601, 64-bit)"},  // the build says SP1
      {{6, 0, 6002, 2, kMachineAmd64}, false, "Windows 6.0 (build 6002, 64-bit)"},
      {{6, 2, 9200, 0, kMachineAmd64}, true, "Windows 8 (build 9200, 64-bit)"},
      {{6, 3, 9600, 0, kMachineAmd64}, true, "Windows 8.1 (build 9600, 64-bit)"},
      {{10, 0, 19045, 0, kMachineAmd64}, true, "Windows 10 (build 19045, 64-bit)"},
      {{10, 0, 19045, 0, kMachineI386}, false, "Windows 10 (build 19045, 32-bit)"},
      {{10, 0, 19045, 0, kMachineArm64}, false, "Windows 10 (build 19045, ARM64)"},
      {{10, 0, 22000, 0, kMachineArm64}, true, "Windows 11 (build 22000, ARM64)"},
      {{5, 1, 2600, 3, kMachineAmd64}, false, "Windows 5.1 (build 2600, 64-bit)"},
      {{0, 0, 0, 0, kMachineI386}, false, "Windows 0.0 (build 0, 32-bit)"},  // the version call failed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canRun64BitClient(c.system), c.runs) << c.description;
    EXPECT_EQ(describeSystem(c.system), c.description);
  }
}

namespace {

// A DOS header whose PE offset field says `offset`, `size` bytes long, with "PE\0\0" and
// the AMD64 machine at the offset when they fit.
std::string header(uint32_t offset, size_t size) {
  std::string head(size, '\0');
  head[0] = 'M';
  head[1] = 'Z';
  // The offset field fills bytes 60 to 63, so a shorter header has no room for it.
  if (size >= 64) std::memcpy(&head[60], &offset, 4);
  // The sum is made in 64 bits. In 32 bits 0xFFFFFFFF + 6 would wrap to 5, seem to fit, and the
  // copy would write far outside the string.
  if (static_cast<uint64_t>(offset) + 6 <= size) {
    // The length is given because the text holds zero bytes. The machine is stored low byte first:
    // 64 86 is 0x8664.
    std::memcpy(&head[offset], "PE\0\0\x64\x86", 6);
  }
  return head;
}

}  // namespace

TEST(ClientCheck, PeHeaderOffsetIsUnsignedAndBounded) {
  struct Case {
    const char* what;
    std::string head;
    uint16_t machine;
  };
  // Signature and machine take six bytes, so 1018 is the last offset that fits in 1024 and 194 the
  // last in 200. An offset of 0x80000000 would turn negative if read as signed and could slip past
  // an upper bound.
  const Case cases[] = {
      {"an ordinary header", header(0x80, 1024), kMachineAmd64},
      {"the last valid offset", header(1018, 1024), kMachineAmd64},
      {"one past it", header(1019, 1024), 0},
      {"the last valid offset of a short file", header(194, 200), kMachineAmd64},
      {"one past it in a short file", header(195, 200), 0},
      {"offset 0x80000000", header(0x80000000u, 1024), 0},
      {"offset 0xFFFFFFFF", header(0xFFFFFFFFu, 1024), 0},
      {"64 bytes", header(0x10, 64), kMachineAmd64},
      {"the same under 64 bytes", header(0x10, 64).substr(0, 63), 0},
      {"a text file", std::string(1024, 'x'), 0},
      {"no DOS signature", std::string("ZM") + header(0x80, 1024).substr(2), 0},
      {"no PE signature", header(0x80, 1024).replace(0x80, 2, "NE"), 0},
      {"a 32-bit image", header(0x80, 1024).replace(0x84, 2, "\x4c\x01", 2), kMachineI386},
  };
  for (const Case& c : cases) EXPECT_EQ(peMachineOf(c.head), c.machine) << c.what;
  // Bytes past the first 1024 do not count.
  std::string longer = header(0x80, 2048);
  // The offset now points just behind the part that counts. The header at 0x80 is still there, but
  // nothing refers to it.
  std::memcpy(&longer[60], "\x00\x04\x00\x00", 4);  // 1024
  std::memcpy(&longer[1024], "PE\0\0\x64\x86", 6);
  EXPECT_EQ(peMachineOf(longer), 0);
}
