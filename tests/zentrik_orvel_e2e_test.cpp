// `zentrik orvel` end to end: the built client against the sandbox over real HTTPS, read
// through its console, its transfer and application logs, the control files and what the
// sandbox received.
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "uEndToEnd.h"
#include "uTestData.h"

namespace {

// Hex form of the SHA-256 digest of Bytes, computed in one EVP_Digest call. len receives the
// digest size, which is 32 for SHA-256. Each byte becomes two lowercase hex digits, high nibble
// first, so 0xA5 gives "a5" and the result is 64 characters long. This is the form the sandbox's
// inventory lines carry after "sha256=".
std::string Sha256(const std::string& Bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(Bytes.data(), Bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string r;
  for (unsigned i = 0; i < len; ++i) {
    r += hex[md[i] >> 4];
    r += hex[md[i] & 15];
  }
  return r;
}

class OrvelEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    // Three documents: one of about 700000 bytes with a space in its name, and one whose name and
    // text are UTF-8. fDocs must be filled before Order runs, because Order lists every entry of
    // it.
    fDocs = {fWork.Write("docs/faktura 1.pdf", PdfLike(700000, 1)), fWork.Write("docs/dopis.pdf", PdfLike(20000, 2)),
             fWork.Write("docs/p\xC5\x99\xC3\xADloha.txt", "P\xC5\x99\xC3\xADloha k zak\xC3\xA1zce\n")};
    fOrder = Order("zakazka.cfg");
  }
  // Writes the order file Name into the work folder and returns its path. It holds fixed demo
  // credentials, the given standard order and a UTF-8 note, then one "soubor=" line per document
  // in fDocs order.
  std::string Order(const std::string& Name, const std::string& StandZak = "STD1") {
    std::string text = "jmeno=demo\nheslo=demo123\nstandzak=" + StandZak + "\npoznamka=Faktury za b\xC5\x99" "ezen\n";
    for (const auto& d : fDocs) text += "soubor=" + d + "\n";
    return fWork.Write(Name, text);
  }
  // Runs the client in the work folder, with its temporary folder forced to tmp and a 120 s limit.
  // Every run must finish and exit 0, even when the order fails, because the outcome is read from
  // the console, the logs and the control files rather than from the exit code.
  TClientRun Run(std::vector<std::string> Args) {
    Args.push_back("-t=" + fWork / "tmp");
    TClientRun r = RunClient(fWork.Path(), Args, 120000);
    EXPECT_FALSE(r.Process.TimedOut);
    EXPECT_EQ(r.Process.ExitCode, 0);
    // Whatever happened, no volume is left behind.
    EXPECT_THAT(ListNames(fWork / "tmp"), IsEmpty());
    return r;
  }
  // The transfer log of an order file, from the folder it was written to.
  std::string TransferLog(const std::string& Dir, const std::string& Tag) const {
    // Joins, in ListNames order, every file in Dir whose name ends in ".<Tag>.log", so all
    // transfer logs of one order file are read as one text.
    std::string all;
    for (const auto& name : ListNames(Dir))
      if (name.ends_with("." + Tag + ".log")) all += ReadText(Dir + "/" + name);
    return all;
  }
  // The codes of a transfer log's entries in order, with the level's first letter.
  static std::vector<std::string> Codes(const std::string& Log) {
    std::vector<std::string> r;
    for (const auto& line : Lines(Log)) {
      auto p = line.find("][");
      // Keeps only lines shaped as 24 characters, then "[LEVEL   ][NNN]". The 8-character level
      // sits at 25..32, "][" must sit at 33 and the code at 35..37, hence the length must exceed
      // 38. For "…[WARN    ][132] Nepodařilo…" the entry is "W132". Lines of any other shape are
      // skipped.
      if (line.size() > 38 && p == 33) r.push_back(line.substr(25, 1) + line.substr(p + 2, 3));
    }
    return r;
  }

  // Members are built in declaration order, so fSandbox is constructed before fWork and destroyed
  // after it.
  TSandbox fSandbox;
  TTempDir fWork;
  std::vector<std::string> fDocs;
  std::string fOrder;
};

TEST_F(OrvelEndToEnd, OneOrderOfThreeDocuments) {
  TClientRun run = Run({"orvel", "-f=" + fOrder});
  EXPECT_THAT(run.Console, Contains("Start vlákna zakazka.cfg"));
  EXPECT_THAT(run.Console, Contains("Komprese dat"));
  EXPECT_THAT(run.Console, Contains(HasSubstr("Odesílání souboru " + fWork / "tmp/zentrik-")));
  EXPECT_THAT(run.Console, Contains("Uzavírání zakázky"));
  EXPECT_THAT(run.Console, Contains("Zakázka zakazka.cfg byla uzavřena pod číslem ZK0000001"));
  EXPECT_THAT(run.Process.Err, IsEmpty()) << "progress only ever goes to a terminal";
  EXPECT_THAT(run.AppLog, HasSubstr("[150] Zakázka zakazka.cfg byla přenesena a uzavřena pod číslem ZK0000001 [APL]"));

  const std::string log = TransferLog(fWork.Path(), "zakazka.cfg");
  // One I111 per document in fDocs, and no warning or error code anywhere in the sequence.
  EXPECT_THAT(Codes(log), ElementsAre("I000", "I006", "I110", "I111", "I111", "I111", "I120", "I121", "I130", "I140",
                                      "I150"));
  EXPECT_THAT(log, HasSubstr("[INFO    ][006] Faktury za březen [zakazka.cfg]"));
  EXPECT_THAT(log, HasSubstr("[INFO    ][111] Přidán soubor " + fDocs[0] + " [zakazka.cfg]"));
  EXPECT_TRUE(Exists(fOrder + ".ok"));
  // The success control file exists and is empty.
  EXPECT_EQ(ReadText(fOrder + ".ok"), "");

  // What arrived is, byte for byte, what the order listed.
  auto entries = fSandbox.InventoryLines("entry");
  ASSERT_THAT(entries, SizeIs(3));
  for (size_t i = 0; i < fDocs.size(); ++i) {
    // Only the part after the last '/' is compared, so "docs/faktura 1.pdf" must arrive as
    // "faktura 1.pdf".
    const std::string name = fDocs[i].substr(fDocs[i].rfind('/') + 1);
    EXPECT_THAT(entries, Contains(AllOf(HasSubstr("sha256=" + Sha256(ReadText(fDocs[i]))), HasSubstr("name=" + name))))
        << name;
  }
  EXPECT_THAT(fSandbox.InventoryLines("order"), ElementsAre(AllOf(HasSubstr("standzak=STD1"), HasSubstr("user=demo"))));
  EXPECT_THAT(fSandbox.SevenZipTest(), AllOf(HasSubstr("Files: 3"), HasSubstr("Everything is Ok")));
}

TEST_F(OrvelEndToEnd, FirstOfTwoOrderFilesMissing) {
  const std::string second = Order("druha.cfg");
  // "-f:(a,b)" names two order files in one run. The first does not exist, yet the run must still
  // carry the second through and exit 0.
  TClientRun run = Run({"orvel", "-f:(" + fWork / "chybi.cfg" + "," + second + ")", "-k=0"});
  EXPECT_THAT(run.Console, Contains("Neexistuje cesta ke konfiguračnímu souboru " + fWork / "chybi.cfg" + "."));
  EXPECT_THAT(run.AppLog, HasSubstr("Neexistuje cesta ke konfiguračnímu souboru " + fWork / "chybi.cfg" + ". [APL]"));
  EXPECT_THAT(run.Console, Contains("Zakázka druha.cfg byla uzavřena pod číslem ZK0000001"));
  // -k=0: no control file at all.
  EXPECT_FALSE(Exists(second + ".ok"));
  EXPECT_FALSE(Exists(fWork / "chybi.cfg.ko"));
  EXPECT_THAT(fSandbox.InventoryLines("order"), SizeIs(1));
}

TEST_F(OrvelEndToEnd, LogFolderGivenAndTheFirstUploadFailing) {
  // Only the first upload request (order2) gets a 503. The retry succeeds, which the log shows as
  // W132 followed by I131 before the close codes.
  ASSERT_TRUE(fSandbox.FailNext("order2", 503, 1));
  TClientRun run = Run({"orvel", "-f=" + fOrder, "-lf=" + fWork / "vysledky"});
  EXPECT_THAT(run.Console, Contains(HasSubstr("Pokus č. 1 o odeslání souboru ")));
  EXPECT_THAT(run.Console, Contains("Zakázka zakazka.cfg byla uzavřena pod číslem ZK0000001"));
  const std::string log = TransferLog(fWork / "vysledky", "zakazka.cfg");
  EXPECT_THAT(Codes(log), ElementsAre("I000", "I006", "I110", "I111", "I111", "I111", "I120", "I121", "I130", "W132",
                                      "I131", "I140", "I150"));
  EXPECT_THAT(log, HasSubstr("[WARN    ][132] Nepodařilo se přenést soubor na server "));
  EXPECT_THAT(log, HasSubstr("[INFO    ][131] Pokus č. 1 o odeslání souboru "));
  EXPECT_TRUE(Exists(fWork / "vysledky/zakazka.cfg.ok"));
  EXPECT_FALSE(Exists(fOrder + ".ok")) << "with -lf nothing lands beside the order file";
  EXPECT_THAT(fSandbox.InventoryLines("entry"), SizeIs(3));
}

TEST_F(OrvelEndToEnd, CloseRefusedFourTimes) {
  // The close step answers 500 four times in a row. The log shows a [141] warning for attempt 3
  // and then [144]. The order ends with ".ko" and the sandbox records no order.
  ASSERT_TRUE(fSandbox.FailNext("order3", 500, 4));
  TClientRun run = Run({"orvel", "-f=" + fOrder});
  // The failure is reported twice: once before [144] is raised, once by the final handling.
  EXPECT_EQ(std::count(run.Console.begin(), run.Console.end(), "Nepodařilo se zpracovat zakázku zakazka.cfg"), 2);
  EXPECT_THAT(run.AppLog, HasSubstr("[900] Nepodařilo se zpracovat zakázku zakazka.cfg. Chyba: "));
  const std::string log = TransferLog(fWork.Path(), "zakazka.cfg");
  EXPECT_THAT(log, HasSubstr("[WARN    ][141] Uzavírání zakázky, pokus č. 3 [zakazka.cfg]"));
  EXPECT_THAT(log, HasSubstr("[ERROR   ][144] Nepodařilo se uzavřít zakázku [zakazka.cfg]"));
  EXPECT_TRUE(Exists(fOrder + ".ko"));
  EXPECT_FALSE(Exists(fOrder + ".ok"));
  EXPECT_THAT(fSandbox.InventoryLines("order"), IsEmpty());
}

TEST_F(OrvelEndToEnd, TestSwitchReachesTheTestStandIn) {
  TClientRun run = Run({"orvel", "-test", "-f=" + fOrder});
  EXPECT_THAT(run.Console, Contains("Zakázka zakazka.cfg byla uzavřena pod číslem ZK0000001"));
  EXPECT_THAT(fSandbox.InventoryLines("transfer"), ElementsAre(HasSubstr("standin=test")));
}

}  // namespace
