// Splitting the process's command line into the program name and its arguments, by the
// rules the system's own splitter follows, so the console runs need no shell library.
// Pure: any thread, built natively too.
#pragma once
#include <string>
#include <vector>

// The program name first, always present (empty when the line starts with a blank): up to
// the first blank, or between the quotes when it starts with one, taken as it stands.
// Then each argument: blanks (space, tab) outside quotes separate; a quote turns quoting
// on or off; inside quotes two quotes give one quote and end the quoting; 2n backslashes
// before a quote give n backslashes, 2n+1 give n and a literal quote; other backslashes
// are literal. A line that ends inside quotes ends its last argument there.
std::vector<std::wstring> splitCommandLine(const std::wstring& line);
