// The order handlers' control files: one outcome file at a time, never written through a
// link, and a file that cannot be written or removed is told in the application log.
#include "app/uEventHandlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/uPlatform.h"
#include "uTestSupport.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using TestSupport::ListNames;
using TestSupport::ReadText;
using TestSupport::TTempDir;

bool MakeLink(const std::string& Target, const std::string& Link) {
  std::error_code ec;
  fs::create_symlink(fs::u8path(Target), fs::u8path(Link), ec);
  return !ec;
}

TEST(OrderHandlers, ControlFiles) {
  struct TCase {
    const char* What;
    THybSendThreadState State;
    uint8_t ControlFile;
    std::function<bool(const TTempDir&)> Prepare;  // false: the system cannot set it up
    std::vector<std::string> Left;                 // names in the folder afterwards
    std::string Told;                              // the start of the log record, up to the reason
  };
  const std::string Written = "[160] Nepodařilo se zapsat kontrolní soubor ";
  const std::string Removed = "[163] Nepodařilo se odstranit soubor ";
  const TCase cases[] = {
      {"success", dtsFinished, 1, [](const TTempDir&) { return true; }, {"o.cfg.ok"}, ""},
      {"success after a failure", dtsFinished, 1, [](const TTempDir& D) { return !D.Write("o.cfg.ko", "").empty(); },
       {"o.cfg.ok"}, ""},
      {"failure after a success", dtsFailed, 1, [](const TTempDir& D) { return !D.Write("o.cfg.ok", "x").empty(); },
       {"o.cfg.ko"}, ""},
      {"without control files", dtsFailed, 0, [](const TTempDir& D) { return !D.Write("o.cfg.ok", "x").empty(); },
       {"o.cfg.ok"}, ""},
      {"a link at the name", dtsFinished, 1,
       [](const TTempDir& D) { return MakeLink(D.Write("victim", "keep"), D / "o.cfg.ok"); }, {"o.cfg.ok", "victim"},
       ""},
      {"a folder at the name", dtsFinished, 1, [](const TTempDir& D) { return Platform::ForceDirectories(D / "o.cfg.ok"); },
       {"o.cfg.ok"}, Written + "{dir}o.cfg.ok. Chyba: "},
      {"a folder at the other name", dtsFailed, 1,
       [](const TTempDir& D) { return Platform::ForceDirectories(D / "o.cfg.ok"); }, {"o.cfg.ko", "o.cfg.ok"},
       Removed + "{dir}o.cfg.ok s opačným výsledkem. Chyba: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir, logs;
    if (!c.Prepare(dir)) continue;  // Windows makes links only with a privilege
    const std::string prefix = Platform::IncludeTrailingPathDelimiter(dir.Path());
    TSettings settings;
    settings.LogItem = prefix;
    settings.ControleFile = c.ControlFile;
    THybridApiThread worker(dir / "o.cfg", settings, true);
    TLogWriterConfig config;
    config.Directory = logs.Path();
    config.FileNamePattern = "app.{tag}.log";
    TLogWriter log(config);

    OrderStateChange(log, &worker, c.State);

    EXPECT_EQ(ListNames(dir.Path()), c.Left);
    const std::string appLog = ReadText(log.FileNameFor("APL"));
    if (c.Told.empty()) {
      EXPECT_THAT(appLog, Not(HasSubstr("[16")));
    } else {
      const std::string told = c.Told.substr(0, c.Told.find("{dir}")) + prefix + c.Told.substr(c.Told.find("{dir}") + 5);
      EXPECT_THAT(appLog, HasSubstr("[ERROR  ] " + told));
      EXPECT_THAT(appLog, Not(HasSubstr(told + " [APL]"))) << "the system's reason follows";
    }
    if (fs::exists(fs::u8path(dir / "victim"))) {
      EXPECT_EQ(ReadText(dir / "victim"), "keep");
    }
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(fs::u8path(dir / "o.cfg.ok"))));
  }
}

}  // namespace
