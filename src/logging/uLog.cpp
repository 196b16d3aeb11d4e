#include "logging/uLog.h"

#include <map>
#include <mutex>

#include "base/uStrings.h"

namespace {

std::string Pad(int Value, int Digits) {
  std::string s = std::to_string(Value);
  while (static_cast<int>(s.size()) < Digits) s.insert(s.begin(), '0');
  return s;
}

const char* DefaultLevelName(TLogLevel Level) {
  switch (Level) {
    case TLogLevel::llDebug: return "DEBUG";
    case TLogLevel::llInfo: return "INFO";
    case TLogLevel::llWarning: return "WARNING";
    case TLogLevel::llError: return "ERROR";
    case TLogLevel::llFatal: return "FATAL";
  }
  return "";
}

std::string PadRight(std::string Text, size_t Width) {
  if (Text.size() < Width) Text.append(Width - Text.size(), ' ');
  return Text;
}

std::string PadLeft(std::string Text, size_t Width) {
  if (Text.size() < Width) Text.insert(0, Width - Text.size(), ' ');
  return Text;
}

void AppendHex(std::string& Out, const char* Prefix, uint32_t Value, int Digits) {
  static const char* const digits = "0123456789ABCDEF";
  Out += Prefix;
  for (int shift = 4 * (Digits - 1); shift >= 0; shift -= 4) Out += digits[(Value >> shift) & 0xF];
}

// Length of the well-formed UTF-8 sequence at Text[At] (a lead byte of 0x80 or above) and
// its code point; 0 when it is not one (stray, overlong, surrogate, beyond U+10FFFF, cut).
size_t Utf8Sequence(std::string_view Text, size_t At, uint32_t& CodePoint) {
  const auto lead = static_cast<unsigned char>(Text[At]);
  size_t len;
  uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, min = 0x80, CodePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, min = 0x800, CodePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, min = 0x10000, CodePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (At + len > Text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto next = static_cast<unsigned char>(Text[At + k]);
    if ((next & 0xC0) != 0x80) return 0;
    CodePoint = (CodePoint << 6) | (next & 0x3F);
  }
  if (CodePoint < min || CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string EscapeLogText(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size();) {
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        AppendHex(out, "\\x", c, 2);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = Utf8Sequence(Text, i, cp);
    if (len == 0) {
      AppendHex(out, "\\x", c, 2);
      ++i;
    } else {
      // C1 controls (NEL among them) and U+2028/U+2029 end a line for some readers.
      if (cp <= 0x9F || cp == 0x2028 || cp == 0x2029)
        AppendHex(out, "\\u", cp, 4);
      else
        out.append(Text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string DefaultLogRender(const TLogRecord& Item) {
  const auto& t = Item.Time;
  std::string line = Pad(t.Year, 4) + "-" + Pad(t.Month, 2) + "-" + Pad(t.Day, 2) + " " + Pad(t.Hour, 2) + ":" +
                     Pad(t.Minute, 2) + ":" + Pad(t.Second, 2) + ":" + Pad(t.Millisecond, 3) + " ";
  line += "[TID " + PadLeft(std::to_string(Item.ThreadId), 8) + "]";
  line += "[" + PadRight(DefaultLevelName(Item.Level), 7) + "]";
  line += " " + Item.Message + " [" + Item.Tag + "]";
  return line;
}

// One open file per tag; everything under one lock, so records of this writer reach their
// files in the order they were made, whichever thread made them.
struct TLogWriter::TImpl {
  std::mutex Lock;
  std::map<std::string, Platform::TAppendFile> Files;
  bool FailureTold = false;
};

TLogWriter::TLogWriter(TLogWriterConfig Config) : fConfig(std::move(Config)), fImpl(std::make_unique<TImpl>()) {
  if (fConfig.MaxFiles < 1) fConfig.MaxFiles = 1;
}

TLogWriter::~TLogWriter() = default;

std::string TLogWriter::FileNameFor(const std::string& Tag) const { return FileNameFor(Tag, 0); }

std::string TLogWriter::FileNameFor(const std::string& Tag, int Number) const {
  std::string name = fConfig.FileNamePattern;
  name = ReplaceAll(name, "{pid}", Pad(Platform::ProcessId(), 8));
  name = ReplaceAll(name, "{number}", Pad(Number, 2));
  name = ReplaceAll(name, "{tag}", Tag);
  if (fConfig.Directory.empty()) return name;
  return Platform::IncludeTrailingPathDelimiter(fConfig.Directory) + name;
}

void TLogWriter::Log(TLogLevel Level, const std::string& Message, const std::string& Tag) {
  if (static_cast<int>(Level) < static_cast<int>(fConfig.MinLevel)) return;
  TLogRecord item;
  item.Level = Level;
  // Escaped here, where every record passes, so that each record stays one line whoever
  // made its text. The file still takes the tag as given.
  item.Message = EscapeLogText(Message);
  item.Tag = EscapeLogText(Tag);
  item.Time = Platform::Now();
  item.ThreadId = Platform::ThreadId();
  std::string line = fConfig.Renderer ? fConfig.Renderer(item) : DefaultLogRender(item);
  line += LogLineEnd;

  std::string failedPath, reason;
  {
    std::lock_guard<std::mutex> guard(fImpl->Lock);
    Platform::TAppendFile& file = fImpl->Files[Tag];
    // A directory or file that cannot be made loses this record; the next one tries again.
    if (!file.IsOpen() && !fConfig.Directory.empty() && !Platform::ForceDirectories(fConfig.Directory)) {
      reason = Platform::LastErrorText();
      failedPath = fConfig.Directory;
    } else if (!file.IsOpen() && !file.Open(FileNameFor(Tag))) {
      reason = Platform::LastErrorText();
      failedPath = FileNameFor(Tag);
    } else if (!file.Write(line)) {
      reason = Platform::LastErrorText();
      failedPath = FileNameFor(Tag);
    } else if (file.Size() > fConfig.MaxFileSize) {
      file.Close();
      Rotate(Tag);
    }
    if (failedPath.empty() || fImpl->FailureTold || !fConfig.OnWriteFailure) return;
    fImpl->FailureTold = true;
  }
  // Outside the lock: the receiver may write to another log.
  fConfig.OnWriteFailure(failedPath, reason);
}

// The full file becomes number 01 and the older ones move up one; the last one is dropped.
// With one file only, the full file is simply deleted. The next record starts a new 00.
void TLogWriter::Rotate(const std::string& Tag) {
  int n = fConfig.MaxFiles;
  Platform::DeleteFile(FileNameFor(Tag, n - 1));
  for (int i = n - 2; i >= 0; --i) Platform::MoveNoReplace(FileNameFor(Tag, i), FileNameFor(Tag, i + 1));
}
