// The fixtures that read the same on every platform, over the platform files' primitives.
#include <chrono>
#include <cstdlib>

#include "uTestSupport.h"

namespace TestSupport {

namespace {
#ifdef _WIN32
const std::string Sep = "\\";
const std::string ClientName = "zentrik.exe";
#else
const std::string Sep = "/";
const std::string ClientName = "zentrik";
#endif
}  // namespace

TClientRun RunClient(const std::string& WorkDir, const std::vector<std::string>& Args, int TimeoutMs,
                     const TProcessWatch& Watch) {
  // Removing logs first keeps AppLog to this run's records only.
  RemoveAll(WorkDir + Sep + "logs");
  TClientRun r;
  // Input is empty, so standard input closes at once unless there is a Watch.
  r.Process = RunProcess(BinDir() + Sep + ClientName, Args, WorkDir, "", TimeoutMs, {}, Watch);
  r.Console = Lines(r.Process.Out);
  r.AppLog = ApplicationLogs(WorkDir + Sep + "logs");
  return r;
}

std::string ApplicationLogs(const std::string& Dir) {
  std::string all;
  // The name must be longer than 8, so a file named only ".APL.log" is skipped. Files are joined
  // in ListNames' sorted order.
  for (const auto& name : ListNames(Dir))
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".APL.log") == 0) all += ReadText(Dir + Sep + name);
  return all;
}

std::string BinDir() {
  const char* b = getenv("ZENTRIK_BIN_DIR");
  // An empty variable falls back to the built-in folder, as an unset one does.
  return b && *b ? b : ZENTRIK_TEST_BIN_DIR;
}

std::string SourceDir() {
  const char* s = getenv("ZENTRIK_SOURCE_DIR");
  return s && *s ? s : ZENTRIK_TEST_SOURCE_DIR;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A text ending in '\n' yields no final empty line, and an empty text yields no lines. For
  // example, "a\r\nb" gives "a" and "b".
  while (start < Text.size()) {
    size_t nl = Text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(Text.substr(start));
      break;
    }
    // CR LF (Windows' logs and console) reads as LF does.
    size_t end = nl > start && Text[nl - 1] == '\r' ? nl - 1 : nl;
    lines.push_back(Text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace TestSupport
