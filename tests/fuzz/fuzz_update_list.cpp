// libFuzzer target for the updater: its field splitting, line splitting and command-line
// reading on any text, then whole runs over any bytes as the move list and as the command
// line, against a simulated system (no process, no disk, no time), so that the run's own
// decisions are what is exercised.
#include <map>
#include <set>

#include "uFuzzSupport.h"
#include "updater/uUpdater.h"
#include "upgrade/uUpgrade.h"

namespace {

// Files exist by a fixed rule of their name until the run moves or deletes them.
class TSimulatedSystem : public TUpdaterSystem {
 public:
  explicit TSimulatedSystem(std::string List) : fList(std::move(List)) {}
  void WriteLine(const std::string&) override {}
  void Sleep(int) override {}
  std::vector<UpdaterOs::TProcessInfo> ListProcesses() override { return {{1, "/opt/zentrik/zentrik"}}; }
  std::string ProcessTitle(int) override { return "Zentrik"; }
  void RequestEnd(int) override { fEnded = true; }
  bool ProcessRunning(int) override { return !fEnded; }
  bool PathExists(const std::string& Path) override {
    auto s = fState.find(Path);
    if (s != fState.end()) return s->second;
    return Path == ListPath || std::hash<std::string>{}(Path) % 3 != 0;
  }
  bool DeleteFile(const std::string& Path) override { return Set(Path, false); }
  bool RemoveDir(const std::string& Path) override { return Set(Path, false); }
  bool MoveNoReplace(const std::string& From, const std::string& To) override {
    if (!PathExists(From) || PathExists(To) || From == To) return false;
    Set(From, false);
    return Set(To, true);
  }
  bool ReadFile(const std::string& Path, std::string& Bytes) override {
    if (Path != ListPath) return false;
    Bytes = fList;
    return true;
  }
  void CarryExecuteBits(const std::string&, const std::string&) override {}

  static inline const std::string ListPath = "/opt/zentrik/tmpu/update.list";

 private:
  bool Set(const std::string& Path, bool Exists) {
    bool was = PathExists(Path);
    fState[Path] = Exists;
    return was != Exists;
  }
  std::string fList;
  std::map<std::string, bool> fState;
  bool fEnded = false;
};

// A separator like "aa" that can overlap itself splits "aaa" differently once one is appended.
bool OverlapsItself(const std::string& Separator) {
  for (size_t k = 1; k < Separator.size(); ++k)
    if (Separator.compare(0, k, Separator, Separator.size() - k, k) == 0) return true;
  return false;
}

void CheckSplitField(const std::string& Text, const std::string& Separator) {
  // The client's copy of the rule answers the same as the updater's.
  for (int i = -1; i < 4; ++i) FUZZ_ASSERT(SplitField(Text, i, Separator) == TUpgrade::SplitField(Text, i, Separator));
  if (OverlapsItself(Separator)) return;
  // The fields put back together with the separator give the text again; beyond the last
  // field there is nothing.
  size_t count = 1;
  for (size_t p = Text.find(Separator); p != std::string::npos; p = Text.find(Separator, p + Separator.size())) ++count;
  std::string joined;
  for (size_t i = 0; i < count; ++i) {
    const std::string field = SplitField(Text, static_cast<int>(i), Separator);
    FUZZ_ASSERT(field == TUpgrade::SplitField(Text, static_cast<int>(i), Separator));
    joined += (i ? Separator : "") + field;
  }
  FUZZ_ASSERT(joined == Text);
  FUZZ_ASSERT(SplitField(Text, static_cast<int>(count), Separator).empty());
  FUZZ_ASSERT(SplitField(Text, -1, Separator).empty());
}

// update.exe's own reading of its whole command line.
void CheckCommandLine(const std::string& Text) {
  const std::vector<std::string> params = ParamsFromCommandLine(Text);
  for (const auto& p : params) FUZZ_ASSERT(p.find('"') == std::string::npos);
  FUZZ_ASSERT(params.size() <= Text.size());
  // Arguments the client could write (no quotation mark; an empty one is never written) come
  // back as they were, each in quotation marks after the program's path, whatever blanks,
  // control characters or backslashes they hold.
  std::vector<std::string> written;
  std::string line = "\"C:\\App\\update.exe\"";
  for (const std::string& field : SplitTextLines(Text)) {
    if (field.empty() || field.find('"') != std::string::npos) continue;
    written.push_back(field);
    line += " \"" + field + "\"";
  }
  FUZZ_ASSERT(ParamsFromCommandLine(line) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text = FuzzSupport::AsText(Data, Size);

  // The first byte picks the separator, a short run of the text's own bytes, or ";".
  if (!text.empty()) {
    const size_t n = static_cast<unsigned char>(text[0]) % 4;
    const std::string rest = text.substr(1);
    CheckSplitField(rest, n == 0 || rest.size() < n ? std::string(";") : rest.substr(0, n));
  }
  CheckSplitField(text, ";");

  size_t breaks = 0;
  for (const std::string& line : SplitTextLines(text)) {
    FUZZ_ASSERT(line.find_first_of("\r\n") == std::string::npos);
    ++breaks;
  }
  FUZZ_ASSERT(breaks <= text.size());

  CheckCommandLine(text);

  TSimulatedSystem system(text);
  TUpdater updater(system);
  const int code = updater.Run({TSimulatedSystem::ListPath + ";/opt/zentrik/", ""});
  FUZZ_ASSERT(code == 0 || code == 1);

  // The text as the command line, with a fixed move list.
  TSimulatedSystem fixed("/opt/zentrik/zentrik;/opt/zentrik/tmpu/zentrik\r\n");
  TUpdater fromLine(fixed);
  const int lineCode = fromLine.Run(ParamsFromCommandLine(text));
  FUZZ_ASSERT(lineCode == 0 || lineCode == 1);
  return 0;
}
