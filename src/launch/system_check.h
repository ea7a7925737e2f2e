// What the system is and whether it can run the 64-bit game client. Any thread.
#pragma once
#include <cstdint>
#include <string>

bool checkSystem(std::wstring* description);
uint16_t peMachine(const std::wstring& path);  // 0 when the file is not an executable
