// The parsers' log lines under fuzzing: formatted (so the format is exercised) and dropped.
#include <cstdarg>
#include <cstdio>

void logPrintf(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
}
