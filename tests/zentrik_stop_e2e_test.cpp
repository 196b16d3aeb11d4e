// A stop request (SIGTERM) while the built client waits for a service that holds its answer:
// the run ends within moments, with its closing steps and exit status 0, reports no outcome,
// leaves nothing in its temporary folder and sends nothing again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "uSandboxProcess.h"
#include "uTestSupport.h"

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using namespace TestSupport;

namespace {

const std::string Shipment = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zasilka><adresat>Jan</adresat></zasilka>\n";

// The last non-empty line of a text.
std::string LastLine(const std::string& Text) {
  auto lines = Lines(Text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines.empty() ? std::string() : lines.back();
}

TEST(ZentrikStop, SigtermWhileAServiceHoldsItsAnswer) {
  struct {
    const char* Name;
    std::string Stall;                 // sandbox rule holding the exchange
    std::vector<std::string> Args;     // besides -t
    std::string Record;                // inventory record the held exchange would have made
    std::vector<std::string> Outcome;  // texts of the console or the logs that tell an outcome
  } cases[] = {
      {"order step 1", "stall=order1&ms=40000", {"orvel", "-f=zakazka.cfg"}, "transfer",
       {"uzavřena pod číslem", "Nepodařilo se zpracovat zakázku", "[122]", "[123]"}},
      {"letter", "stall=letter&ms=40000", {"kalvio", "-u=demo", "-p=demo123", "-f=s1.xml"}, "shipment",
       {"založena pod číslem", "Nepodařilo se zpracovat zásilku", "[133]", "Pokus č. 1"}},
      {"version query", "stall=version4&ms=40000", {"upgrade"}, "version", {"Aktualizace selhala"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSandboxOptions options;
    options.Misbehave = {c.Stall};
    TSandbox sandbox(options);
    TTempDir work;
    work.Write("docs/dopis.txt", "Dopis\n");
    work.Write("zakazka.cfg", "jmeno=demo\nheslo=demo123\nstandzak=STD1\nsoubor=" + work / "docs/dopis.txt" + "\n");
    work.Write("s1.xml", Shipment);
    std::vector<std::string> args = c.Args;
    args.push_back("-t=" + work / "tmp");

    TClientRun run = RunClient(work.Path(), args, 60000, {SIGTERM, 2000});
    std::printf("[ stop     ] %-14s ended %lld ms after SIGTERM\n", c.Name,
                static_cast<long long>(run.Process.SignalToExitMs));
    ASSERT_FALSE(run.Process.TimedOut);
    EXPECT_EQ(run.Process.ExitCode, 0);
    EXPECT_GE(run.Process.SignalToExitMs, 0);
    EXPECT_LT(run.Process.SignalToExitMs, 1500);
    EXPECT_THAT(LastLine(run.AppLog), HasSubstr("Konec aplikace [APL]")) << run.AppLog;
    std::string everything = run.Process.Out + run.AppLog;
    for (const auto& name : ListNames(work.Path()))
      if (name.ends_with(".log")) everything += ReadText(work / name);  // the order's transfer log
    for (const auto& text : c.Outcome) EXPECT_THAT(everything, Not(HasSubstr(text)));
    EXPECT_THAT(ListNames(work / "tmp"), IsEmpty());
    // No final state, so no control file and no result file.
    for (const char* name : {"zakazka.cfg.ok", "zakazka.cfg.ko", "s1.xml.ok.xml", "s1.xml.ko.xml"})
      EXPECT_FALSE(Exists(work / name)) << name;
    // The held exchange reached the service once and was never sent again.
    EXPECT_THAT(sandbox.InventoryLines("fault"), ElementsAre(AllOf(HasSubstr("kind=stall"))));
    EXPECT_THAT(sandbox.InventoryLines(c.Record), IsEmpty());
  }
}

}  // namespace
