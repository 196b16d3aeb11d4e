// `zentrik kalvio` end to end: the built client against the sandbox over real HTTPS, read
// through its console, its application log and the result files it leaves.
#include <algorithm>
#include <string>
#include <vector>

#include "uEndToEnd.h"

namespace {

// One shipment document for every test. Sending the same text twice is what lets the sandbox
// recognise the second run as a duplicate.
const std::string Shipment =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zasilka>\n  <adresat>Jana Nováková</adresat>\n</zasilka>\n";

// gtest builds a new fixture for each test, so each test gets its own sandbox and work folder.
// That is why every test expects numbering to start again at KZ0000001.
class KalvioEndToEnd : public testing::Test {
 protected:
  // Runs zentrik in the work folder; the application logs of earlier runs are removed first,
  // so AppLog holds this run's records only.
  TClientRun Run(std::vector<std::string> Args) {
    TClientRun r = RunClient(fWork.Path(), Args);
    // Exit status 0 is required even for runs that fail: the client reports failure only through
    // its console, its log and the .ko.xml file.
    EXPECT_FALSE(r.Process.TimedOut);
    EXPECT_EQ(r.Process.ExitCode, 0);
    return r;
  }

  // Args is taken by value so Credentials is left unchanged. For example, With(Credentials,
  // {"-f=s1.xml"}) yields kalvio, -u=demo, -p=demo123, -f=s1.xml.
  static std::vector<std::string> With(std::vector<std::string> Args, const std::vector<std::string>& More) {
    Args.insert(Args.end(), More.begin(), More.end());
    return Args;
  }

  // Asks the sandbox on every call, so the list always reflects what the service holds after the
  // latest run.
  std::vector<std::string> Shipments() const { return fSandbox.InventoryLines("shipment"); }

  TSandbox fSandbox;
  TTempDir fWork;
  // Depends on fWork being declared above it, since members are initialised in declaration order.
  // The client runs inside fWork, so tests can name the file simply as s1.xml.
  std::string fInput = fWork.Write("s1.xml", Shipment);
  const std::vector<std::string> Credentials{"kalvio", "-u=demo", "-p=demo123"};
};

// Accepted, then refused as a duplicate naming the earlier number, then accepted again with
// the duplicate check switched off.
TEST_F(KalvioEndToEnd, AcceptedDuplicateAndUncheckedAgain) {
  TClientRun first = Run(With(Credentials, {"-f=s1.xml"}));
  EXPECT_THAT(first.Console, Contains("Start vlákna s1.xml"));
  EXPECT_THAT(first.Console, Contains("Odesílání souboru s1.xml"));
  EXPECT_THAT(first.Console, Contains("Zásilka byla založena pod číslem KZ0000001"));
  EXPECT_THAT(first.AppLog, HasSubstr("[150] Zásilka byla přenesena a založena pod číslem KZ0000001 [APL]"));
  const std::string ok = ReadText(fWork / "s1.xml.ok.xml");
  EXPECT_THAT(ok, HasSubstr("<chyby stav=\"0\"/>"));
  EXPECT_THAT(ok, HasSubstr("<kod_objednavky>KZ0000001</kod_objednavky>"));
  ASSERT_THAT(Shipments(), SizeIs(1));
  EXPECT_THAT(Shipments()[0], HasSubstr("KZ0000001"));

  // The same content sent unchanged, with the duplicate check still on, is refused with code -35
  // and names the earlier number.
  TClientRun again = Run(With(Credentials, {"-f=s1.xml"}));
  EXPECT_THAT(again.Console, Contains("Zásilka se stejným obsahem již byla přijata"));
  EXPECT_THAT(again.Console, Contains("[133] Nepodařil se přenos souboru"));
  EXPECT_THAT(again.Console, Contains("Nepodařilo se zpracovat zásilku s1.xml"));
  EXPECT_THAT(again.AppLog, HasSubstr("[900] Nepodařilo se zpracovat zásilku s1.xml. Chyba: Zásilka se stejným obsahem "
                                      "již byla přijata. Zásilka byla již odesláná pod číslem KZ0000001 [APL]"));
  const std::string ko = ReadText(fWork / "s1.xml.ko.xml");
  EXPECT_THAT(ko, HasSubstr("<chyba kod=\"-35\">"));
  EXPECT_THAT(ko, HasSubstr("<kod_objednavky>KZ0000001</kod_objednavky>"));
  // The .ko.xml replaces the .ok.xml from the first run; the two never exist side by side.
  EXPECT_FALSE(Exists(fWork / "s1.xml.ok.xml")) << "only the last outcome stands";
  EXPECT_THAT(Shipments(), SizeIs(1));

  // With -d=0 the identical content is accepted, gets the next number, and the inventory grows to
  // two.
  TClientRun unchecked = Run(With(Credentials, {"-d=0", "-f=s1.xml"}));
  EXPECT_THAT(unchecked.Console, Contains("Zásilka byla založena pod číslem KZ0000002"));
  EXPECT_THAT(ReadText(fWork / "s1.xml.ok.xml"), HasSubstr("<kod_objednavky>KZ0000002</kod_objednavky>"));
  EXPECT_THAT(Shipments(), SizeIs(2));
}

TEST_F(KalvioEndToEnd, MissingFileAmongTwoAndResultsInTheLogFolder) {
  fWork.Write("s2.xml", Shipment);
  // Two inputs in one -f list: the missing one is reported and skipped, and the other is still
  // sent. -lf redirects the result file into vysledky.
  TClientRun run = Run(With(Credentials, {"-f:(chybi.xml,s2.xml)", "-lf=vysledky"}));
  EXPECT_THAT(run.Console, Contains("PDF soubor chybi.xml neexistuje."));
  EXPECT_THAT(run.AppLog, HasSubstr("PDF soubor chybi.xml neexistuje. [APL]"));
  EXPECT_THAT(run.Console, Contains("Zásilka byla založena pod číslem KZ0000001"));
  EXPECT_THAT(ListNames(fWork / "vysledky"), Contains("s2.xml.ok.xml"));
  EXPECT_FALSE(Exists(fWork / "s2.xml.ok.xml")) << "with -lf nothing lands beside the input";
  EXPECT_THAT(Shipments(), SizeIs(1));
}

TEST_F(KalvioEndToEnd, MissingCredentialsSendNothing) {
  TClientRun run = Run({"kalvio", "-f=s1.xml"});
  EXPECT_THAT(run.AppLog, HasSubstr("[WARNING] Nebylo zadáno uživatelské jméno [APL]"));
  EXPECT_THAT(run.AppLog, HasSubstr("[WARNING] Nebylo zadáno uživatelské heslo [APL]"));
  EXPECT_THAT(run.Console, Not(Contains("Start vlákna s1.xml")));
  EXPECT_THAT(Shipments(), IsEmpty());
  // The whole inventory is searched, so even a request that failed would show up here.
  EXPECT_THAT(fSandbox.Inventory(), Not(HasSubstr("letter"))) << "no request reached the letter service";
  EXPECT_FALSE(Exists(fWork / "s1.xml.ok.xml"));
  EXPECT_FALSE(Exists(fWork / "s1.xml.ko.xml"));
}

TEST_F(KalvioEndToEnd, EveryExchangeFailing) {
  // One rule more than the client may use: a fifth exchange would take it.
  ASSERT_TRUE(fSandbox.FailNext("letter", 500, 5));
  // Four failed attempts use up four of the five rules. The count of four at 687 and the four
  // faults at 698 together show that no fifth exchange was made.
  TClientRun run = Run(With(Credentials, {"-f=s1.xml"}));
  const std::string failed = "[132] Nepodařilo se přenést soubor na server s1.xml. Chyba: Internal Server Error";
  EXPECT_EQ(std::count(run.Console.begin(), run.Console.end(), failed), 4);
  EXPECT_THAT(run.Console, Contains("Pokus č. 3 o odeslání souboru s1.xml"));
  EXPECT_THAT(run.Console, Contains("[133] Nepodařil se přenos souboru"));
  EXPECT_THAT(run.Console, Contains("Nepodařilo se zpracovat zásilku s1.xml"));
  EXPECT_THAT(run.AppLog, HasSubstr("[900] Nepodařilo se zpracovat zásilku s1.xml. Chyba: Internal Server Error [APL]"));
  // The HTTP diagnostics of the failed exchanges are kept in the application log.
  EXPECT_THAT(run.AppLog, HasSubstr("[ERROR  ] === HTTP ERROR (NON-200) === [APL]"));
  // The HTTP diagnostics kept in the log must not carry the password that was sent in the request.
  EXPECT_THAT(run.AppLog, Not(HasSubstr("demo123")));
  EXPECT_FALSE(Exists(fWork / "s1.xml.ok.xml"));
  EXPECT_FALSE(Exists(fWork / "s1.xml.ko.xml"));
  EXPECT_THAT(Shipments(), IsEmpty());
  EXPECT_THAT(fSandbox.InventoryLines("fault"), SizeIs(4));
}

}  // namespace
