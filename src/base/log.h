// The launcher's log, Log\KVLauncher.log in the game folder, and the console output of
// the console mode and the self-tests. Any thread may log; lines are written whole.
#pragma once
#include <windows.h>

#include <string>

void openLog();
void logLine(const std::string& message);
void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Finds the console: standard output (a console, a file or a pipe) or the parent's console.
void attachConsole();
// The log line, then the message on the console (UTF-16) or the redirection (UTF-8 bytes).
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard output when it is a file or a pipe, set by attachConsole; else null.
HANDLE consoleRedirect();
