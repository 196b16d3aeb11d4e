// The parts of the operating-system layer that read the same on every platform: the path text
// rules, over each platform's separators (uPlatform.h), reading a whole file, and the
// replaceable clock.
#include <memory>
#include <string_view>

#include "platform/uPlatform.h"

namespace Platform {

std::string ExtractFileName(const std::string& Path) {
  auto p = Path.find_last_of(NamePrefixEnds);
  return p == std::string::npos ? Path : Path.substr(p + 1);
}

std::string ExtractFilePath(const std::string& Path) {
  auto p = Path.find_last_of(NamePrefixEnds);
  return p == std::string::npos ? std::string() : Path.substr(0, p + 1);
}

std::string ExtractFileExt(const std::string& Path) {
  std::string name = ExtractFileName(Path);
  auto p = name.find_last_of('.');
  return p == std::string::npos ? std::string() : name.substr(p);
}

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
  if (!Path.empty() && std::string_view(PathDelims).find(Path.back()) != std::string_view::npos) return Path;
  return Path + PathDelim;
}

std::string CommandLineArguments(const std::string& Line) {
  size_t i = 0;
  while (i < Line.size() && static_cast<unsigned char>(Line[i]) <= ' ') ++i;
  bool quoted = false;
  for (; i < Line.size(); ++i) {
    char c = Line[i];
    if (c == '"') quoted = !quoted;
    else if (!quoted && (c == ' ' || c == '\t')) break;
  }
  while (i < Line.size() && static_cast<unsigned char>(Line[i]) <= ' ') ++i;
  return Line.substr(i);
}

// Through TInputFile: a regular file only, and a stop request ends the reading.
bool ReadFile(const std::string& Path, std::string& Bytes, std::string* Err, std::stop_token Stop) {
  Bytes.clear();
  TInputFile in(std::move(Stop));
  if (!in.Open(Path, Err)) return false;
  char buf[1 << 16];
  while (true) {
    int64_t n = in.Read(buf, sizeof buf, Err);
    if (n < 0) return false;
    if (n == 0) return true;
    Bytes.append(buf, static_cast<size_t>(n));
  }
}

namespace {
std::shared_ptr<TClock>& ClockSlot() {
  static std::shared_ptr<TClock> c = std::make_shared<TClock>();
  return c;
}
}  // namespace

TClock& Clock() { return *ClockSlot(); }

void SetClock(std::shared_ptr<TClock> C) { ClockSlot() = C ? std::move(C) : std::make_shared<TClock>(); }

}  // namespace Platform
