// Whether a system can run the 64-bit game client, the name it is logged and shown by, and
// the machine an executable is built for. Pure rules over facts read elsewhere; any thread.
#pragma once
#include <cstdint>
#include <string>

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xAA64;

struct SystemInfo {
  uint32_t major = 0, minor = 0, build = 0, servicePack = 0;
  uint16_t machine = kMachineI386;  // the native machine, not the process's
};

bool canRun64BitClient(const SystemInfo& system);
// "Windows 7 SP1 (build 7601, 32-bit)" and the like; ASCII.
std::string describeSystem(const SystemInfo& system);

// How much of a file peMachineOf looks at.
constexpr size_t kPeHeadBytes = 1024;
// The machine field of a PE image from its first bytes; 0 when they are not one. The header
// offset is unsigned and must leave room for the signature and the field within the bytes.
uint16_t peMachineOf(const std::string& head);
