// What the system is and whether it can run the 64-bit game client. Any thread.
#pragma once
#include <cstdint>
#include <string>

#include "formats/client_check.h"

// The version as the system itself reports it (not shimmed) and the native machine.
SystemInfo readSystemInfo();
bool checkSystem(std::wstring* description);
uint16_t peMachine(const std::wstring& path);  // 0 when the file is not an executable
