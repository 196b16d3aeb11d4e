// Every outcome reaches the user, whatever the files around the client are: the built client
// against the sandbox, one row per way an outcome file can be in the way (a planted link, a
// file of the other outcome, a directory at its name, a folder the client may not write, a
// name an earlier input of the run has claimed) and per failure that used to give no reason.
// Each row checks the console (standard output and error), the logs and the files left.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uEndToEnd.h"

namespace {

namespace fs = std::filesystem;

const std::string Setpriv = "/usr/bin/setpriv";

// A shipment whose content differs by Note, so that the sandbox never sees a duplicate.
std::string ShipmentText(const std::string& Note) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zasilka><adresat>Jana" + Note + "</adresat></zasilka>\n";
}

// What one row works with: a folder, the sandbox and the run's results.
struct TStage {
  TTempDir Work;
  TSandbox Sandbox;
  TProcessResult Process;
  std::vector<std::string> Console;  // standard output, line by line
  std::string AppLog;

  std::string operator/(const std::string& Name) const { return Work / Name; }

  // An order file in Dir with one small document; a wrong password gets it refused.
  std::string Order(const std::string& Dir, const std::string& Password = "demo123", const std::string& User = "demo") {
    const std::string doc = Work.Write(Dir + "/dopis.txt", "Vážený pane,\n" + Dir + "\n");
    return Work.Write(Dir + "/o.cfg", "jmeno=" + User + "\nheslo=" + Password + "\nstandzak=STD\nsoubor=" + doc + "\n");
  }
  std::string Shipment(const std::string& Path, const std::string& Note = "") {
    return Work.Write(Path, ShipmentText(Note));
  }
  void Directory(const std::string& Name) const { fs::create_directories(Work / Name); }
  void Link(const std::string& Target, const std::string& Name) const { fs::create_symlink(Target, Work / Name); }
  bool IsLink(const std::string& Name) const { return fs::is_symlink(fs::symlink_status(Work / Name)); }
  std::string TransferLog(const std::string& Dir) const {
    std::string all;
    for (const auto& n : ListNames(Dir))
      if (n.ends_with(".log")) all += ReadText(Dir + "/" + n);
    return all;
  }
  bool Shows(const std::string& Line) const {
    return std::find(Console.begin(), Console.end(), Line) != Console.end();
  }
  size_t Index(const std::string& Line) const {
    return static_cast<size_t>(std::find(Console.begin(), Console.end(), Line) - Console.begin());
  }
};

struct TRow {
  const char* Name;
  // Sets the stage up; returns the client's arguments ("-t" is added).
  std::function<std::vector<std::string>(TStage&)> Prepare;
  std::function<void(TStage&)> Check;
  // Run as a user who may not write the folders made read-only here (root writes anywhere).
  bool Unprivileged = false;
};

void PrintTo(const TRow& Row, std::ostream* Out) { *Out << Row.Name; }

const std::vector<std::string> Kalvio{"kalvio", "-u=demo", "-p=demo123"};

std::vector<std::string> With(std::vector<std::string> Args, const std::vector<std::string>& More) {
  Args.insert(Args.end(), More.begin(), More.end());
  return Args;
}

class OutcomesEndToEnd : public testing::TestWithParam<TRow> {};

TEST_P(OutcomesEndToEnd, EveryOutcomeReachesTheUser) {
  const TRow& row = GetParam();
  TStage s;
  std::vector<std::string> args = row.Prepare(s);
  fs::create_directories(s / "tmp");
  args.push_back("-t=" + s / "tmp");

  RemoveAll(s / "logs");
  std::string program = BinDir() + "/zentrik";
  if (row.Unprivileged && ::geteuid() == 0) {
    if (::access(Setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "root, and no setpriv to drop the privilege";
    const std::vector<std::string> user{"--reuid=65534", "--regid=65534", "--clear-groups"};
    // A build in a folder only root may enter (a clone in /root) cannot be run as another user.
    const TProcessResult reach = RunProcess(
        Setpriv, With(user, {"/bin/sh", "-c", "test -x \"$0\" && test -r \"$1\"", program, s.Sandbox.CaFile()}));
    if (reach.ExitCode != 0) GTEST_SKIP() << "the client or its CA is out of an unprivileged user's reach";
    // The user may write every folder of the stage but those made read-only for it.
    fs::permissions(s.Work.Path(), fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(s.Work.Path()))
      if (e.is_directory() && (e.status().permissions() & fs::perms::owner_write) != fs::perms::none)
        fs::permissions(e.path(), fs::perms::all);
    args.insert(args.begin(), program);
    args.insert(args.begin(), user.begin(), user.end());
    program = Setpriv;
  }
  s.Process = RunProcess(program, args, s.Work.Path(), "", 120000);
  s.Console = Lines(s.Process.Out);
  s.AppLog = ApplicationLogs(s / "logs");

  EXPECT_FALSE(s.Process.TimedOut);
  EXPECT_EQ(s.Process.ExitCode, 0) << s.Process.Err;
  EXPECT_THAT(s.Console, Not(Contains(testing::ContainsRegex("^E[A-Za-z]+: ")))) << "an error class on the console";
  EXPECT_THAT(ListNames(s / "tmp"), IsEmpty());
  row.Check(s);
  // Whatever failed, nothing was left half-written beside an outcome file.
  for (const auto& e : fs::recursive_directory_iterator(s.Work.Path()))
    EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".zentrik-")));
}

const TRow Rows[] = {
    // A link planted where an outcome file goes is replaced; what it points to stays as it was.
    {"LinkAsControlFile",
     [](TStage& s) {
       s.Directory("res");
       s.Link(s.Work.Write("victim", "keep"), "res/o.cfg.ok");
       return std::vector<std::string>{"orvel", "-f=" + s.Order("job"), "-lf=" + s / "res"};
     },
     [](TStage& s) {
       EXPECT_TRUE(s.Shows("Zakázka o.cfg byla uzavřena pod číslem ZK0000001"));
       EXPECT_EQ(ReadText(s / "victim"), "keep");
       EXPECT_FALSE(s.IsLink("res/o.cfg.ok"));
       EXPECT_TRUE(fs::is_regular_file(s / "res/o.cfg.ok"));
       EXPECT_EQ(fs::file_size(s / "res/o.cfg.ok"), 0u);
     }},
    {"LinkAsResultFile",
     [](TStage& s) {
       s.Link(s.Work.Write("victim", "keep"), "s.xml.ok.xml");
       return With(Kalvio, {"-f=" + s.Shipment("s.xml")});
     },
     [](TStage& s) {
       EXPECT_TRUE(s.Shows("Zásilka byla založena pod číslem KZ0000001"));
       EXPECT_EQ(ReadText(s / "victim"), "keep");
       EXPECT_FALSE(s.IsLink("s.xml.ok.xml"));
       EXPECT_THAT(ReadText(s / "s.xml.ok.xml"), HasSubstr("<kod_objednavky>KZ0000001</kod_objednavky>"));
     }},
    // An outcome file of the other kind, left by an earlier run, goes: never ".ok" beside ".ko".
    {"SuccessRemovesAnEarlierKo",
     [](TStage& s) {
       const std::string order = s.Order("job");
       s.Work.Write("job/o.cfg.ko", "");
       return std::vector<std::string>{"orvel", "-f=" + order};
     },
     [](TStage& s) {
       EXPECT_TRUE(Exists(s / "job/o.cfg.ok"));
       EXPECT_FALSE(Exists(s / "job/o.cfg.ko"));
     }},
    {"FailureRemovesAnEarlierOk",
     [](TStage& s) {
       const std::string order = s.Order("job", "spatne");
       s.Work.Write("job/o.cfg.ok", "");
       return std::vector<std::string>{"orvel", "-f=" + order};
     },
     [](TStage& s) {
       EXPECT_TRUE(s.Shows("Nepodařilo se zpracovat zakázku o.cfg"));
       EXPECT_TRUE(Exists(s / "job/o.cfg.ko"));
       EXPECT_FALSE(Exists(s / "job/o.cfg.ok"));
     }},
    {"RefusalRemovesAnEarlierOkXml",
     [](TStage& s) {
       s.Work.Write("s.xml.ok.xml", "<earlier/>");
       return std::vector<std::string>{"kalvio", "-u=demo", "-p=spatne", "-f=" + s.Shipment("s.xml")};
     },
     [](TStage& s) {
       EXPECT_TRUE(s.Shows("Nepodařilo se zpracovat zásilku s.xml"));
       EXPECT_TRUE(Exists(s / "s.xml.ko.xml"));
       EXPECT_FALSE(Exists(s / "s.xml.ok.xml"));
     }},
    {"AcceptanceRemovesAnEarlierKoXml",
     [](TStage& s) {
       s.Work.Write("s.xml.ko.xml", "<earlier/>");
       return With(Kalvio, {"-f=" + s.Shipment("s.xml")});
     },
     [](TStage& s) {
       EXPECT_TRUE(Exists(s / "s.xml.ok.xml"));
       EXPECT_FALSE(Exists(s / "s.xml.ko.xml"));
     }},
    // An outcome file that cannot be written is said on standard error and in the log.
    {"ControlFileCannotBeWritten",
     [](TStage& s) {
       const std::string order = s.Order("job");
       s.Directory("job/o.cfg.ok");
       return std::vector<std::string>{"orvel", "-f=" + order};
     },
     [](TStage& s) {
       const std::string text = "Nepodařilo se zapsat kontrolní soubor " + s / "job/o.cfg.ok" + ". Chyba: Is a directory";
       EXPECT_TRUE(s.Shows("Zakázka o.cfg byla uzavřena pod číslem ZK0000001"));
       EXPECT_THAT(s.Process.Err, HasSubstr(text + "\n"));
       EXPECT_THAT(s.AppLog, HasSubstr("[ERROR  ] [160] " + text + " [APL]"));
       EXPECT_FALSE(Exists(s / "job/o.cfg.ko"));
     }},
    {"AcceptedShipmentsAnswerCannotBeStored",
     [](TStage& s) {
       s.Directory("s.xml.ok.xml");
       return With(Kalvio, {"-f=" + s.Shipment("s.xml")});
     },
     [](TStage& s) {
       // The service holds the shipment: its numbers are on the console and in the log.
       const std::string text = "Zásilka byla přijata pod číslem KZ0000001, podací číslo RR000000001CZ, ale odpověď "
                                "se nepodařilo uložit do souboru " + s / "s.xml.ok.xml" + ". Chyba: Is a directory";
       EXPECT_TRUE(s.Shows("[162] " + text));
       EXPECT_TRUE(s.Shows("Nepodařilo se zpracovat zásilku s.xml"));
       EXPECT_THAT(s.Process.Err, HasSubstr(text + "\n"));
       EXPECT_THAT(s.AppLog, HasSubstr("[900] Nepodařilo se zpracovat zásilku s.xml. Chyba: [162] " + text + " [APL]"));
       EXPECT_THAT(s.Sandbox.InventoryLines("shipment"), SizeIs(1));
     }},
    {"RefusedShipmentsAnswerCannotBeStored",
     [](TStage& s) {
       s.Directory("s.xml.ko.xml");
       return std::vector<std::string>{"kalvio", "-u=demo", "-p=spatne", "-f=" + s.Shipment("s.xml")};
     },
     [](TStage& s) {
       const std::string text =
           "Nepodařilo se uložit odpověď služby do souboru " + s / "s.xml.ko.xml" + ". Chyba: Is a directory";
       EXPECT_THAT(s.Process.Err, HasSubstr(text + "\n"));
       EXPECT_THAT(s.AppLog, HasSubstr("[ERROR  ] [161] " + text + " [APL]"));
       // The failure line keeps the service's own reason.
       EXPECT_THAT(s.AppLog, HasSubstr("[900] Nepodařilo se zpracovat zásilku s.xml. Chyba: Neplatné uživatelské "
                                       "jméno nebo heslo [APL]"));
     }},
    // A transfer-log folder the client may not write: the outcome is still said, and so is
    // what could not be recorded.
    {"TransferLogFolderCannotBeWritten",
     [](TStage& s) {
       s.Directory("res");
       fs::permissions(s / "res", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
       return std::vector<std::string>{"orvel", "-f=" + s.Order("job"), "-lf=" + s / "res"};
     },
     [](TStage& s) {
       EXPECT_TRUE(s.Shows("Zakázka o.cfg byla uzavřena pod číslem ZK0000001"));
       const std::string log = "Nepodařilo se zapisovat do logu " + s / "res/";
       const std::string control = "Nepodařilo se zapsat kontrolní soubor " + s / "res/o.cfg.ok" + ". Chyba: ";
       EXPECT_THAT(s.Process.Err, HasSubstr(log));
       EXPECT_THAT(s.Process.Err, HasSubstr(control + "Permission denied\n"));
       EXPECT_THAT(s.AppLog, HasSubstr("[164] " + log));
       EXPECT_THAT(s.AppLog, HasSubstr("[160] " + control));
       EXPECT_THAT(ListNames(s / "res"), IsEmpty());
     },
     true},
    {"ApplicationLogFolderCannotBeWritten",
     [](TStage& s) {
       s.Directory("applog");
       fs::permissions(s / "applog", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
       return std::vector<std::string>{"orvel", "-f=" + s.Order("job"), "-l=" + s / "applog"};
     },
     [](TStage& s) {
       EXPECT_TRUE(s.Shows("Zakázka o.cfg byla uzavřena pod číslem ZK0000001"));
       const std::string told = "Nepodařilo se zapisovat do logu " + s / "applog/";
       EXPECT_THAT(s.Process.Err, HasSubstr(told));
       EXPECT_EQ(s.Process.Err.find(told), s.Process.Err.rfind(told)) << "said once";
       EXPECT_TRUE(Exists(s / "job/o.cfg.ok"));
     },
     true},
    // An input whose results would replace an earlier input's is refused before anything is sent.
    {"TwoShipmentsOfOneNameInOneRun",
     [](TStage& s) {
       s.Shipment("a/s.xml", " A");
       s.Shipment("b/s.xml", " B");
       return With(Kalvio, {"-f:(\"a/s.xml\",\"b/s.xml\")", "-lf=res"});
     },
     [](TStage& s) {
       const std::string refused = "Nepodařilo se zpracovat zásilku s.xml";
       ASSERT_TRUE(s.Shows(refused));
       EXPECT_LT(s.Index(refused), s.Index("Start vlákna s.xml")) << "refused before anything is sent";
       EXPECT_TRUE(s.Shows("Zásilka byla založena pod číslem KZ0000001"));
       const std::string reason = "Soubor b/s.xml se neodesílá: jeho výsledek by ve složce " + s / "res/" +
                                  " přepsal výsledek souboru a/s.xml zadaného dříve v tomto běhu.";
       EXPECT_THAT(s.Process.Err, HasSubstr(reason + "\n"));
       EXPECT_THAT(s.AppLog, HasSubstr("[900] Nepodařilo se zpracovat zásilku s.xml. Chyba: [165] " + reason));
       EXPECT_THAT(ListNames(s / "res"), testing::ElementsAre("s.xml.ok.xml"));
       EXPECT_THAT(ReadText(s / "res/s.xml.ok.xml"), HasSubstr("KZ0000001"));
       EXPECT_THAT(s.Sandbox.InventoryLines("shipment"), SizeIs(1));
     }},
    {"TwoOrdersOfOneNameInOneRun",
     [](TStage& s) {
       s.Order("a");
       s.Order("b", "spatne");
       return std::vector<std::string>{"orvel", "-f:(\"a/o.cfg\",\"b/o.cfg\")", "-lf=res"};
     },
     [](TStage& s) {
       EXPECT_TRUE(s.Shows("Nepodařilo se zpracovat zakázku o.cfg"));
       EXPECT_TRUE(s.Shows("Zakázka o.cfg byla uzavřena pod číslem ZK0000001"));
       EXPECT_THAT(s.Process.Err, HasSubstr("Soubor b/o.cfg se neodesílá"));
       EXPECT_THAT(s.AppLog, HasSubstr("[900] Nepodařilo se zpracovat zakázku o.cfg. Chyba: [165] Soubor b/o.cfg"));
       // The first order's outcome stands alone: the refused one writes no ".ko" over it.
       EXPECT_TRUE(Exists(s / "res/o.cfg.ok"));
       EXPECT_FALSE(Exists(s / "res/o.cfg.ko"));
       EXPECT_THAT(s.Sandbox.InventoryLines("transfer"), SizeIs(1));
     }},
    // A proxy port that is not a number fails the transfer itself, with its reason.
    {"ProxyPortNotANumberFailsTheOrder",
     [](TStage& s) { return std::vector<std::string>{"orvel", "-f=" + s.Order("job"), "-x=127.0.0.1:abc"}; },
     [](TStage& s) {
       EXPECT_THAT(s.Console, Not(Contains(HasSubstr("EConvertError"))));
       EXPECT_TRUE(s.Shows("Nepodařilo se zpracovat zakázku o.cfg"));
       EXPECT_THAT(s.AppLog,
                   HasSubstr("[900] Nepodařilo se zpracovat zakázku o.cfg. Chyba: 'abc' is not a valid integer value"));
       EXPECT_THAT(s.TransferLog(s / "job"), HasSubstr("[ERROR   ]'abc' is not a valid integer value [o.cfg]"));
       EXPECT_TRUE(Exists(s / "job/o.cfg.ko"));
       EXPECT_THAT(s.Sandbox.InventoryLines("transfer"), IsEmpty());
     }},
    {"ProxyPortNotANumberFailsTheShipment",
     [](TStage& s) { return With(Kalvio, {"-f=" + s.Shipment("s.xml"), "-x=127.0.0.1:abc"}); },
     [](TStage& s) {
       EXPECT_THAT(s.Console, Not(Contains(HasSubstr("EConvertError"))));
       EXPECT_TRUE(s.Shows("'abc' is not a valid integer value"));
       EXPECT_TRUE(s.Shows("Nepodařilo se zpracovat zásilku s.xml"));
       EXPECT_THAT(s.AppLog,
                   HasSubstr("[900] Nepodařilo se zpracovat zásilku s.xml. Chyba: 'abc' is not a valid integer value"));
       EXPECT_FALSE(Exists(s / "s.xml.ok.xml"));
       EXPECT_FALSE(Exists(s / "s.xml.ko.xml"));
     }},
    // Failures whose record used to end in "Chyba: " with nothing after it.
    {"HashOf39Characters",
     [](TStage& s) {
       EXPECT_TRUE(s.Sandbox.WrongHashLength(39));
       return std::vector<std::string>{"orvel", "-f=" + s.Order("job")};
     },
     [](TStage& s) {
       const std::string reason = "HASH přenosu má 39 znaků místo 40";
       EXPECT_THAT(s.AppLog, HasSubstr("[900] Nepodařilo se zpracovat zakázku o.cfg. Chyba: " + reason + " [APL]"));
       EXPECT_THAT(s.TransferLog(s / "job"),
                   HasSubstr("[ERROR   ][123] Nepodařilo se načíst odpověď ze serveru. Chyba: " + reason));
     }},
    {"HashOf41Characters",
     [](TStage& s) {
       EXPECT_TRUE(s.Sandbox.WrongHashLength(41));
       return std::vector<std::string>{"orvel", "-f=" + s.Order("job")};
     },
     [](TStage& s) {
       EXPECT_THAT(s.AppLog, HasSubstr("Chyba: HASH přenosu má 41 znaků místo 40 [APL]"));
     }},
    {"EmptyUserAndPassword",
     [](TStage& s) { return std::vector<std::string>{"orvel", "-f=" + s.Order("job", " ", "")}; },
     [](TStage& s) {
       EXPECT_THAT(s.AppLog, HasSubstr("[900] Nepodařilo se zpracovat zakázku o.cfg. Chyba: [104] Není vyplněno "
                                       "uživatelské jméno; [105] Není vyplněno uživatelské heslo [APL]"));
       EXPECT_TRUE(Exists(s / "job/o.cfg.ko"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Rows, OutcomesEndToEnd, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<TRow>& Info) { return std::string(Info.param.Name); });

}  // namespace
