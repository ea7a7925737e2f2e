// Starting this launcher again after it replaced its own executable. Main thread (the
// window's thread in window mode), like the instance guard it releases.
#pragma once
#include <windows.h>

#include <string>

// Starts exePath with this process's command line, in baseDir, with KVLAUNCHER_RELAUNCH
// set to digest for the child alone. Releases the instance guard first so that the child
// can take it; after a failure the guard stays released and the caller takes it back.
// inheritConsole: a console output redirected to a file or a pipe continues into it.
// process: when given, receives the child's handle (the caller closes it); null on failure.
bool relaunchSelf(const std::string& digest, bool inheritConsole, HANDLE* process = nullptr);

// The console mode's hand-over: relaunchSelf with the console's output, then waits for the
// new launcher to end (no time limit) and hands back its exit code (1 when unreadable).
// False when it could not be started.
bool relaunchSelfAndWait(const std::string& digest, unsigned long* exitCode);
