// The fault matrix: the built client against a misbehaving sandbox, one row per fault and
// phase, each checked for what a calling script relies on whatever went wrong: exit status
// 0, one kind of outcome line (none after a stop), control and result files that agree with
// what the service really holds, an empty temporary folder, no password in any log, a
// sandbox that still serves, and a stop that ends the run within a second and a half.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "uEndToEnd.h"

namespace {

const std::string User = "matice";
const std::string Password = "Tajne-Heslo-7319";

enum class TOutcome { Ok, Ko, None };

struct TRow {
  const char* Name;
  bool Letter;                 // kalvio instead of orvel
  std::vector<const char*> Misbehave;
  const char* StopAfter;       // SIGTERM once the console shows this ("" : at start; nullptr: no stop)
  int StopDelayMs;             // ... and this much later
  TOutcome Expected;
  bool BigOrder = false;       // documents large enough for packing to take a while
};

void PrintTo(const TRow& Row, std::ostream* Out) { *Out << Row.Name; }

const int Storm = 6;  // more failures in a row than any exchange has attempts
const std::string StormText = "&count=" + std::to_string(Storm);

// Text that compresses, made quickly, so that packing a large order takes a while.
std::string Compressible(size_t Size, unsigned Seed) {
  static const char* const Words[] = {"faktura ", "dodavatel ", "odberatel ", "castka ", "splatnost ",
                                      "polozka ", "mnozstvi ", "cena ", "DPH ", "celkem\n"};
  std::mt19937 rng(Seed);
  std::string s;
  s.reserve(Size + 32);
  while (s.size() < Size) {
    s += Words[rng() % 10];
    s += std::to_string(rng() % 100000);
    s += ' ';
  }
  s.resize(Size);
  return s;
}

class FaultMatrix : public testing::TestWithParam<TRow> {
 protected:
  static TSandboxOptions Options() {
    TSandboxOptions o;
    o.Accounts = {User + ":" + Password};
    return o;
  }

  // Every log file under the work folder, whatever its name.
  std::string AllLogs() const {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(fWork.Path()))
      if (e.is_regular_file() && e.path().extension() == ".log") all += ReadText(e.path().string());
    return all;
  }

  TSandbox fSandbox{Options()};
  TTempDir fWork;
};

TEST_P(FaultMatrix, InvariantsHold) {
  const TRow& row = GetParam();
  for (const char* command : row.Misbehave) ASSERT_TRUE(fSandbox.Control(command)) << command;

  std::vector<std::string> args;
  std::string input;
  if (row.Letter) {
    input = fWork.Write("zasilka.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zasilka><adresat>Jana</adresat></zasilka>\n");
    args = {"kalvio", "-u=" + User, "-p=" + Password, "-f=" + input};
  } else {
    std::string text = "jmeno=" + User + "\nheslo=" + Password + "\nstandzak=STD1\npoznamka=matice\n";
    text += "soubor=" + fWork.Write("docs/dopis.txt", Compressible(row.BigOrder ? 24 << 20 : 50000, 1)) + "\n";
    text += "soubor=" + fWork.Write("docs/priloha.txt", Compressible(row.BigOrder ? 16 << 20 : 3000, 2)) + "\n";
    input = fWork.Write("zakazka.cfg", text);
    args = {"orvel", "-f=" + input};
  }
  args.push_back("-t=" + fWork / "tmp");

  int64_t start = NowMs(), seenAt = -1, stoppedAt = -1;
  auto watch = [&](int Pid, const std::string& Out) {
    if (!row.StopAfter || stoppedAt >= 0) return;
    if (seenAt < 0 && (!*row.StopAfter || Out.find(row.StopAfter) != std::string::npos)) seenAt = NowMs();
    if (seenAt >= 0 && NowMs() - seenAt >= row.StopDelayMs) {
      kill(Pid, SIGTERM);
      stoppedAt = NowMs();
    }
  };
  TClientRun run = RunClient(fWork.Path(), args, 120000, watch);
  const int64_t end = NowMs();

  // Exit status 0, and a stop ends the run quickly.
  EXPECT_FALSE(run.Process.TimedOut);
  EXPECT_EQ(run.Process.ExitCode, 0);
  if (row.StopAfter) {
    ASSERT_GE(stoppedAt, 0) << "the run ended before the stop was due, after " << end - start << " ms";
    RecordProperty("run end ms after the stop", static_cast<int>(end - stoppedAt));
    EXPECT_LE(end - stoppedAt, 1500) << "the stop took too long";
  }

  // One kind of outcome line: the success line once, or the failure line (twice where the
  // failure is announced before it is raised), or nothing after a stop.
  const std::string okLine = row.Letter ? "Zásilka byla založena pod číslem " : "Zakázka zakazka.cfg byla uzavřena pod číslem ";
  const std::string koLine = row.Letter ? "Nepodařilo se zpracovat zásilku " : "Nepodařilo se zpracovat zakázku zakazka.cfg";
  auto count = [&](const std::string& Prefix) {
    return std::count_if(run.Console.begin(), run.Console.end(), [&](const std::string& l) { return l.starts_with(Prefix); });
  };
  const auto oks = count(okLine), kos = count(koLine);
  switch (row.Expected) {
    case TOutcome::Ok:
      EXPECT_EQ(oks, 1);
      EXPECT_EQ(kos, 0);
      break;
    case TOutcome::Ko:
      EXPECT_EQ(oks, 0);
      EXPECT_TRUE(kos == 1 || kos == 2) << kos;
      break;
    case TOutcome::None:
      EXPECT_EQ(oks + kos, 0);
      break;
  }

  // Control and result files agree with what the service holds.
  if (row.Letter) {
    const bool accepted = !fSandbox.InventoryLines("shipment").empty();
    EXPECT_EQ(Exists(input + ".ok.xml"), accepted);
    EXPECT_EQ(accepted, row.Expected == TOutcome::Ok);
    if (row.Expected == TOutcome::None) {
      EXPECT_FALSE(Exists(input + ".ko.xml"));
    }
  } else {
    const bool closed = !fSandbox.InventoryLines("order").empty();
    EXPECT_EQ(Exists(input + ".ok"), closed);
    EXPECT_EQ(Exists(input + ".ko"), !closed && row.Expected == TOutcome::Ko);
    EXPECT_EQ(closed, row.Expected == TOutcome::Ok);
  }

  if (row.Expected == TOutcome::None) {
    // No final state anywhere, and the held exchange reached the service once, never again.
    for (const char* code : {"[122]", "[123]", "[133]", "[144]", "[150]", "[900]"})
      EXPECT_THAT(run.AppLog + AllLogs(), Not(HasSubstr(code))) << code;
    if (!row.Misbehave.empty()) {
      EXPECT_EQ(fSandbox.InventoryLines("fault").size(), 1u);
    }
  }
  EXPECT_THAT(ListNames(fWork / "tmp"), IsEmpty()) << "volumes left behind";
  const std::string logs = AllLogs();
  EXPECT_THAT(logs, Not(HasSubstr(Password)));
  EXPECT_THAT(run.Process.Out, Not(HasSubstr(Password)));
  const auto records = Lines(run.AppLog);
  ASSERT_FALSE(records.empty());
  EXPECT_THAT(records.back(), HasSubstr("Konec aplikace"));
  EXPECT_TRUE(fSandbox.Control("rules")) << "the sandbox no longer serves";
}

std::string Misbehave(const std::string& Kind, const std::string& Target, const std::string& Rest = "") {
  return Kind + "=" + Target + Rest;
}

// Kept as static strings: the rows point at them.
const std::string O1Storm = Misbehave("fail", "order1", "&status=503" + StormText);
const std::string O2Storm = Misbehave("fail", "order2", "&status=503" + StormText);
const std::string O3Storm = Misbehave("fail", "order3", "&status=502" + StormText);
const std::string LStorm = Misbehave("fail", "letter", "&status=500" + StormText);
const std::string VStorm = Misbehave("fail", "version", "&status=500" + StormText);
const std::string HoldO1 = "stall=order1&ms=30000", HoldO2 = "stall=order2&ms=30000", HoldO3 = "stall=order3&ms=30000";
const std::string HoldL = "stall=letter&ms=30000", HoldV = "stall=version4&ms=30000";

const TRow Rows[] = {
    // Step 1: opening the transfer is not repeated, so every fault fails the order.
    {"Step1Storm", false, {O1Storm.c_str()}, nullptr, 0, TOutcome::Ko},
    {"Step1Dropped", false, {"drop=order1"}, nullptr, 0, TOutcome::Ko},
    {"Step1Stalled", false, {"stall=order1&ms=2000"}, nullptr, 0, TOutcome::Ok},
    {"Step1Malformed", false, {"malformed=order1"}, nullptr, 0, TOutcome::Ko},
    {"Step1HashOf41", false, {"hash=41"}, nullptr, 0, TOutcome::Ko},
    // Step 2: a volume has four attempts.
    {"Step2Storm", false, {O2Storm.c_str()}, nullptr, 0, TOutcome::Ko},
    {"Step2Dropped", false, {"drop=order2"}, nullptr, 0, TOutcome::Ok},
    {"Step2Stalled", false, {"stall=order2&ms=2000"}, nullptr, 0, TOutcome::Ok},
    {"Step2Malformed", false, {"malformed=order2"}, nullptr, 0, TOutcome::Ok},
    {"Step2NoPopis", false, {"nopopis=order2"}, nullptr, 0, TOutcome::Ok},
    // Step 3: closing has four attempts.
    {"Step3Storm", false, {O3Storm.c_str()}, nullptr, 0, TOutcome::Ko},
    {"Step3Dropped", false, {"drop=order3"}, nullptr, 0, TOutcome::Ok},
    {"Step3Stalled", false, {"stall=order3&ms=2000"}, nullptr, 0, TOutcome::Ok},
    {"Step3Malformed", false, {"malformed=order3"}, nullptr, 0, TOutcome::Ok},
    {"Step3NoPopis", false, {"nopopis=order3"}, nullptr, 0, TOutcome::Ok},
    // The letter exchange: four attempts.
    {"LetterStorm", true, {LStorm.c_str()}, nullptr, 0, TOutcome::Ko},
    {"LetterDropped", true, {"drop=letter"}, nullptr, 0, TOutcome::Ok},
    {"LetterStalled", true, {"stall=letter&ms=2000"}, nullptr, 0, TOutcome::Ok},
    {"LetterMalformed", true, {"malformed=letter"}, nullptr, 0, TOutcome::Ko},
    // The version query only decides a notice: the order goes through whatever it does.
    {"VersionStorm", false, {VStorm.c_str()}, nullptr, 0, TOutcome::Ok},
    {"VersionDropped", false, {"drop=version4"}, nullptr, 0, TOutcome::Ok},
    {"VersionStalled", false, {"stall=version4&ms=2000"}, nullptr, 0, TOutcome::Ok},
    {"VersionMalformed", false, {"malformed=version4"}, nullptr, 0, TOutcome::Ok},
    // A stop in each phase: no outcome, nothing left behind, the run over within a second.
    {"StopWhilePacking", false, {}, "Komprese dat", 0, TOutcome::None, true},
    {"StopInStep1", false, {HoldO1.c_str()}, "Komprese dat", 1500, TOutcome::None},
    {"StopInStep2", false, {HoldO2.c_str()}, "Odesílání souboru", 1000, TOutcome::None},
    {"StopInStep3", false, {HoldO3.c_str()}, "Uzavírání zakázky", 1000, TOutcome::None},
    {"StopInLetter", true, {HoldL.c_str()}, "Odesílání souboru", 1000, TOutcome::None},
    {"StopInVersionQuery", false, {HoldV.c_str()}, "", 1500, TOutcome::None},
    {"StopInClosingPause", false, {}, "byla uzavřena pod číslem", 0, TOutcome::Ok},
};

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<TRow>& Info) { return std::string(Info.param.Name); });

}  // namespace
