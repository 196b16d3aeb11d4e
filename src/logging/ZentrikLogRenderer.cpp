/*
 * Renders a log record as one line: the date and time to the millisecond, the level name padded to
 * eight characters in brackets, the message right after it, then the tag in brackets.
 */
#include "logging/ZentrikLogRenderer.h"

#include <string>

namespace {

// Left-fills the decimal digits with zeros, e.g. Pad(7, 3) gives "007"; a longer number is kept
// whole.
std::string Pad(int Value, int Digits) {
  std::string s = std::to_string(Value);
  while (static_cast<int>(s.size()) < Digits) s.insert(s.begin(), '0');
  return s;
}

// The locale's time separator; on this platform the time is always written with ":".
constexpr const char* TimeSeparator = ":";

}  // namespace

std::string LogLevelName(TLogLevel Level) {
  switch (Level) {
    case TLogLevel::llDebug: return "DEBUG";
    case TLogLevel::llInfo: return "INFO";
    case TLogLevel::llWarning: return "WARN";
    case TLogLevel::llError: return "ERROR";
    default: return "UNKNOWN";
  }
}

std::string TZentrikLogRenderer::RenderLogItem(const TLogRecord& Item) {
  const auto& t = Item.Time;
  std::string line = Pad(t.Year, 4) + "-" + Pad(t.Month, 2) + "-" + Pad(t.Day, 2) + " " + Pad(t.Hour, 2) +
                     TimeSeparator + Pad(t.Minute, 2) + TimeSeparator + Pad(t.Second, 2) + "." + Pad(t.Millisecond, 3);
  std::string level = LogLevelName(Item.Level);
  // Keeps the closing bracket in one column: "WARN" gains four spaces, "UNKNOWN" one.
  if (level.size() < 8) level.append(8 - level.size(), ' ');
  line += " [" + level + "]";
  // No space is put before the message.
  line += Item.Message;
  line += " [" + Item.Tag + "]";
  return line;
}
