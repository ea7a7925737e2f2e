// The command-line splitter on any text: it invents nothing, and any list of arguments
// quoted the way a caller must quote them comes back exactly.
#include <vector>

#include "fuzz_check.h"
#include "formats/command_line_split.h"

namespace {

// Quotes one argument so that the splitter gives it back: wrapped in quotes when it is
// empty or holds a blank or a quote, backslashes doubled before a quote and at the end.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each byte one unit, so blanks, quotes and backslashes come often; a few wide units too.
  std::wstring line;
  for (size_t i = 0; i < size; ++i) line += data[i] == 0xFF ? L'\u4e2d' : static_cast<wchar_t>(data[i]);

  const std::vector<std::wstring> split = splitCommandLine(line);
  FUZZ_CHECK(!split.empty());
  size_t units = 0;
  for (const std::wstring& arg : split) units += arg.size();
  FUZZ_CHECK(units <= line.size());

  // The same units read as NUL-separated arguments, quoted after a program name.
  std::vector<std::wstring> args{L"C:\\Games\\KVLauncher.exe"};
  std::wstring joined = L"\"" + args[0] + L"\"";
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(L'\0', start);
    if (end == std::wstring::npos) end = line.size();
    args.push_back(line.substr(start, end - start));
    joined += L" " + quoted(args.back());
    start = end + 1;
  }
  FUZZ_CHECK(splitCommandLine(joined) == args);
  return 0;
}
