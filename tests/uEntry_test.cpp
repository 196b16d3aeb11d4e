#include "app/uEntry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "cmdline/uCommandLine.h"
#include "logging/uLog.h"
#include "base/uErrors.h"
#include "app/uHelpText.h"
#include "messages/uMessages.h"
#include "base/uStrings.h"
#include "uTestSupport.h"
#include "support/uWindowsQuoting.h"
#include "config/uVersion.h"

namespace {

using TestSupport::ReadText;

// One line for messages: each argument in brackets.
std::string Label(const std::vector<std::string>& Args) {
  std::string s;
  for (const auto& a : Args) s += "[" + a + "]";
  return s;
}

class TNoWaitClock : public Platform::TClock {
 public:
  void Sleep(int Milliseconds) override { Slept.push_back(Milliseconds); }
  std::vector<int> Slept;
};

// What reached the command runs, the console and the application log of one in-process run.
struct TRunResult {
  enum TRun { rNone, rUpgrade, rTransfers } Run = rNone;
  TSettings Settings;
  std::vector<std::string> Files;
  std::string Console;
  std::string Errors;  // standard error
  std::string Log;  // the one application log file; empty when none was written
  std::vector<int> Slept;
  int ExitCode = -1;
};

class Entry : public ::testing::Test {
 protected:
  void TearDown() override { Platform::SetClock(nullptr); }

  // "{dir}" in an argument stands for the test's folder. Unless given, -l and -t point into it.
  TRunResult Run(std::vector<std::string> Args, std::function<void()> During = nullptr) {
    bool hasL = false, hasT = false;
    for (auto& a : Args) {
      a = ReplaceAll(a, "{dir}", fDir.Path());
      hasL = hasL || StartsWith(a, "-l=");
      hasT = hasT || StartsWith(a, "-t=");
    }
    // In front: behind an option written "-f=" they would be read as its value.
    if (!hasT) Args.insert(Args.begin(), "-t=" + fDir / "tmp");
    if (!hasL) Args.insert(Args.begin(), "-l=" + fDir / "logs");

    return RunMain([&](const TCommandRuns& Runs) { return ZentrikMain(Args, Runs); }, During);
  }

  // A whole Windows command line: a quoted program path with blanks, -l and -t into the
  // test's folder, then Arguments.
  TRunResult RunLine(const std::string& Arguments) {
    const std::string line = "\"C:\\Program Files\\Zentrik\\zentrik.exe\" " +
                             TestSupport::JoinWindowsArguments({"-l=" + fDir / "logs", "-t=" + fDir / "tmp"}) + " " +
                             Arguments;
    return RunMain([&](const TCommandRuns& Runs) { return ZentrikMainLine(line, Runs); }, nullptr);
  }

  TRunResult RunMain(const std::function<int(const TCommandRuns&)>& Main, std::function<void()> During) {
    Platform::RemoveTree(fDir / "logs");  // each run reads its own log
    TRunResult r;
    TCommandRuns runs;
    runs.Upgrade = [&](const TSettings& S, TLogWriter&) {
      r.Run = TRunResult::rUpgrade;
      r.Settings = S;
      if (During) During();
    };
    runs.Transfers = [&](const TSettings& S, TLogWriter&, const std::vector<std::string>& Files) {
      r.Run = TRunResult::rTransfers;
      r.Settings = S;
      r.Files = Files;
      if (During) During();
    };
    auto clock = std::make_shared<TNoWaitClock>();
    Platform::SetClock(clock);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.ExitCode = Main(runs);
    r.Errors = testing::internal::GetCapturedStderr();
    r.Console = testing::internal::GetCapturedStdout();
    r.Slept = clock->Slept;
    if (Platform::DirectoryExists(fDir / "logs")) {
      auto names = TestSupport::ListNames(fDir / "logs");
      if (names.size() == 1) r.Log = ReadText(fDir / ("logs/" + names[0]));
      EXPECT_LE(names.size(), 1u);
    }
    return r;
  }

  TestSupport::TTempDir fDir;
};

TEST_F(Entry, CommandWordsAndFilesReachTheRuns) {
  struct TCase {
    std::vector<std::string> Args;
    TRunResult::TRun Run;
    int PType;
    std::vector<std::string> Files;
  };
  const TCase cases[] = {
      {{"orvel", "-f=a b.cfg"}, TRunResult::rTransfers, 1, {"a b.cfg"}},
      {{"orvel", "-f:(a.cfg,b.cfg)", "-f:(a.cfg)"}, TRunResult::rTransfers, 1, {"a.cfg", "b.cfg", "a.cfg"}},
      {{"orvel", "-f=a.cfg", "-f=b.cfg"}, TRunResult::rTransfers, 1, {"a.cfg"}},  // "=": the single value
      {{"kalvio", "orvel", "-u=jan", "-p=heslo", "-f=s.xml"}, TRunResult::rTransfers, 2, {"s.xml"}},
      {{"ORVEL", "-F=x.cfg"}, TRunResult::rTransfers, 1, {"x.cfg"}},
      {{"upgrade", "orvel", "-f=a.cfg"}, TRunResult::rUpgrade, 0, {}},
      {{"upgrade"}, TRunResult::rUpgrade, 0, {}},  // no -f needed
      {{"-orvel", "-f=a.cfg"}, TRunResult::rTransfers, 1, {"a.cfg"}},  // the word test reads the flag only
      {{"orvel=", "-f=a.cfg"}, TRunResult::rNone, 0, {}},               // a flag makes it no word
      {{"-f=a.cfg"}, TRunResult::rNone, 0, {}},                          // no command word
      // Each argument reaches its option as written.
      {{"orvel", "-f=-s.xml"}, TRunResult::rTransfers, 1, {"-s.xml"}},
      {{"orvel", "-f=", "a b.cfg"}, TRunResult::rTransfers, 1, {"a b.cfg"}},
      {{"orvel", "-f:(\"a b.cfg\",c.cfg)"}, TRunResult::rTransfers, 1, {"a b.cfg", "c.cfg"}},
      {{"orvel", "-f:(a b.cfg,", "c.cfg)"}, TRunResult::rTransfers, 1, {"a b.cfg", "c.cfg"}},
      {{"orvel", "-f=\"a b.cfg\""}, TRunResult::rTransfers, 1, {"a b.cfg"}},
      {{"orvel", "/f=a.cfg"}, TRunResult::rTransfers, 1, {"a.cfg"}},
  };
  for (const auto& c : cases) {
    auto r = Run(c.Args);
    std::string label = Label(c.Args);
    EXPECT_EQ(r.Run, c.Run) << label;
    if (r.Run != TRunResult::rNone) {
      EXPECT_EQ(r.Settings.pType, c.PType) << label;
    }
    EXPECT_EQ(r.Files, c.Files) << label;
    EXPECT_EQ(r.ExitCode, 0);
  }
}

TEST_F(Entry, SettingsFromOptions) {
  std::string thirtyFive;
  for (int i = 0; i < 35; ++i) thirtyFive += "č";
  struct TCase {
    std::vector<std::string> Args;
    std::function<void(const TSettings&)> Check;
  };
  const TCase cases[] = {
      {{"orvel", "-f=a"},
       [](const TSettings& s) {
         EXPECT_FALSE(s.ProxyUse);
         EXPECT_EQ(s.Duplicate, 0);  // only kalvio sets it
         EXPECT_EQ(s.ControleFile, 1);
         EXPECT_FALSE(s.TestUrl);
         EXPECT_TRUE(s.LogItem.empty());
         EXPECT_FALSE(s.AplUpdate);
       }},
      {{"kalvio", "-u=a", "-p=b", "-d=0", "-k=0", "-f=s.xml"},
       [](const TSettings& s) {
         EXPECT_EQ(s.Duplicate, 0);
         EXPECT_EQ(s.ControleFile, 0);
       }},
      {{"kalvio", "-u=a", "-p=b", "-d=2", "-k=x", "-f=s.xml"},
       [](const TSettings& s) {
         EXPECT_EQ(s.Duplicate, 1);
         EXPECT_EQ(s.ControleFile, 1);
       }},
      {{"kalvio", "-u=a", "-p=b", "-d+0", "-k:0", "-f=s.xml"},  // wrong flags: the option counts as absent
       [](const TSettings& s) {
         EXPECT_EQ(s.Duplicate, 1);
         EXPECT_EQ(s.ControleFile, 1);
       }},
      {{"orvel", "-d=0", "-f=a"}, [](const TSettings& s) { EXPECT_EQ(s.Duplicate, 0); }},
      {{"orvel", "-u= <i>Jan</i> " + thirtyFive, "-p=\t" + thirtyFive + "x", "-f=a"},
       [&](const TSettings& s) {
         EXPECT_EQ(s.UserName, "Jan " + Utf16Left(thirtyFive, 26));  // 30 characters after trim and tags
         EXPECT_EQ(s.Password, Utf16Left(thirtyFive, 30));
         EXPECT_EQ(Utf16Length(s.UserName), 30u);
       }},
      {{"orvel", "-u:jan", "-p", "-f=a"},
       [](const TSettings& s) {
         EXPECT_EQ(s.UserName, "");
         EXPECT_EQ(s.Password, "");
       }},
      {{"orvel", "-f=a", "-x"},
       [](const TSettings& s) {
         EXPECT_TRUE(s.ProxyUse);
         EXPECT_EQ(s.ProxyHost, "localhost");
         EXPECT_EQ(s.ProxyPort, "80");
       }},
      {{"orvel", "-x=https://pu:pp@proxy.cz:8080/ignored?q", "-f=a"},
       [](const TSettings& s) {
         EXPECT_TRUE(s.ProxyUse);
         EXPECT_EQ(s.ProxyHost, "proxy.cz");
         EXPECT_EQ(s.ProxyPort, "8080");
         EXPECT_EQ(s.ProxyUser, "pu");
         EXPECT_EQ(s.ProxyPassword, "pp");
       }},
      {{"orvel", "/x=proxy", "-f=a"}, [](const TSettings& s) { EXPECT_FALSE(s.ProxyUse); }},
      {{"orvel", "-lf= {dir}/items ", "-f=a", "-ln=app", "-lfn=item"},
       [&](const TSettings& s) {
         EXPECT_EQ(s.LogItem, fDir / "items" + Platform::PathDelim);
         EXPECT_TRUE(Platform::DirectoryExists(fDir / "items"));
         EXPECT_EQ(s.LogAplName, "app");
         EXPECT_EQ(s.LogItemName, "item");
       }},
      // An empty -lf names no folder (last: "-lf= -f=a" would read -f=a as its value).
      {{"orvel", "-f=a", "-lf="}, [](const TSettings& s) { EXPECT_TRUE(s.LogItem.empty()); }},
      {{"orvel", "-lf=\" \"", "-f=a"}, [](const TSettings& s) { EXPECT_TRUE(s.LogItem.empty()); }},
      {{"orvel", "-t= {dir}/work ", "-f=a"},
       [&](const TSettings& s) {
         EXPECT_EQ(s.Temp, fDir / "work");
         EXPECT_TRUE(Platform::DirectoryExists(fDir / "work"));
         EXPECT_EQ(s.LogApl, fDir / "logs");
       }},
      {{"orvel", "-test", "-f=a"}, [](const TSettings& s) { EXPECT_TRUE(s.TestUrl); }},
      {{"orvel", "/test", "-f=a"}, [](const TSettings& s) { EXPECT_FALSE(s.TestUrl); }},
  };
  for (const auto& c : cases) {
    auto r = Run(c.Args);
    ASSERT_EQ(r.Run, TRunResult::rTransfers) << Label(c.Args);
    SCOPED_TRACE(Label(c.Args));
    c.Check(r.Settings);
  }
}

// A password reaches the settings exactly, whatever it begins with or holds, and the debug
// records of the command line show neither it nor a piece of it.
TEST_F(Entry, PasswordsArriveExactlyAndNeverReachTheLog) {
  struct TCase {
    std::string Arg;
    std::string Password;
    std::vector<std::string> Pieces;  // none of them may be in the log
  };
  const TCase cases[] = {
      {"-p=-tajne1", "-tajne1", {"tajne1"}},
      {"-p=:tajne2", ":tajne2", {"tajne2"}},
      {"-p==tajne3", "=tajne3", {"tajne3"}},
      {"-p=ab\"c d'k=tajne4", "ab\"c d'k=tajne4", {"tajne4", "Option[k]", "Option[d]", "ab\"c"}},
      {"-p=(tajne5)", "tajne5", {"tajne5"}},  // a list, as on a line
      {"-p='(tajne6)'", "(tajne6)", {"tajne6"}},
  };
  for (const auto& c : cases) {
    auto r = Run({"kalvio", "-ln=ladeni", "-u=jan", c.Arg, "-f=s.xml"});
    SCOPED_TRACE(c.Arg);
    ASSERT_EQ(r.Run, TRunResult::rTransfers);
    EXPECT_EQ(r.Settings.Password, c.Password);
    EXPECT_NE(r.Log.find("Option[p] Flag[=] Values[*****]"), std::string::npos) << r.Log;
    for (const auto& piece : c.Pieces) EXPECT_EQ(r.Log.find(piece), std::string::npos) << piece << "\n" << r.Log;
    EXPECT_EQ(r.Errors, "");
  }
}

// On Windows the whole line, program path included, is read: arguments quoted whole by the
// argument rule arrive as written, and neither the help options nor the notes on what is not
// used take anything from the program path.
TEST_F(Entry, WholeWindowsLines) {
  const std::string help = Format(MsgHelp, AppVersion, AppBuildDate);
  struct TCase {
    std::string Arguments;
    TRunResult::TRun Run;
    std::vector<std::string> Files;
    std::string Password;
    std::string Console;  // after "Start aplikace" and the empty line
    std::string Errors;
  };
  const TCase cases[] = {
      {"orvel \"-f=C:\\Moje zakázky\\a.cfg\" -k=0", TRunResult::rTransfers, {"C:\\Moje zakázky\\a.cfg"}, "", "", ""},
      {"kalvio -u=jan \"-p=pa\\\"ss word\" \"-f:(\\\"a b.xml\\\",c.xml)\"", TRunResult::rTransfers, {"a b.xml", "c.xml"},
       "pa\"ss word", "", ""},
      {"kalvio -u=jan -p=\"pa ss\" -f=\"a b.xml\"", TRunResult::rTransfers, {"a b.xml"}, "pa ss", "", ""},
      {"--help", TRunResult::rNone, {}, "", help + "\n", ""},
      {"/?", TRunResult::rNone, {}, "", help + "\n", ""},
      {"orvle -f=a.cfg", TRunResult::rNone, {}, "", "", Format(MsgUnknownCommand, "orvle") + "\n"},
      {"-f=a.cfg", TRunResult::rNone, {}, "", "", MsgNoCommand + "\n"},
  };
  for (const auto& c : cases) {
    auto r = RunLine(c.Arguments);
    SCOPED_TRACE(c.Arguments);
    EXPECT_EQ(r.Run, c.Run);
    EXPECT_EQ(r.Files, c.Files);
    EXPECT_EQ(r.Settings.Password, c.Password);
    EXPECT_EQ(r.Console, MsgAppStart + "\n\n" + c.Console);
    EXPECT_EQ(r.Errors, c.Errors);
  }
}

TEST_F(Entry, DefaultTempIsBesideTheProgram) {
  TRunResult r;
  TCommandRuns runs;
  runs.Transfers = [&](const TSettings& S, TLogWriter&, const std::vector<std::string>&) { r.Settings = S; };
  Platform::SetClock(std::make_shared<TNoWaitClock>());
  testing::internal::CaptureStdout();
  ZentrikMain({"orvel", "-f=a", "-l=" + fDir / "logs"}, runs);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.Settings.Temp, Platform::ProgramDirectory() + "tmp");
  EXPECT_TRUE(Platform::DirectoryExists(r.Settings.Temp));
}

TEST_F(Entry, ChecksThatEndTheRunAreLogged) {
  struct TCase {
    std::vector<std::string> Args;
    std::vector<std::string> Records;  // expected in the log, in order, between start and end
  };
  const TCase cases[] = {
      {{"orvel"}, {"[ERROR  ] " + MsgNoSwitchF}},
      {{"orvel", "-f+x"}, {"[WARNING] " + Format(MsgOptionWithoutValue, "-f+", "-f"), "[ERROR  ] " + MsgNoOrderFiles}},
      {{"orvel", "-f="}, {"[ERROR  ] " + MsgNoOrderFiles}},
      {{"orvel", "-f:()"}, {"[ERROR  ] " + MsgNoOrderFiles}},
      {{"kalvio", "-u=x", "-f=a"}, {"[WARNING] " + MsgNoPassword}},
      {{"kalvio", "-f=a"}, {"[WARNING] " + MsgNoUserName, "[WARNING] " + MsgNoPassword}},
      {{"kalvio", "-u= <b></b> ", "-p=y", "-f=a"}, {"[WARNING] " + MsgNoUserName}},
      {{"upgrade", "kalvio", "-u=x"}, {"[WARNING] " + MsgNoPassword}},
      {{"-test"}, {"[WARNING] " + MsgNoCommand, "[INFO   ] " + MsgTestMode, "[ERROR  ] " + MsgNoSwitchF}},
      {{"orvel", "-t={dir}/no/such/tmp", "-f=a"}, {"[ERROR  ] " + Format(MsgDirNotCreated, "{dir}/no/such/tmp")}},
      // The test services are announced only once the folders are there.
      {{"orvel", "-test", "-t={dir}/no/such/tmp", "-f=a"}, {"[ERROR  ] " + Format(MsgDirNotCreated, "{dir}/no/such/tmp")}},
      {{"orvel", "-lf={dir}/no/such", "-f=a"}, {"[ERROR  ] " + Format(MsgDirNotCreated, "{dir}/no/such" + std::string(1, Platform::PathDelim))}},
  };
  for (const auto& c : cases) {
    auto r = Run(c.Args);
    std::string label = Label(c.Args);
    EXPECT_EQ(r.Run, TRunResult::rNone) << label;
    EXPECT_EQ(r.Console, MsgAppStart + "\n\n") << label;
    // Standard error says each warning and error too, without its level.
    std::string errors;
    for (const auto& record : c.Records)
      if (!StartsWith(record, "[INFO")) errors += ReplaceAll(record.substr(10), "{dir}", fDir.Path()) + "\n";
    EXPECT_EQ(r.Errors, errors) << label;
    auto lines = TestSupport::Lines(r.Log);
    ASSERT_EQ(lines.size(), c.Records.size() + 2) << label << "\n" << r.Log;
    EXPECT_NE(lines.front().find("[INFO   ] Start aplikace [APL]"), std::string::npos) << label;
    for (size_t i = 0; i < c.Records.size(); ++i) {
      std::string expected = ReplaceAll(c.Records[i], "{dir}", fDir.Path()) + " [APL]";
      EXPECT_TRUE(EndsWith(lines[i + 1], expected)) << label << "\n" << lines[i + 1];
    }
    EXPECT_TRUE(EndsWith(lines.back(), "[INFO   ] Konec aplikace [APL]")) << label;
    EXPECT_EQ(r.Slept, std::vector<int>{700}) << label;
    EXPECT_EQ(r.ExitCode, 0);
  }
}

TEST_F(Entry, LogDirectoryThatCannotBeMadeEndsWithAConsoleLineOnly) {
  auto r = Run({"orvel", "-f=a", "-l={dir}/no/such/logs"});
  EXPECT_EQ(r.Run, TRunResult::rNone);
  EXPECT_EQ(r.Console, MsgAppStart + "\n\n" + Format(MsgDirNotCreated, fDir / "no/such/logs") + "\n");
  EXPECT_FALSE(Platform::DirectoryExists(fDir / "no"));
  EXPECT_EQ(r.Slept, std::vector<int>{700});
  EXPECT_EQ(r.ExitCode, 0);
  // Only the last level is created.
  auto ok = Run({"orvel", "-f=a", "-l={dir}/fresh"});
  EXPECT_TRUE(Platform::DirectoryExists(fDir / "fresh"));
  EXPECT_EQ(ok.Run, TRunResult::rTransfers);
}

TEST_F(Entry, ErrorsBecomeOneConsoleLineAndTheRunStillCloses) {
  struct TCase {
    std::function<void()> Raise;
    std::string Line;
  };
  const TCase cases[] = {
      {[] { throw EThreadError("[133] Nepodařil se přenos souborů"); }, "EThreadError: [133] Nepodařil se přenos souborů"},
      {[] { throw EInOutError("Directory not found: x"); }, "EInOutError: Directory not found: x"},
      {[] { throw std::runtime_error("boom"); }, "Exception: boom"},
  };
  for (const auto& c : cases) {
    auto r = Run({"orvel", "-f=a"}, c.Raise);
    EXPECT_EQ(r.Console, MsgAppStart + "\n\n" + c.Line + "\n");
    EXPECT_TRUE(EndsWith(r.Log, "[INFO   ] Konec aplikace [APL]" + std::string(LogLineEnd)));
    EXPECT_EQ(r.Slept, std::vector<int>{700});
    EXPECT_EQ(r.ExitCode, 0);
  }
}

TEST_F(Entry, HostileCommandLinesEndNormally) {
  const std::vector<std::vector<std::string>> cases = {
      {"orvel", "-f=\xFF\xFE a", "-u=\xC3"},         // invalid UTF-8, also inside a re-quoted value
      {"orvel", "-f=\"a b", "-f:((a", "-p='", "\""},  // unbalanced quotes and parentheses
      {"kalvio", "-u=" + std::string(100000, 'x'), "-p=" + std::string(5000, '<'), "-f=a' \"b"},
      {"-", "--", "/", "=", ":", "(", ")", ",", ";", "\t"},
      {"orvel", "-f=a\x01\x7F\nb", "-t=\x01"},              // control characters
  };
  for (const auto& args : cases) {
    auto r = Run(args);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Slept, std::vector<int>{700});
    EXPECT_TRUE(StartsWith(r.Console, MsgAppStart + "\n\n")) << r.Console;
    EXPECT_EQ(r.Console.find("Exception"), std::string::npos) << r.Console;
  }
}

TEST_F(Entry, LogNameAndLowestLevel) {
  // Without -ln: the default name and no debug records.
  auto plain = Run({"orvel", "-f=a"});
  auto names = TestSupport::ListNames(fDir / "logs");
  ASSERT_EQ(names.size(), 1u);
  std::string pid = std::to_string(Platform::ProcessId());
  EXPECT_EQ(names[0], "Zentrik_pid_" + std::string(8 - pid.size(), '0') + pid + ".00.APL.log");
  EXPECT_EQ(plain.Log.find("[DEBUG  ]"), std::string::npos);

  // With -ln: the name part from FileNameTag and debug records, which never show a secret.
  auto named = Run({"orvel", "-ln=můj log.txt", "-f=a", "-p=tajne1", "-x=http://pu:tajne2@proxy", "-p", "tajne3"});
  names = TestSupport::ListNames(fDir / "logs");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(StartsWith(names[0], "m_j_log_pid_")) << names[0];
  EXPECT_NE(named.Log.find("[DEBUG  ] 5 Switch[-] Option[f] Flag[=] Values[a] [APL]"), std::string::npos) << named.Log;
  EXPECT_NE(named.Log.find("Option[p] Flag[] Values[*****]"), std::string::npos) << named.Log;
  for (const char* secret : {"tajne1", "tajne2", "tajne3"}) EXPECT_EQ(named.Log.find(secret), std::string::npos) << secret;
}

}  // namespace
