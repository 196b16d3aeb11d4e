// The built zentrik as a calling script sees it: console, application log, exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>

#include "app/uHelpText.h"
#include "logging/uLog.h"
#include "messages/uMessages.h"
#include "base/uStrings.h"
#include "uTestSupport.h"
#include "config/uVersion.h"

namespace {

using TestSupport::Lines;

struct TZentrikRun {
  TestSupport::TProcessResult Process;
  std::string LogName;  // the one file in logs/, empty when there is none
  std::string Log;
};

TZentrikRun RunZentrik(const TestSupport::TTempDir& Dir, const std::vector<std::string>& Args,
                       const std::string& Input = "") {
  TZentrikRun r;
  r.Process = TestSupport::RunProcess(TestSupport::BinDir() + "/zentrik", Args, Dir.Path(), Input, 20000);
  if (TestSupport::Exists(Dir / "logs")) {
    auto names = TestSupport::ListNames(Dir / "logs");
    EXPECT_EQ(names.size(), 1u);
    if (!names.empty()) {
      r.LogName = names[0];
      r.Log = TestSupport::ReadText(Dir / ("logs/" + names[0]));
    }
  }
  return r;
}

// "2026-03-26 08:15:42:123 [TID     4711]", in front of the level.
const std::regex RecordHead(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3} \[TID +\d+\])");

std::string Body(const std::string& Line) { return std::regex_replace(Line, RecordHead, ""); }

TEST(ZentrikEntry, NoArgumentShowsHelpAndWaitsForEnter) {
  TestSupport::TTempDir dir;
  auto r = RunZentrik(dir, {}, "\n");
  ASSERT_FALSE(r.Process.TimedOut);
  EXPECT_EQ(r.Process.ExitCode, 0);
  std::string help = Format(MsgHelp, AppVersion, AppBuildDate);
  EXPECT_EQ(r.Process.Out, "Start aplikace\n\n" + help + "\n");
  EXPECT_TRUE(std::regex_match(r.LogName, std::regex(R"(Zentrik_pid_\d{8}\.00\.APL\.log)"))) << r.LogName;
  // The help record is one line, its own line separators shown escaped; the closing record
  // follows it.
  EXPECT_TRUE(std::regex_search(r.Log, RecordHead));
  EXPECT_NE(r.Log.find("][WARNING] " + EscapeLogText(help) + " [APL]\n"), std::string::npos) << r.Log;
  auto lines = Lines(r.Log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Body(lines.back()), "[INFO   ] Konec aplikace [APL]");
  EXPECT_EQ(r.Log.find("Start aplikace"), std::string::npos);  // the help run logs no start record
}

TEST(ZentrikEntry, ChecksEndTheRunWithTheirRecords) {
  struct TCase {
    std::vector<std::string> Args;
    std::vector<std::string> Records;  // every record, in order, without time stamp and thread
  };
  const TCase cases[] = {
      {{"orvel"}, {"[INFO   ] Start aplikace [APL]", "[ERROR  ] " + MsgNoSwitchF + " [APL]", "[INFO   ] Konec aplikace [APL]"}},
      {{"orvel", "-f+x"},
       {"[INFO   ] Start aplikace [APL]", "[WARNING] " + Format(MsgOptionWithoutValue, "-f+", "-f") + " [APL]",
        "[ERROR  ] " + MsgNoOrderFiles + " [APL]", "[INFO   ] Konec aplikace [APL]"}},
      {{"kalvio", "-u=x"},
       {"[INFO   ] Start aplikace [APL]", "[WARNING] " + MsgNoPassword + " [APL]", "[INFO   ] Konec aplikace [APL]"}},
      {{"-test"},
       {"[INFO   ] Start aplikace [APL]", "[WARNING] " + MsgNoCommand + " [APL]", "[INFO   ] " + MsgTestMode + " [APL]",
        "[ERROR  ] " + MsgNoSwitchF + " [APL]", "[INFO   ] Konec aplikace [APL]"}},
  };
  for (const auto& c : cases) {
    TestSupport::TTempDir dir;
    auto r = RunZentrik(dir, c.Args);
    std::string label = c.Args[0] + (c.Args.size() > 1 ? " " + c.Args[1] : "");
    ASSERT_FALSE(r.Process.TimedOut) << label;
    EXPECT_EQ(r.Process.ExitCode, 0) << label;
    EXPECT_EQ(r.Process.Out, "Start aplikace\n\n") << label;
    auto lines = Lines(r.Log);
    std::vector<std::string> bodies;
    for (const auto& l : lines) bodies.push_back(Body(l));
    EXPECT_EQ(bodies, c.Records) << label;
  }
}

// A run that does nothing says why: the help options show the help without waiting for
// Enter (the input stays open here, as a terminal's would), and what the arguments lack or
// hold in vain is one line each on standard error, also in the log. Standard output keeps
// its own lines only. A word written apart from -p is never repeated.
TEST(ZentrikEntry, RunsThatDoNothingSayWhy) {
  const std::string help = Format(MsgHelp, AppVersion, AppBuildDate);
  struct TCase {
    std::vector<std::string> Args;
    std::string Out;                  // after "Start aplikace" and the empty line
    std::vector<std::string> Errors;  // lines of standard error
  };
  const TCase cases[] = {
      {{"--help"}, help + "\n", {}},
      {{"-h"}, help + "\n", {}},
      {{"-?"}, help + "\n", {}},
      {{"/?"}, help + "\n", {}},
      {{"orvel", "-f=o.cfg", "--help"}, help + "\n", {}},
      {{"orvle"}, "", {Format(MsgUnknownCommand, "orvle"), MsgNoSwitchF}},
      {{"orvle", "-f=o.cfg"}, "", {Format(MsgUnknownCommand, "orvle")}},
      {{"-f=o.cfg"}, "", {MsgNoCommand}},
      {{"orvel", "-f", "o.cfg"}, "", {Format(MsgOptionWithoutValue, "-f", "-f"), MsgNoOrderFiles}},
      {{"orvel"}, "", {MsgNoSwitchF}},
      {{"kalvio", "-u=jan", "-p", "tajne1", "-f=s.xml"}, "", {Format(MsgOptionWithoutValue, "-p", "-p"), MsgNoPassword}},
      {{"-p", "tajne2", "-f=o.cfg"}, "", {Format(MsgOptionWithoutValue, "-p", "-p"), MsgNoCommand}},
  };
  for (const auto& c : cases) {
    TestSupport::TTempDir dir;
    std::string label;
    for (const auto& a : c.Args) label += a + " ";
    const auto started = std::chrono::steady_clock::now();
    auto p = TestSupport::RunProcess(TestSupport::BinDir() + "/zentrik", c.Args, dir.Path(), "", 20000, {},
                                     [](int, const std::string&) {});
    ASSERT_FALSE(p.TimedOut) << label;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << label;
    EXPECT_EQ(p.ExitCode, 0) << label;
    EXPECT_EQ(p.Out, "Start aplikace\n\n" + c.Out) << label;
    EXPECT_EQ(Lines(p.Err), c.Errors) << label;
    const std::string log = TestSupport::ApplicationLogs(dir / "logs");
    for (const auto& e : c.Errors) EXPECT_NE(log.find("] " + e + " [APL]"), std::string::npos) << label << e << "\n" << log;
    for (const char* secret : {"tajne1", "tajne2"}) {
      EXPECT_EQ(p.Err.find(secret), std::string::npos) << label;
      EXPECT_EQ(log.find(secret), std::string::npos) << label;
    }
  }
}

// Every argument reaches the client as it was given: a value beginning with "-", ":" or "=",
// or holding quotation marks, apostrophes and blanks. The -p value never shows in the debug
// records, nor does any piece of it.
TEST(ZentrikEntry, ArgumentsArriveExactly) {
  TestSupport::TTempDir dir;
  auto r = RunZentrik(dir, {"kalvio", "-ln=ladeni", "-u=jan", "-p=ab\"c d'k=X1", "-f=-s.xml", "-lf=-vysledky"});
  EXPECT_EQ(r.Process.ExitCode, 0);
  EXPECT_NE(r.Log.find("Option[p] Flag[=] Values[*****] [APL]"), std::string::npos) << r.Log;
  EXPECT_NE(r.Log.find("Option[f] Flag[=] Values[-s.xml] [APL]"), std::string::npos) << r.Log;
  for (const char* piece : {"X1", "Option[k]", "ab\""}) EXPECT_EQ(r.Log.find(piece), std::string::npos) << piece << "\n" << r.Log;
  // The shipment looked for is "-s.xml", and the results' folder made is "-vysledky".
  EXPECT_NE(r.Process.Out.find("\n" + Format(MsgShipmentFileMissing, "-s.xml") + "\n"), std::string::npos) << r.Process.Out;
  EXPECT_TRUE(TestSupport::Exists(dir / "-vysledky"));
}

TEST(ZentrikEntry, LogNameFromTwoWordsAndDebugLevel) {
  TestSupport::TTempDir dir;
  auto r = RunZentrik(dir, {"-ln=muj log.txt", "-f=a.cfg"});
  EXPECT_EQ(r.Process.ExitCode, 0);
  EXPECT_TRUE(std::regex_match(r.LogName, std::regex(R"(muj_log_pid_\d{8}\.00\.APL\.log)"))) << r.LogName;
  EXPECT_NE(r.Log.find("][DEBUG  ] 1 Switch[-] Option[ln] Flag[=] Values[\"muj log.txt\"] [APL]"), std::string::npos)
      << r.Log;
  EXPECT_EQ(Body(Lines(r.Log).back()), "[INFO   ] Konec aplikace [APL]");
}

TEST(ZentrikEntry, OddSwitchValuesAndTheMissingLogDirectory) {
  TestSupport::TTempDir dir;
  // Odd -d and -k values leave both switched on; the run gets past every check of its own.
  auto odd = RunZentrik(dir, {"kalvio", "-u=a", "-p=b", "-d=7", "-k=ab", "-f=missing.xml"});
  EXPECT_EQ(odd.Process.ExitCode, 0);
  EXPECT_EQ(odd.Process.Out.find("Exception"), std::string::npos) << odd.Process.Out;
  EXPECT_EQ(odd.Log.find("][ERROR  ] Neb"), std::string::npos) << odd.Log;
  EXPECT_EQ(Body(Lines(odd.Log).back()), "[INFO   ] Konec aplikace [APL]");

  TestSupport::TTempDir other;
  auto missing = RunZentrik(other, {"orvel", "-f=a.cfg", "-l=no/such/logs"});
  EXPECT_EQ(missing.Process.ExitCode, 0);
  EXPECT_EQ(missing.Process.Out, "Start aplikace\n\n" + Format(MsgDirNotCreated, "no/such/logs") + "\n");
  EXPECT_TRUE(TestSupport::ListNames(other.Path()).empty());
}

// Every listed input file missing: one console line and one error record per entry
// (duplicates included), then the "none left" record; no worker starts.
TEST(ZentrikEntry, EveryListedFileMissingStartsNoWorker) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Missing;  // format of the per-file text
    std::vector<std::string> Files;
    std::string NoneLeft;
  };
  const TCase cases[] = {
      {{"orvel", "-f:(a.cfg,b.cfg)"}, MsgOrderFileMissing, {"a.cfg", "b.cfg"}, MsgNoOrderFileLeft},
      {{"kalvio", "-u=a", "-p=b", "-f:(s.xml,s.xml)"}, MsgShipmentFileMissing, {"s.xml", "s.xml"}, MsgNoShipmentFileLeft},
  };
  for (const auto& c : cases) {
    TestSupport::TTempDir dir;
    auto r = RunZentrik(dir, c.Args);
    std::string label = c.Args[0];
    ASSERT_FALSE(r.Process.TimedOut) << label;
    EXPECT_EQ(r.Process.ExitCode, 0) << label;
    std::string console = "Start aplikace\n\n";
    std::vector<std::string> records = {"[INFO   ] Start aplikace [APL]"};
    for (const auto& f : c.Files) {
      console += Format(c.Missing, f) + "\n";
      records.push_back("[ERROR  ] " + Format(c.Missing, f) + " [APL]");
    }
    records.push_back("[ERROR  ] " + c.NoneLeft + " [APL]");
    records.push_back("[INFO   ] Konec aplikace [APL]");
    EXPECT_EQ(r.Process.Out, console) << label;
    std::vector<std::string> bodies;
    for (const auto& l : Lines(r.Log))
      if (l.find("[100]") == std::string::npos) bodies.push_back(Body(l));  // a version notice may come first
    EXPECT_EQ(bodies, records) << label;
  }
}

// An order that fails (its document is missing, so no exchange is needed) leaves its ".ko"
// file in the -lf folder when one is given, otherwise beside the order file, which for a name
// without a directory is the current folder; -k=0 leaves none. Without -lf and a directory,
// the transfer log goes to the program's folder.
TEST(ZentrikEntry, FailedOrderLeavesItsControlFileWhereItBelongs) {
  struct TCase {
    std::vector<std::string> Args;  // "{dir}" stands for the test's folder, "{name}" for the order file's name
    std::string ControlDir;         // where the ".ko" file must be, in the test's folder; "-" for nowhere
    std::string TransferLogDir;     // "{bin}" for the program's folder
  };
  const TCase cases[] = {
      {{"orvel", "-f={name}"}, ".", "{bin}"},
      {{"orvel", "-f={dir}/{name}", "-lf={dir}/out"}, "out", "{dir}/out"},
      {{"orvel", "-f={dir}/{name}", "-k=0"}, "-", "{dir}"},
  };
  for (const auto& c : cases) {
    TestSupport::TTempDir dir;
    // Unique, since the program's folder is shared by every run.
    const std::string name = "ko_" + std::filesystem::path(dir.Path()).filename().string() + ".cfg";
    dir.Write(name, "jmeno=demo\nheslo=x\nstandzak=S\nsoubor=chybi.pdf\n");
    std::vector<std::string> args;
    std::string label;
    for (const auto& a : c.Args) {
      args.push_back(ReplaceAll(ReplaceAll(a, "{dir}", dir.Path()), "{name}", name));
      label += a + " ";
    }
    args.push_back("-t=" + dir / "tmp");
    auto r = RunZentrik(dir, args);
    ASSERT_FALSE(r.Process.TimedOut) << label;
    EXPECT_EQ(r.Process.ExitCode, 0) << label;
    EXPECT_NE(r.Process.Out.find("\n" + Format(MsgOrderFailedConsole, name) + "\n"), std::string::npos) << label;
    EXPECT_NE(r.Log.find("][ERROR  ] " + Format(MsgOrderFailed, name, "chybi.pdf") + " [APL]"), std::string::npos)
        << label << "\n" << r.Log;

    for (const std::string place : {".", "out"}) {
      const std::string ko = dir / (place + "/" + name + ".ko");
      EXPECT_EQ(TestSupport::Exists(ko), place == c.ControlDir) << label << ko;
      if (place == c.ControlDir) {
        EXPECT_EQ(TestSupport::ReadText(ko), "") << label;
      }
    }
    EXPECT_FALSE(TestSupport::Exists(dir / (name + ".ok"))) << label;

    const std::string logDir =
        ReplaceAll(ReplaceAll(c.TransferLogDir, "{dir}", dir.Path()), "{bin}", TestSupport::BinDir());
    bool found = false;
    for (const auto& n : TestSupport::ListNames(logDir)) {
      if (!EndsWith(n, "." + name + ".log")) continue;
      found = true;
      if (c.TransferLogDir == "{bin}") std::filesystem::remove(logDir + "/" + n);  // leave the program's folder clean
    }
    EXPECT_TRUE(found) << label << ": no transfer log in " << logDir;
  }
}

}  // namespace

namespace {

// update closes a running client with SIGTERM, usually during its closing pause: the client
// must still end with its last record and exit status 0, not die of the signal.
TEST(ZentrikEntry, TerminationRequestEndsTheRunCleanlyWithStatusZero) {
  TestSupport::TTempDir dir;
  auto r = TestSupport::RunProcess("/usr/bin/timeout", {"--preserve-status", "-s", "TERM", "0.4",
                                                        TestSupport::BinDir() + "/zentrik", "orvel"},
                                   dir.Path(), "", 20000);
  EXPECT_EQ(r.ExitCode, 0);
  auto names = TestSupport::ListNames(dir / "logs");
  ASSERT_EQ(names.size(), 1u);
  auto lines = Lines(TestSupport::ReadText(dir / ("logs/" + names[0])));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Konec aplikace [APL]"), std::string::npos);
}

// A client waiting at its help prompt, its input still open, ends on the request too.
TEST(ZentrikEntry, TerminationRequestEndsTheWaitAtTheHelpPrompt) {
  TestSupport::TTempDir dir;
  std::chrono::steady_clock::time_point sent;
  auto r = TestSupport::RunProcess(TestSupport::BinDir() + "/zentrik", {}, dir.Path(), "", 20000, {},
                                   [&sent](int Pid, const std::string& Out) {
                                     if (sent.time_since_epoch().count() == 0 && Out.find("-test") != std::string::npos) {
                                       sent = std::chrono::steady_clock::now();
                                       kill(Pid, SIGTERM);
                                     }
                                   });
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_FALSE(r.TimedOut) << r.Out;
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_LT(took, std::chrono::seconds(1));
  auto names = TestSupport::ListNames(dir / "logs");
  ASSERT_EQ(names.size(), 1u);
  auto lines = Lines(TestSupport::ReadText(dir / ("logs/" + names[0])));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Konec aplikace [APL]"), std::string::npos);
}

}  // namespace
