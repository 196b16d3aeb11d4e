// The sandbox's control shorthands and inventory reading, the same on every platform over
// Control() and Inventory().
#include <cctype>

#include "uSandboxProcess.h"

namespace TestSupport {

namespace {

std::string QueryEscape(const std::string& Text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Reads the log file that the sandbox's standard output and standard error are written to.
std::string TSandbox::Output() const { return ReadText(fLogFile); }

bool TSandbox::FailNext(const std::string& Target, int Status, int Count) {
  // Target is passed unescaped, so it must already be a valid query value.
  return Control("fail=" + Target + "&status=" + std::to_string(Status) + "&count=" + std::to_string(Count));
}
bool TSandbox::DropNext(const std::string& Target, int Count) {
  return Control("drop=" + Target + "&count=" + std::to_string(Count));
}
bool TSandbox::StallNext(const std::string& Target, int Ms, int Count) {
  return Control("stall=" + Target + "&ms=" + std::to_string(Ms) + "&count=" + std::to_string(Count));
}
bool TSandbox::MalformedNext(const std::string& Target, int Count) {
  return Control("malformed=" + Target + "&count=" + std::to_string(Count));
}
bool TSandbox::WrongHashLength(int Length, int Count) {
  return Control("hash=" + std::to_string(Length) + "&count=" + std::to_string(Count));
}
bool TSandbox::NoPopisNext(const std::string& Target, int Count) {
  return Control("nopopis=" + Target + "&count=" + std::to_string(Count));
}
// Only the version text is percent-encoded among these shorthands.
bool TSandbox::SetVersion(const std::string& Version) { return Control("version=" + QueryEscape(Version)); }
bool TSandbox::Reset() { return Control("reset"); }

std::vector<std::string> TSandbox::InventoryLines(const std::string& Kind) const {
  std::vector<std::string> out;
  for (const auto& l : Lines(Inventory()))
    if (l.rfind(Kind + " ", 0) == 0) out.push_back(l);
  return out;
}

}  // namespace TestSupport
