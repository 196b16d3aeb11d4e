// What lies around the client: FIFOs among the inputs, a reader of its output that goes away,
// its own files next to the documents, a shared temporary folder, folders listed in their
// own order, order files that are no order files. The built client against the sandbox, one
// row per case, each also held to what a calling script relies on: exit status 0, an end in
// time (also after a stop), "Konec aplikace" last, no volume left behind, a failure that says
// why, and no password where it does not belong.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "uEndToEnd.h"
#include "uTestData.h"

namespace {

const std::string Password = "demo123";
const std::string Fifo = "je to roura (FIFO), ne běžný soubor";

// Order file text for the sandbox's demo account, one "soubor" line per entry.
std::string OrderText(const std::vector<std::string>& Documents) {
  std::string text = "jmeno=demo\nheslo=" + Password + "\nstandzak=STD1\npoznamka=vstupy\n";
  for (const auto& d : Documents) text += "soubor=" + d + "\n";
  return text;
}

void MakeFifo(const std::string& Path) { ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0) << Path; }

enum class TOutcome { Ok, Ko, KoOrNone };

class InputsEndToEnd;

// One case: Prepare makes the files and returns the arguments (without -t); Check looks at
// what the run left. Checks common to every case follow in the test body.
struct TRow {
  const char* Name;
  TOutcome Expected;
  std::function<std::vector<std::string>(InputsEndToEnd&)> Prepare;
  std::function<void(InputsEndToEnd&, const TClientRun&)> Check;
  const char* StopAfter = nullptr;  // SIGTERM once the console shows this
  bool ClosedConsole = false;       // the reader of standard output goes away after one line
};

void PrintTo(const TRow& Row, std::ostream* Out) { *Out << Row.Name; }

class InputsEndToEnd : public testing::TestWithParam<TRow> {
 public:
  TSandbox Sandbox;
  TTempDir Work;
  std::string Input;      // the order file or shipment of the run
  std::string Outcomes;   // where its control or result files go
  // What the temporary folder held when the first volume was being sent, and the mode of
  // the first thing there.
  std::vector<std::string> SeenInTemp;
  unsigned FolderMode = 0;

  std::string Temp() const { return Work / "tmp"; }
  // Every transfer log in a folder, concatenated.
  static std::string TransferLogs(const std::string& Dir) {
    std::string all;
    for (const auto& name : ListNames(Dir))
      if (name.find("_pid_") != std::string::npos && name.ends_with(".log") && !name.ends_with(".APL.log"))
        all += ReadText(Dir + "/" + name);
    return all;
  }
  std::string TransferLog() const { return TransferLogs(Work.Path()) + TransferLogs(Work / "job"); }
  std::vector<std::string> EntryNames() const {
    std::vector<std::string> names;
    for (const auto& e : Sandbox.InventoryLines("entry")) names.push_back(e.substr(e.find(" name=") + 6));
    return names;
  }

  // Runs the client with its standard output on a pipe whose reader goes away after the
  // first line, as with "zentrik ... | head -1".
  TClientRun RunWithClosedConsole(const std::vector<std::string>& Args) {
    TClientRun run;
    RemoveAll(Work / "logs");
    int out[2];
    if (::pipe(out) != 0) return run;
    const std::string program = BinDir() + "/zentrik";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it
      ::dup2(out[1], STDOUT_FILENO);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      if (::chdir(Work.Path().c_str()) != 0) ::_exit(126);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string first;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
    run.Console.push_back(first);
    ::close(out[0]);
    int status = 0;
    const int64_t deadline = NowMs() + 60000;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (NowMs() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.Process.TimedOut = true;
        break;
      }
      ::usleep(20000);
    }
    run.Process.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.AppLog = ApplicationLogs(Work / "logs");
    return run;
  }
};

TEST_P(InputsEndToEnd, ReadsOnlyWhatItMeantAndEveryOutcomeArrives) {
  const TRow& row = GetParam();
  std::vector<std::string> args = row.Prepare(*this);
  args.push_back("-t=" + Temp());
  const bool shipment = args.front() == "kalvio";

  int64_t stoppedAt = -1;
  bool peeked = false;
  auto watch = [&](int Pid, const std::string& Out) {
    if (!peeked && Out.find("Odesílání souboru") != std::string::npos) {
      peeked = true;
      SeenInTemp = ListNames(Temp());
      struct stat st;
      if (!SeenInTemp.empty() && ::stat((Temp() + "/" + SeenInTemp[0]).c_str(), &st) == 0) FolderMode = st.st_mode & 07777;
    }
    if (row.StopAfter && stoppedAt < 0 && Out.find(row.StopAfter) != std::string::npos) {
      ::kill(Pid, SIGTERM);
      stoppedAt = NowMs();
    }
  };
  TClientRun run = row.ClosedConsole ? RunWithClosedConsole(args) : RunClient(Work.Path(), args, 30000, watch);
  const int64_t end = NowMs();

  EXPECT_FALSE(run.Process.TimedOut) << "the run hung";
  EXPECT_EQ(run.Process.ExitCode, 0);
  if (stoppedAt >= 0) {
    EXPECT_LE(end - stoppedAt, 1500) << "the stop took too long";
  }
  const auto records = Lines(run.AppLog);
  ASSERT_FALSE(records.empty());
  EXPECT_THAT(records.back(), HasSubstr("Konec aplikace"));
  EXPECT_THAT(ListNames(Temp()), IsEmpty()) << "volumes left behind";

  // The outcome, and with a failure its reason: never "Chyba: " with nothing after it.
  const std::string name = Input.substr(Input.rfind('/') + 1);
  const std::string ok = Outcomes + name + (shipment ? ".ok.xml" : ".ok");
  const std::string ko = Outcomes + name + (shipment ? ".ko.xml" : ".ko");
  const std::string failed = shipment ? "[900] Nepodařilo se zpracovat zásilku " + name + ". Chyba: "
                                      : "[900] Nepodařilo se zpracovat zakázku " + name + ". Chyba: ";
  switch (row.Expected) {
    case TOutcome::Ok:
      EXPECT_TRUE(Exists(ok)) << ok;
      EXPECT_FALSE(Exists(ko)) << ko;
      EXPECT_THAT(run.AppLog, Not(HasSubstr("[900]")));
      break;
    case TOutcome::Ko:
      if (!shipment) {
        EXPECT_TRUE(Exists(ko)) << ko;
      }
      EXPECT_FALSE(Exists(ok)) << ok;
      EXPECT_THAT(run.AppLog, HasSubstr(failed));
      break;
    case TOutcome::KoOrNone:
      EXPECT_FALSE(Exists(ok)) << ok;
      break;
  }
  for (const auto& line : Lines(run.AppLog)) {
    if (line.find(failed) != std::string::npos) {
      EXPECT_NE(line.substr(line.find(failed) + failed.size(), 5), "[APL]") << "a failure without its reason: " << line;
    }
  }
  // Every error record of a transfer log carries its code.
  for (const auto& line : Lines(TransferLogs(Work.Path()) + TransferLogs(Work / "job"))) {
    if (line.find("[ERROR   ]") != std::string::npos) {
      EXPECT_EQ(line.substr(line.find("[ERROR   ]") + 10, 1), "[") << "a record without its code: " << line;
    }
  }

  if (row.Check) row.Check(*this, run);
}

// Names whose order differs between file systems: created in a shuffled order.
const std::vector<std::string> NameOrder = {"0 obalka.pdf", "A10.pdf", "a2.pdf", "B.pdf", "c.pdf", "Zprava.pdf",
                                            "_priloha.pdf", "\xC4\x8D" "lanek.pdf", "\xC5\xA1" "ek.pdf", "\xC5\xBE" "adost.pdf"};

const TRow Rows[] = {
    // ---- special files among the inputs: refused at once, never waited for
    {"FifoAsDocument", TOutcome::Ko,
     [](InputsEndToEnd& T) {
       const std::string doc = T.Work.Write("docs/a.pdf", PdfLike(30000, 1));
       MakeFifo(T.Work / "docs/b.pdf");
       T.Input = T.Work.Write("zakazka.cfg", OrderText({doc, T.Work / "docs/b.pdf"}));
       T.Outcomes = T.Work.Path() + "/";
       return std::vector<std::string>{"orvel", "-f=" + T.Input};
     },
     [](InputsEndToEnd& T, const TClientRun& Run) {
       EXPECT_THAT(T.TransferLog(), HasSubstr("[112] Nepodařila se komprese dat. Chyba: Cannot open file " +
                                                    T.Work / "docs/b.pdf: " + Fifo));
       EXPECT_THAT(Run.AppLog, HasSubstr(Fifo));
       EXPECT_THAT(T.Sandbox.InventoryLines("transfer"), IsEmpty());
     }},
    {"FifoAsOrderFile", TOutcome::Ko,
     [](InputsEndToEnd& T) {
       MakeFifo(T.Work / "zakazka.cfg");
       T.Input = T.Work / "zakazka.cfg";
       T.Outcomes = T.Work.Path() + "/";
       return std::vector<std::string>{"orvel", "-f=" + T.Input};
     },
     [](InputsEndToEnd& T, const TClientRun&) {
       EXPECT_THAT(T.TransferLog(), HasSubstr("[102] Nepodařilo se načíst konfigurační soubor " + T.Input +
                                                    ". Chyba: " + Fifo));
     }},
    {"FifoAsOrderFileStopped", TOutcome::KoOrNone,
     [](InputsEndToEnd& T) {
       MakeFifo(T.Work / "zakazka.cfg");
       T.Input = T.Work / "zakazka.cfg";
       T.Outcomes = T.Work.Path() + "/";
       return std::vector<std::string>{"orvel", "-f=" + T.Input};
     },
     {}, "Start vlákna"},
    {"FifoAsShipment", TOutcome::Ko,
     [](InputsEndToEnd& T) {
       MakeFifo(T.Work / "zasilka.xml");
       T.Input = T.Work / "zasilka.xml";
       T.Outcomes = T.Work.Path() + "/";
       return std::vector<std::string>{"kalvio", "-u=demo", "-p=" + Password, "-f=" + T.Input};
     },
     [](InputsEndToEnd& T, const TClientRun& Run) {
       EXPECT_THAT(Run.Console, Contains("[133] Nepodařil se přenos souboru"));
       EXPECT_THAT(Run.AppLog, HasSubstr("Cannot open file \"" + T.Input + "\": " + Fifo));
       EXPECT_THAT(T.Sandbox.InventoryLines("shipment"), IsEmpty());
     }},

    // ---- a console that went away never stops the work
    {"ClosedConsole", TOutcome::Ok,
     [](InputsEndToEnd& T) {
       const std::string doc = T.Work.Write("docs/velky.pdf", PdfLike(6 << 20, 2));
       T.Input = T.Work.Write("zakazka.cfg", OrderText({doc}));
       T.Outcomes = T.Work.Path() + "/";
       return std::vector<std::string>{"orvel", "-f=" + T.Input};
     },
     [](InputsEndToEnd& T, const TClientRun& Run) {
       EXPECT_EQ(Run.Console, std::vector<std::string>{"Start aplikace"});
       EXPECT_THAT(Run.AppLog, HasSubstr("[150] Zakázka zakazka.cfg byla přenesena a uzavřena pod číslem ZK0000001"));
       EXPECT_EQ(T.EntryNames(), std::vector<std::string>{"velky.pdf"});
     },
     nullptr, true},

    // ---- a pattern over the order's own folder: the documents only
    {"PatternOverTheOrdersFolder", TOutcome::Ok,
     [](InputsEndToEnd& T) {
       T.Work.Write("job/a.pdf", PdfLike(20000, 3));
       T.Work.Write("job/b.txt", "dopis\n");
       T.Work.Write("job/starsi.cfg.ok", "");                            // another order's control file
       T.Work.Write("job/zasilka.xml.ko.xml", "<chyby stav=\"1\"/>");     // a shipment's result
       T.Work.Write("job/Zentrik_pid_00000001.00.zakazka.cfg.log", "x");  // an earlier transfer log
       MakeFifo(T.Work / "job/c.pdf");
       T.Input = T.Work.Write("job/zakazka.cfg", OrderText({T.Work / "job/*"}));
       T.Outcomes = T.Work / "job/";
       return std::vector<std::string>{"orvel", "-f=" + T.Input};  // the transfer log is written in job/
     },
     [](InputsEndToEnd& T, const TClientRun&) {
       EXPECT_EQ(T.EntryNames(), (std::vector<std::string>{"a.pdf", "b.txt"}));
     }},
    {"OrderFileNamedAsDocument", TOutcome::Ko,
     [](InputsEndToEnd& T) {
       T.Input = T.Work / "zakazka.cfg";
       T.Work.Write("zakazka.cfg", OrderText({T.Work.Write("docs/a.pdf", "a"), T.Input}));
       T.Outcomes = T.Work.Path() + "/";
       return std::vector<std::string>{"orvel", "-f=" + T.Input};
     },
     [](InputsEndToEnd& T, const TClientRun&) {
       EXPECT_THAT(T.TransferLog(), HasSubstr("[107] Nepodařilo se načíst soubor " + T.Input +
                                                    ". Chyba: je to sám konfigurační soubor zakázky"));
       EXPECT_THAT(T.Sandbox.InventoryLines("transfer"), IsEmpty());
     }},

    // ---- volumes in a folder of their own that nobody can predict or enter
    {"VolumesInAPrivateFolder", TOutcome::Ok,
     [](InputsEndToEnd& T) {
       EXPECT_TRUE(T.Sandbox.StallNext("order2", 1500));
       T.Input = T.Work.Write("zakazka.cfg", OrderText({T.Work.Write("docs/a.pdf", PdfLike(50000, 4))}));
       T.Outcomes = T.Work.Path() + "/";
       return std::vector<std::string>{"orvel", "-f=" + T.Input};
     },
     [](InputsEndToEnd& T, const TClientRun&) {
       ASSERT_EQ(T.SeenInTemp.size(), 1u);
       const std::string folder = T.SeenInTemp[0];
       EXPECT_EQ(folder.rfind("zentrik-", 0), 0u) << folder;
       EXPECT_EQ(folder.size(), 20u) << folder;
       EXPECT_EQ(T.FolderMode, 0700u) << folder;
       // The service sees the volumes under their usual names.
       EXPECT_THAT(T.Sandbox.InventoryLines("volume"), Contains(HasSubstr(" name=zakaz")));
     }},

    // ---- a pattern's matches in name order, whatever order the folder lists them in
    {"PatternInNameOrder", TOutcome::Ok,
     [](InputsEndToEnd& T) {
       for (size_t i = 0; i < NameOrder.size(); ++i)
         T.Work.Write("docs/" + NameOrder[(i * 3) % NameOrder.size()], "obsah " + std::to_string(i));
       T.Input = T.Work.Write("zakazka.cfg", OrderText({T.Work / "docs/*.pdf"}));
       T.Outcomes = T.Work.Path() + "/";
       return std::vector<std::string>{"orvel", "-f=" + T.Input};
     },
     [](InputsEndToEnd& T, const TClientRun&) { EXPECT_EQ(T.EntryNames(), NameOrder); }},

    // ---- failures that say why, with the code of their step
    {"OrderWithoutDocuments", TOutcome::Ko,
     [](InputsEndToEnd& T) {
       T.Input = T.Work.Write("zakazka.cfg", OrderText({}));
       T.Outcomes = T.Work.Path() + "/";
       return std::vector<std::string>{"orvel", "-f=" + T.Input};
     },
     [](InputsEndToEnd& T, const TClientRun& Run) {
       const std::string reason = "zakázka neuvádí žádný dokument (řádek soubor=)";
       EXPECT_THAT(T.TransferLog(), HasSubstr("[112] Nepodařila se komprese dat. Chyba: " + reason));
       EXPECT_THAT(Run.AppLog, HasSubstr("Chyba: " + reason));
     }},
    {"OrderFileInUtf16WithoutMark", TOutcome::Ko,
     [](InputsEndToEnd& T) {
       std::string utf16;
       for (char c : OrderText({T.Work.Write("docs/a.pdf", "a")})) utf16 += std::string{c, '\0'};
       T.Input = T.Work.Write("zakazka.cfg", utf16);
       T.Outcomes = T.Work.Path() + "/";
       return std::vector<std::string>{"orvel", "-f=" + T.Input};
     },
     [](InputsEndToEnd& T, const TClientRun& Run) {
       EXPECT_THAT(T.TransferLog(), HasSubstr("[102] Nepodařilo se načíst konfigurační soubor " + T.Input +
                                                    ". Chyba: soubor není textový"));
       EXPECT_THAT(Run.AppLog, HasSubstr("Chyba: soubor není textový"));
     }},
    {"PatternWithoutFolder", TOutcome::Ko,
     [](InputsEndToEnd& T) {
       T.Work.Write("a.pdf", "a");
       T.Input = T.Work.Write("zakazka.cfg", OrderText({"*.pdf"}));
       T.Outcomes = T.Work.Path() + "/";
       return std::vector<std::string>{"orvel", "-f=" + T.Input};
     },
     [](InputsEndToEnd& T, const TClientRun& Run) {
       EXPECT_THAT(T.TransferLog(),
                   HasSubstr("[107] Nepodařilo se načíst soubor *.pdf. Chyba: vzor souborů neuvádí složku"));
       EXPECT_THAT(Run.AppLog, HasSubstr("Chyba: *.pdf: vzor souborů neuvádí složku"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Inputs, InputsEndToEnd, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<TRow>& Info) { return std::string(Info.param.Name); });

}  // namespace
