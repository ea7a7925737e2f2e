// What each status report of the run says: the console mode's line (English, logged too)
// and the window's text key (looked up in the window's text table). One row per status, so
// the console and the window never drift apart. Any thread.
#pragma once
#include "update/report/update_sink.h"

// Which of a report's a, b and text a line takes.
enum class StatusFill {
  None,
  Text,      // the text (the window: the file name after the key)
  Count,     // b
  Position,  // a of b (the console: then the text)
  Kib,       // a, in KiB, as a size
};

struct StatusWords {
  const char* console = nullptr;  // printf format; null: the console prints nothing
  StatusFill consoleFill = StatusFill::None;
  const char* consoleWithoutCount = nullptr;  // the line when b is 0 or below, where it differs
  bool consoleThinned = false;  // only the first, every 500th and the last of a count
  const wchar_t* window = nullptr;  // the window's text key; null: no status line
  StatusFill windowFill = StatusFill::None;
};

// Empty words for a number that is no status.
StatusWords statusWords(UpdateStatus status);
