// The launcher's log, Log\KVLauncher.log in the game folder, and the console output of
// the console mode and the self-tests. Any thread may log; lines are written whole.
//
// The tags that begin a feature's lines, so a reader can pick one out of the log:
//   "p906: "         the game resources: HD packs, the standard resources they replace,
//                    the resources dialog, packed content shared instead of downloaded
//   "p955: "         the DX11 mode option and its box
//   "p955 (ini): "   the game's graphics INI: the shipped file merged with the local one
//   "p1038l: "       the English interface: a text with no English form, the English
//                    artwork of the game resources dialog
//   "p1084: "        the Cantonese and English voice packs, and the holes punched into the
//                    packs for the space their files leave
//   "shield (p791): " the game shield, and the Host setting it stands in for
//   "webnews: "      the web news fetch, its list and its cache
//   "lnk fix: ", "desktop lnk: "  the shortcut repair, the desktop shortcut
// Console errors begin with "ERROR: ".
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
