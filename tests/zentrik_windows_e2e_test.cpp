// The Windows programs end to end under Wine, against the sandbox of the Linux build: an
// order, a shipment and a self-upgrade in which update.exe closes the running zentrik.exe
// through its window. What is Windows' own is checked here: the whole command line with the
// program path, "\" paths, CR LF console lines, Czech names through the UTF-8 code page, the
// names zentrik.exe, update.exe and .backup.exe.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "uConnectProxy.h"
#include "platform/uPlatform.h"
#include "uEndToEnd.h"

namespace {

// Console lines without their CR LF.
std::vector<std::string> ConsoleLines(const std::string& Out) {
  std::vector<std::string> lines = Lines(Out);
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  return lines;
}

// Whether a log's every line ends in CR LF, as Windows text files end them.
bool EveryLineEndsInCrLf(const std::string& Text) {
  if (Text.empty() || Text.back() != '\n') return false;
  for (size_t i = 0; i < Text.size(); ++i)
    if (Text[i] == '\n' && (i == 0 || Text[i - 1] != '\r')) return false;
  return true;
}

std::string Backslashes(std::string P) {
  for (auto& c : P)
    if (c == '/') c = '\\';
  return P;
}

class WindowsEndToEnd : public testing::Test {
 protected:
  TProcessResult Run(const std::vector<std::string>& Args, const std::string& Dir) {
    TProcessResult r = RunProcess(BinDir() + "\\zentrik.exe", Args, Dir, "", 120000);
    EXPECT_FALSE(r.TimedOut) << r.Out;
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    return r;
  }

  TTempDir fWork;
  std::string fDir = Backslashes(fWork.Path()) + "\\";
};

TEST_F(WindowsEndToEnd, OrderWithCzechNamesIsPackedSentAndClosed) {
  TSandbox sandbox;
  std::vector<std::string> docs = {fWork.Write("doklady\\faktura 1.pdf", std::string(300000, 'f')),
                                   fWork.Write("doklady\\p\xC5\x99\xC3\xADloha.txt", "P\xC5\x99\xC3\xADloha\r\n")};
  std::string text = "jmeno=demo\r\nheslo=demo123\r\nstandzak=STD1\r\npoznamka=B\xC5\x99" "ezen\r\n";
  for (const auto& d : docs) text += "soubor=" + Backslashes(d) + "\r\n";
  std::string order = Backslashes(fWork.Write("zak\xC3\xA1zka.cfg", text));

  TProcessResult r = Run({"orvel", "-f=" + order, "-t=" + fDir + "tmp"}, fDir);
  auto console = ConsoleLines(r.Out);
  EXPECT_THAT(console, Contains("Start vlákna zakázka.cfg")) << r.Out;
  EXPECT_THAT(console, Contains("Zakázka zakázka.cfg byla uzavřena pod číslem ZK0000001")) << r.Out;
  EXPECT_THAT(r.Out, HasSubstr("\r\n")) << "console lines end with CR LF";
  EXPECT_TRUE(Exists(order + ".ok"));
  EXPECT_THAT(ListNames(fDir + "tmp"), IsEmpty());
  const std::string appLog = ApplicationLogs(fDir + "logs");
  EXPECT_THAT(appLog, HasSubstr("[150] Zakázka zakázka.cfg byla přenesena a uzavřena"));
  EXPECT_TRUE(EveryLineEndsInCrLf(appLog)) << appLog;
  std::string transferLog;
  const std::string suffix = ".zakázka.cfg.log";
  for (const auto& name : ListNames(fWork.Path()))
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      transferLog += ReadText(fDir + name);
  EXPECT_THAT(transferLog, HasSubstr("[150] ")) << transferLog;
  EXPECT_TRUE(EveryLineEndsInCrLf(transferLog)) << transferLog;

  auto entries = sandbox.InventoryLines("entry");
  ASSERT_THAT(entries, SizeIs(2)) << sandbox.Inventory();
  EXPECT_THAT(entries, Contains(HasSubstr("name=příloha.txt")));
  EXPECT_THAT(entries, Contains(HasSubstr("name=faktura 1.pdf")));
  // The archive the Windows build wrote, as 7-Zip itself reads it.
  EXPECT_THAT(sandbox.SevenZipTest(), AllOf(HasSubstr("Files: 2"), HasSubstr("Everything is Ok")));
}

TEST_F(WindowsEndToEnd, ShipmentIsAcceptedAndItsAnswerStored) {
  TSandbox sandbox;
  fWork.Write("zásilka.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zasilka><adresat>Jana Nováková</adresat></zasilka>\n");
  TProcessResult r = Run({"kalvio", "-u=demo", "-p=demo123", "-f=zásilka.xml"}, fDir);
  auto console = ConsoleLines(r.Out);
  EXPECT_THAT(console, Contains("Zásilka byla založena pod číslem KZ0000001")) << r.Out;
  EXPECT_THAT(ReadText(fDir + "zásilka.xml.ok.xml"), HasSubstr("<kod_objednavky>KZ0000001</kod_objednavky>"));
  EXPECT_THAT(sandbox.InventoryLines("shipment"), SizeIs(1));
}

// A proxy that asks for NTLM, passed with the credentials of -x through Wine's NTLM package:
// the version check and the shipment each go through it.
TEST_F(WindowsEndToEnd, ShipmentPassesAnNtlmProxyWithTheCredentialsOfX) {
  TSandbox sandbox;
  TConnectProxy proxy(TProxyScheme::psNtlm, "proxyuser", "Heslo-2026");
  fWork.Write("zásilka.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zasilka/>\n");
  TProcessResult r = Run({"kalvio", "-u=demo", "-p=demo123", "-f=zásilka.xml",
                          "-x=http://proxyuser:Heslo-2026@127.0.0.1:" + std::to_string(proxy.Port())},
                         fDir);
  EXPECT_THAT(ConsoleLines(r.Out), Contains("Zásilka byla založena pod číslem KZ0000001")) << r.Out;
  int tunnels = 0;
  for (const auto& q : proxy.Requests())
    if (q.Tunnelled) {
      ++tunnels;
      EXPECT_EQ(q.NtlmMessage, 3);
      EXPECT_NE(q.NtlmUser.find("proxyuser"), std::string::npos) << q.NtlmUser;
    }
  EXPECT_GE(tunnels, 1);
  EXPECT_THAT(ApplicationLogs(fDir + "logs"), Not(HasSubstr("Heslo-2026")));
}

// The reader of the client's output goes away after its first line (as with a pipe into a
// program that stops reading): every later write fails with a broken pipe, and the order is
// still packed, sent, closed and recorded.
TEST_F(WindowsEndToEnd, ClosedOutputPipeNeverStopsTheOrder) {
  TSandbox sandbox;
  const std::string doc = Backslashes(fWork.Write("doklady\\velky.pdf", std::string(3 << 20, 'v')));
  const std::string order = Backslashes(
      fWork.Write("zakazka.cfg", "jmeno=demo\r\nheslo=demo123\r\nstandzak=STD1\r\nsoubor=" + doc + "\r\n"));

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null;
  si.hStdOutput = writeEnd;
  si.hStdError = null;
  PROCESS_INFORMATION pi{};
  // The paths hold no blank: the options go as they are.
  std::wstring cmd = Platform::Wide("\"" + BinDir() + "\\zentrik.exe\" orvel -f=" + order + " -t=" + fDir + "tmp");
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             Platform::Wide(fDir).c_str(), &si, &pi));
  CloseHandle(writeEnd);
  CloseHandle(null);
  std::string first;
  char c;
  DWORD n = 0;
  while (ReadFile(readEnd, &c, 1, &n, nullptr) && n == 1 && c != '\n') first += c;
  CloseHandle(readEnd);
  const bool ended = WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0;
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  if (!ended) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  EXPECT_TRUE(ended);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(first, "Start aplikace\r");
  EXPECT_TRUE(Exists(order + ".ok"));
  EXPECT_THAT(ListNames(fDir + "tmp"), IsEmpty());
  const std::string log = ApplicationLogs(fDir + "logs");
  EXPECT_THAT(log, HasSubstr("[150] Zakázka zakazka.cfg byla přenesena a uzavřena pod číslem ZK0000001"));
  EXPECT_THAT(log, HasSubstr("Konec aplikace [APL]"));
  EXPECT_THAT(sandbox.InventoryLines("entry"), SizeIs(1));
}

// The program path leads the command line the option parser reads: a program in a folder
// named like a command word still shows its help without arguments, and options without a
// command word start no transfer.
TEST_F(WindowsEndToEnd, WholeCommandLineWithTheProgramPath) {
  namespace fs = std::filesystem;
  const std::string program = fDir + "orvel\\zentrik.exe";
  fs::create_directories(fs::u8path(fDir + "orvel"));
  fs::copy_file(fs::u8path(BinDir() + "\\zentrik.exe"), fs::u8path(program));

  TProcessResult help = RunProcess(program, {}, fDir, "\r\n", 60000);
  EXPECT_EQ(help.ExitCode, 0) << help.Out;
  EXPECT_THAT(ConsoleLines(help.Out), Contains("Start aplikace"));
  EXPECT_THAT(help.Out, HasSubstr("Aplikace: Zentrik, verze")) << "no argument: the help text";

  fWork.Write("zakazka.cfg", "jmeno=demo\r\n");
  // -ln names the log and writes its debug records, the options read among them.
  TProcessResult options = RunProcess(program, {"-f=zakazka.cfg", "-ln=beh"}, fDir, "", 60000);
  EXPECT_EQ(options.ExitCode, 0) << options.Out;
  EXPECT_THAT(options.Out, Not(HasSubstr("zakazka.cfg"))) << options.Out;
  EXPECT_FALSE(Exists(fDir + "zakazka.cfg.ko"));
  const std::string log = ApplicationLogs(fDir + "logs");
  EXPECT_THAT(log, HasSubstr("Option[f] Flag[=] Values[zakazka.cfg]")) << log;
  EXPECT_THAT(log, Not(HasSubstr("Option[orvel]"))) << log;
}

// Callers that build the line from an argument list (PowerShell 7.3 and later, .NET, Python)
// quote a whole argument that holds a blank or a quotation mark, as RunProcess does here:
// "-f=C:\Moje zakázky\zakázka.cfg", "-lf=C:\výsledky zakázek\\", "-p=pa\"ss word".
TEST_F(WindowsEndToEnd, ArgumentsQuotedWholeByTheArgumentRule) {
  TSandboxOptions o;
  o.Accounts = {"jana:pa\"ss word"};
  TSandbox sandbox(o);

  const std::string doc = Backslashes(fWork.Write("Moje zakázky\\dopis 1.txt", "Dobrý den\r\n"));
  const std::string order = Backslashes(
      fWork.Write("Moje zakázky\\zakázka.cfg", "jmeno=demo\r\nheslo=demo123\r\nstandzak=STD1\r\nsoubor=" + doc + "\r\n"));
  const std::string results = fDir + "výsledky zakázek\\";
  TProcessResult r = Run({"orvel", "-f=" + order, "-lf=" + results, "-t=" + fDir + "tmp"}, fDir);
  EXPECT_THAT(ConsoleLines(r.Out), Contains("Zakázka zakázka.cfg byla uzavřena pod číslem ZK0000001")) << r.Out;
  EXPECT_TRUE(Exists(results + "zakázka.cfg.ok")) << r.Out;
  EXPECT_FALSE(Exists(order + ".ok"));

  fWork.Write("zásilka.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zasilka/>\n");
  TProcessResult s = Run({"kalvio", "-u=jana", "-p=pa\"ss word", "-f=zásilka.xml"}, fDir);
  EXPECT_THAT(ConsoleLines(s.Out), Contains("Zásilka byla založena pod číslem KZ0000001")) << s.Out;
  EXPECT_THAT(sandbox.InventoryLines("shipment"), SizeIs(1)) << sandbox.Inventory();
}

// From a folder whose path holds a blank, as "Program Files" does: the help options show
// the help without waiting for Enter, and an unknown command word is named on standard error,
// with nothing taken from the program path.
TEST_F(WindowsEndToEnd, RunsThatDoNothingSayWhy) {
  namespace fs = std::filesystem;
  const std::string program = fDir + "Program Files\\Zentrik\\zentrik.exe";
  fs::create_directories(fs::u8path(fDir + "Program Files\\Zentrik"));
  fs::copy_file(fs::u8path(BinDir() + "\\zentrik.exe"), fs::u8path(program));
  const auto watch = [](int, const std::string&) {};  // the input stays open, as a console's would

  for (const char* option : {"/?", "--help"}) {
    TProcessResult help = RunProcess(program, {option}, fDir, "", 30000, {}, watch);
    EXPECT_FALSE(help.TimedOut) << option;
    EXPECT_THAT(help.Out, HasSubstr("Aplikace: Zentrik, verze")) << option;
    EXPECT_EQ(help.Err, "") << option;
  }
  TProcessResult unknown = RunProcess(program, {"orvle", "-f=a.cfg"}, fDir, "", 30000, {}, watch);
  EXPECT_FALSE(unknown.TimedOut);
  EXPECT_THAT(ConsoleLines(unknown.Out), ElementsAre("Start aplikace", ""));
  EXPECT_EQ(unknown.Err, "Neznámý příkaz orvle. Příkazy jsou orvel, kalvio a upgrade; nápovědu vypíše zentrik --help\r\n");
}

// The installation folder holds copies of zentrik.exe and update.exe; the package brings a
// new zentrik.exe (the built one with a marker appended, so that it still runs). The shell
// gives update.exe a console of its own, so its lines are not seen here.
TEST_F(WindowsEndToEnd, UpgradeReplacesTheClientThroughUpdate) {
  TTempDir packageDir;
  namespace fs = std::filesystem;
  for (const char* name : {"zentrik.exe", "update.exe"})
    fs::copy_file(fs::u8path(BinDir() + "\\" + name), fs::u8path(fDir + name));
  std::string newClient = ReadText(BinDir() + "\\zentrik.exe") + "new client 1.0.6";
  packageDir.Write("update.list", "apl zentrik.exe;zentrik.exe\r\n");
  packageDir.Write("zentrik.exe", newClient);
  TSandboxOptions o;
  o.Version = "1.0.6";
  o.PackageDir = packageDir.Path();
  TSandbox sandbox(o);

  TProcessResult r = RunProcess(fDir + "zentrik.exe", {"upgrade"}, fDir, "", 120000);
  ASSERT_FALSE(r.TimedOut) << r.Out;
  EXPECT_EQ(r.ExitCode, 0) << r.Out;
  // update.exe runs on after the client has gone: wait for its work to be done.
  for (int i = 0; i < 300 && (Exists(fDir + "tmpu") || Exists(fDir + "zentrik.exe.backup.exe")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Exists(fDir + "tmpu")) << r.Out;
  EXPECT_FALSE(Exists(fDir + "zentrik.exe.backup.exe"));
  EXPECT_EQ(ReadText(fDir + "zentrik.exe"), newClient);
  const std::string log = ApplicationLogs(fDir + "logs");
  EXPECT_THAT(log, HasSubstr("Konec aplikace [APL]"));
  EXPECT_THAT(log, Not(HasSubstr("Aktualizace selhala")));

  auto v = sandbox.InventoryLines("version");
  ASSERT_THAT(v, SizeIs(3)) << sandbox.Inventory();
  EXPECT_THAT(v[2], HasSubstr("type=5"));

  // The new client runs.
  TProcessResult again = RunProcess(fDir + "zentrik.exe", {}, fDir, "\r\n", 30000);
  EXPECT_THAT(ConsoleLines(again.Out), Contains("Start aplikace"));
}

// update.exe started as the client starts it, while a zentrik.exe of the installation runs:
// busy with a shipment the sandbox holds back, or waiting at its help prompt with its input
// open. It finds the client's hidden window by the program's full path, asks it to close,
// waits until it is gone, then installs.
TEST_F(WindowsEndToEnd, UpdateClosesTheRunningClientThroughItsWindow) {
  namespace fs = std::filesystem;
  struct {
    const char* Name;
    std::vector<std::string> Args;
  } cases[] = {
      {"busy with a shipment", {"kalvio", "-u=demo", "-p=demo123", "-f=s.xml"}},
      {"waiting at the help prompt", {}},
  };
  for (const auto& c : cases) {
    TTempDir work;
    const std::string dir = Backslashes(work.Path()) + "\\";
    for (const char* name : {"zentrik.exe", "update.exe"})
      fs::copy_file(fs::u8path(BinDir() + "\\" + name), fs::u8path(dir + name));
    TSandbox sandbox;
    ASSERT_TRUE(sandbox.StallNext("letter", 6000));
    work.Write("s.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zasilka/>\n");
    TProcessResult client;
    // Watched, so its input stays open as a console's would.
    std::thread running([&] { client = RunProcess(dir + "zentrik.exe", c.Args, dir, "", 60000, {}, [](int, const std::string&) {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    std::string newClient = ReadText(dir + "zentrik.exe") + "new client";
    work.Write("tmpu\\zentrik.exe", newClient);
    work.Write("tmpu\\update.list", dir + "zentrik.exe;" + dir + "tmpu\\zentrik.exe\r\n");
    TProcessResult update = RunProcess(dir + "update.exe", {dir + "tmpu\\update.list;" + dir, ""}, dir, "", 60000);
    running.join();

    auto lines = ConsoleLines(update.Out);
    // Err names a start that failed ("cannot start …") as well as what update wrote there.
    EXPECT_EQ(update.ExitCode, 0) << c.Name << "\n" << update.Out << "\n" << update.Err;
    EXPECT_THAT(lines, Contains("Zavíraní aplikace Zentrik")) << c.Name << "\n" << update.Out;
    EXPECT_THAT(lines, Contains("Ukončení \"Zentrik\"")) << c.Name << "\n" << update.Out;
    EXPECT_THAT(lines, Contains(HasSubstr("Ukončení \"Zentrik\", čekání: 19 sekund."))) << c.Name << "\n" << update.Out;
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Default IME")))) << c.Name << "\n" << update.Out;
    ASSERT_FALSE(lines.empty()) << c.Name;
    EXPECT_EQ(lines.back(), "Hotovo") << c.Name << "\n" << update.Out;
    EXPECT_FALSE(client.TimedOut) << c.Name;
    EXPECT_EQ(client.ExitCode, 0) << c.Name << "\n" << client.Out;
    EXPECT_EQ(ReadText(dir + "zentrik.exe"), newClient) << c.Name;
    EXPECT_FALSE(Exists(dir + "zentrik.exe.backup.exe")) << c.Name;
    EXPECT_FALSE(Exists(dir + "tmpu")) << c.Name;
  }
}

// Outcome files whatever is in their way: a file of the other outcome goes, a folder or a
// read-only file at the name is told on standard error and in the log (an accepted shipment
// with its numbers), a name an earlier input of the run has claimed is refused before
// anything is sent, and a proxy port that is not a number fails the order itself.
TEST_F(WindowsEndToEnd, OutcomeFilesWhateverIsInTheWay) {
  namespace fs = std::filesystem;
  const auto shipment = [](const std::string& Note) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zasilka><adresat>Jana" + Note + "</adresat></zasilka>\n";
  };
  struct TCase {
    const char* What;
    std::function<std::vector<std::string>(const TTempDir&, const std::string&)> Prepare;
    std::function<void(const std::string& Dir, const TProcessResult&, const std::string& AppLog, TSandbox&)> Check;
  };
  const TCase cases[] = {
      {"an accepted shipment whose answer cannot be stored",
       [&](const TTempDir& W, const std::string& D) {
         W.Write("s.xml", shipment(""));
         fs::create_directories(fs::u8path(D + "s.xml.ok.xml"));
         return std::vector<std::string>{"kalvio", "-u=demo", "-p=demo123", "-f=" + D + "s.xml"};
       },
       [](const std::string& D, const TProcessResult& R, const std::string& AppLog, TSandbox& S) {
         const std::string text = "Zásilka byla přijata pod číslem KZ0000001, podací číslo RR000000001CZ, ale "
                                  "odpověď se nepodařilo uložit do souboru " + D + "s.xml.ok.xml. Chyba: ";
         EXPECT_THAT(ConsoleLines(R.Out), Contains(HasSubstr("[162] " + text))) << R.Out;
         EXPECT_THAT(R.Err, HasSubstr(text)) << R.Err;
         EXPECT_THAT(AppLog, HasSubstr("Chyba: [162] " + text));
         EXPECT_THAT(S.InventoryLines("shipment"), SizeIs(1));
       }},
      {"a success after a failure",
       [](const TTempDir& W, const std::string& D) {
         W.Write("doc.txt", "dopis");
         W.Write("o.cfg", "jmeno=demo\r\nheslo=demo123\r\nstandzak=S\r\nsoubor=" + D + "doc.txt\r\n");
         W.Write("o.cfg.ko", "");
         return std::vector<std::string>{"orvel", "-f=" + D + "o.cfg"};
       },
       [](const std::string& D, const TProcessResult& R, const std::string&, TSandbox&) {
         EXPECT_TRUE(Exists(D + "o.cfg.ok")) << R.Out;
         EXPECT_FALSE(Exists(D + "o.cfg.ko"));
       }},
      {"a read-only control file",
       [](const TTempDir& W, const std::string& D) {
         W.Write("doc.txt", "dopis");
         W.Write("o.cfg", "jmeno=demo\r\nheslo=demo123\r\nstandzak=S\r\nsoubor=" + D + "doc.txt\r\n");
         W.Write("o.cfg.ok", "keep");
         fs::permissions(fs::u8path(D + "o.cfg.ok"), fs::perms::owner_write | fs::perms::group_write |
                         fs::perms::others_write, fs::perm_options::remove);
         return std::vector<std::string>{"orvel", "-f=" + D + "o.cfg"};
       },
       [](const std::string& D, const TProcessResult& R, const std::string& AppLog, TSandbox&) {
         EXPECT_THAT(ConsoleLines(R.Out), Contains("Zakázka o.cfg byla uzavřena pod číslem ZK0000001")) << R.Out;
         const std::string text = "Nepodařilo se zapsat kontrolní soubor " + D + "o.cfg.ok. Chyba: ";
         EXPECT_THAT(R.Err, HasSubstr(text)) << R.Err;
         EXPECT_THAT(AppLog, HasSubstr("[160] " + text));
         EXPECT_EQ(ReadText(D + "o.cfg.ok"), "keep");
         fs::permissions(fs::u8path(D + "o.cfg.ok"), fs::perms::owner_write, fs::perm_options::add);
       }},
      {"two shipments of one name in one run",
       [&](const TTempDir& W, const std::string&) {
         W.Write("a\\s.xml", shipment(" A"));
         W.Write("b\\s.xml", shipment(" B"));
         return std::vector<std::string>{"kalvio", "-u=demo", "-p=demo123", "-f:(a\\s.xml,b\\s.xml)",
                                         "-lf=res"};
       },
       [](const std::string& D, const TProcessResult& R, const std::string& AppLog, TSandbox& S) {
         EXPECT_THAT(ConsoleLines(R.Out), Contains("Nepodařilo se zpracovat zásilku s.xml")) << R.Out;
         EXPECT_THAT(R.Err, HasSubstr("Soubor b\\s.xml se neodesílá")) << R.Err;
         EXPECT_THAT(AppLog, HasSubstr("Chyba: [165] Soubor b\\s.xml se neodesílá"));
         EXPECT_THAT(ListNames(D + "res"), testing::ElementsAre("s.xml.ok.xml"));
         EXPECT_THAT(S.InventoryLines("shipment"), SizeIs(1));
       }},
      {"a proxy port that is not a number",
       [](const TTempDir& W, const std::string& D) {
         W.Write("doc.txt", "dopis");
         W.Write("o.cfg", "jmeno=demo\r\nheslo=demo123\r\nstandzak=S\r\nsoubor=" + D + "doc.txt\r\n");
         return std::vector<std::string>{"orvel", "-f=" + D + "o.cfg", "-x=127.0.0.1:abc"};
       },
       [](const std::string& D, const TProcessResult& R, const std::string& AppLog, TSandbox&) {
         EXPECT_THAT(R.Out, Not(HasSubstr("EConvertError")));
         EXPECT_THAT(ConsoleLines(R.Out), Contains("Nepodařilo se zpracovat zakázku o.cfg")) << R.Out;
         EXPECT_THAT(AppLog, HasSubstr("Chyba: 'abc' is not a valid integer value"));
         EXPECT_TRUE(Exists(D + "o.cfg.ko"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TSandbox sandbox;
    TTempDir work;
    const std::string dir = Backslashes(work.Path()) + "\\";
    std::vector<std::string> args = c.Prepare(work, dir);
    args.push_back("-t=" + dir + "tmp");
    TProcessResult r = Run(args, dir);
    c.Check(dir, r, ApplicationLogs(dir + "logs"), sandbox);
    EXPECT_THAT(ListNames(dir + "tmp"), IsEmpty());
  }
}

}  // namespace
