// The native sanitizer build of the parsers has no log file: their log lines go to stderr.
#include <cstdarg>
#include <cstdio>

void logPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}
