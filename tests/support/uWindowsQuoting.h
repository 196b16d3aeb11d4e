// Writes an argument vector as one Windows command line, the way PowerShell, .NET and
// Python's subprocess do: the C runtime's reading of a command line, backwards.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

// One argument: as it is when it holds no blank or tab and is not empty (Always: quoted
// anyway); otherwise in quotation marks. An inner quotation mark becomes \", and the
// backslashes in front of a quotation mark (the closing one included) are doubled.
inline std::string QuoteWindowsArgument(const std::string& Arg, bool Always = false) {
  const bool quote = Always || Arg.empty() || Arg.find_first_of(" \t") != std::string::npos;
  std::string out = quote ? "\"" : "";
  size_t slashes = 0;
  for (char c : Arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(quote ? slashes * 2 : slashes, '\\');
  return quote ? out + "\"" : out;
}

inline std::string JoinWindowsArguments(const std::vector<std::string>& Args, bool Always = false) {
  std::string line;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (i) line += ' ';
    line += QuoteWindowsArgument(Args[i], Always);
  }
  return line;
}

}  // namespace TestSupport
