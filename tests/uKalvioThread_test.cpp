// The letter thread against an HTTPS server in this process: what it sends, how often it
// tries, which progress texts and states it reports, and where its result files land.
#include "letter/uKalvioThread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/uLog.h"
#include "config/uServiceUrls.h"
#include "config/uVersion.h"
#include "uTestHttpsServer.h"
#include "uTestSupport.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using TestSupport::Exists;
using TestSupport::ListNames;
using TestSupport::ReadText;
using TestSupport::TTempDir;
using TestSupport::TTestHttpsServer;
using S = TKalvioSendThreadState;

namespace {

// CRLF line ends are part of the bytes: tests compare the stored .ok.xml with this string exactly,
// so the thread must write the answer as it was received.
const std::string PositiveBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<odpoved>\r\n <chyby stav=\"0\"/>\r\n"
    " <kod_objednavky>A1</kod_objednavky>\r\n <podaci_cislo>RR9</podaci_cislo>\r\n</odpoved>\r\n";
// A refusal with code -35: the description has blanks around it and the progress text expects it
// trimmed, OLD-77 is expected in KodObj, and the trailing blank line is expected back in the
// .ko.xml file.
const std::string DuplicateBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<odpoved>\n <chyby stav=\"1\">\n  <zaznam stav=\"1\">"
    "<chyba kod=\"-35\">\n   <popis> Zásilka již existuje </popis>\n  </chyba></zaznam>\n </chyby>\n"
    " <kod_objednavky>OLD-77</kod_objednavky>\n</odpoved>\n \n";
// Content of the input file z1.xml; the soubor form part must carry it byte for byte.
const std::string ShipmentXml = "<?xml version=\"1.0\"?>\n<zasilka><adresat>Jan Novák</adresat></zasilka>\n";

struct TPart {
  std::string Name, Content, FileName;
};

struct TRequest {
  // Host is kept to tell which base address the thread chose.
  std::string Path, Host;
  std::vector<TPart> Parts;
};

struct TReply {
  int Status;
  std::string Body;
};

// The letter service: records every request, answers from a script (the last reply repeats).
class TLetterService {
 public:
  TLetterService() {
    // The handler takes a ContentReader, so the multipart body arrives as a stream of part headers
    // and chunks rather than as a parsed request.
    fServer.Server().Post(KalvioApiPath, [this](const httplib::Request& Req, httplib::Response& Res,
                                                const httplib::ContentReader& Reader) {
      TRequest r;
      r.Path = Req.path;
      r.Host = Req.get_header_value("Host");
      // The first callback opens a new TPart at each part header and the second appends every
      // chunk to the latest part, so a part split over several chunks is joined; returning true
      // keeps reading.
      Reader(
          [&](const httplib::MultipartFormData& F) {
            r.Parts.push_back({F.name, "", F.filename});
            return true;
          },
          [&](const char* Data, size_t Len) {
            r.Parts.back().Content.append(Data, Len);
            return true;
          });
      // The handler runs on the server's threads while tests read Requests() and call Script()
      // from the test thread, so every access to the script and the record takes fLock.
      std::lock_guard<std::mutex> g(fLock);
      fRequests.push_back(r);
      // The front reply is removed only while another follows it, so the last reply answers every
      // later request: a script of one 500 fails each attempt.
      TReply reply = fReplies.front();
      if (fReplies.size() > 1) fReplies.pop_front();
      Res.status = reply.Status;
      Res.set_content(reply.Body, "application/xml");
    });
    fServer.Start();
  }
  // A fresh script and record, and the service addresses pointing here again.
  void Reset() {
    std::lock_guard<std::mutex> g(fLock);
    // Back to one positive reply repeated, so a test that scripts nothing is accepted at the first
    // attempt.
    fReplies = {{200, PositiveBody}};
    fRequests.clear();
    // The first address is the one used without TestUrl and the second the one used with it, as
    // TestModeUsesTheTestAddressOnly shows; both point here, so a test that changed them is undone
    // before the next.
    SetServiceOverrides(fServer.BaseUrl(), fServer.BaseUrl(), fServer.CaFile());
  }
  void Script(std::deque<TReply> Replies) {
    std::lock_guard<std::mutex> g(fLock);
    fReplies = std::move(Replies);
  }
  std::vector<TRequest> Requests() {
    std::lock_guard<std::mutex> g(fLock);
    // A copy taken under the lock, so callers can inspect it while the server keeps answering.
    return fRequests;
  }
  int Port() const { return fServer.Port(); }

 private:
  TTestHttpsServer fServer;
  std::mutex fLock;
  std::deque<TReply> fReplies{{200, PositiveBody}};
  std::vector<TRequest> fRequests;
};

// What a thread reported, read after its end.
struct TRun {
  std::vector<std::string> Items;
  std::vector<S> States;
  // What the handler could read at each final state: KodObj, ErrStr, ErrCode.
  std::string KodObj, ErrStr;
  int32_t ErrCode = 0;
  // Failures to store the answer or to remove the other outcome's file, kept apart from ErrStr.
  std::vector<std::string> ResultErrors;
  // Tests expect exactly one OnTerminate call per run, whether the run finished, failed or was
  // aborted.
  int Terminations = 0;
  bool TerminatedInWorker = false;
};

class KalvioThread : public testing::Test {
 protected:
  // One server for the suite: making its certificates is the slow part.
  static void SetUpTestSuite() { Service = new TLetterService(); }
  static void TearDownTestSuite() {
    delete Service;
    Service = nullptr;
  }
  // Every test starts from the default script, an empty record and addresses pointing at this
  // server.
  void SetUp() override { Service->Reset(); }

  TKalvioApiThread* Make(const TSettings& Settings) {
    // A new stop_source per run: once a stop is requested it cannot be withdrawn, so reusing one
    // would abort every later run of a looping test.
    fStop = std::stop_source();
    // The user name and password here are what FormPartsInOrder expects in the form and what
    // DiagnosticsGoToTheAttachedLog expects kept out of the log.
    fThread = std::make_unique<TKalvioApiThread>(fInput, "uzivatel", "Tajne-Heslo-9", Settings, true, fStop.get_token());
    // The thread object stays in fThread after the run, so a test can still call getters such as
    // KodRR; the next Make replaces it.
    return fThread.get();
  }

  TRun Run(const TSettings& Settings, TLogWriter* Log = nullptr, bool TerminateFirst = false) {
    TKalvioApiThread* t = Make(Settings);
    TRun run;
    // The handlers capture run, lock and t by reference; that holds only because WaitFor blocks
    // until the thread has ended, before Run returns.
    std::mutex lock;
    const auto main = std::this_thread::get_id();
    t->Log = Log;
    t->OnItem = [&](TKalvioApiThread* Sender, const std::string& Item) {
      EXPECT_EQ(Sender, t);
      std::lock_guard<std::mutex> g(lock);
      run.Items.push_back(Item);
      // A stop request from inside the progress handler, to stop the thread at a chosen point of
      // its run.
      if (!fTerminateAfter.empty() && Item.starts_with(fTerminateAfter)) fStop.request_stop();
    };
    t->OnStateChange = [&](TKalvioApiThread* Sender, S State) {
      // This expectation requires state changes to reach the thread that started the run and waits
      // in WaitFor.
      EXPECT_EQ(std::this_thread::get_id(), main) << "state changes run in the main thread";
      std::lock_guard<std::mutex> g(lock);
      run.States.push_back(State);
      // The getters are read at the final state, inside the handler, so tests see what the thread
      // exposed when it ended.
      if (State == S::dtsFinished || State == S::dtsFailed) {
        run.KodObj = Sender->KodObj();
        run.ErrStr = Sender->ErrStr();
        run.ErrCode = Sender->ErrCode();
        run.ResultErrors = Sender->ResultErrors();
      }
    };
    t->OnTerminate = [&](TThread*) {
      std::lock_guard<std::mutex> g(lock);
      ++run.Terminations;
      // Recorded because tests expect the termination handler to run on the worker, unlike state
      // changes.
      run.TerminatedInWorker = std::this_thread::get_id() != main;
    };
    // Requested before Start, so the thread finds the stop at once: only its start text is
    // reported, then dtsAborted.
    if (TerminateFirst) fStop.request_stop();
    t->Start();
    t->WaitFor();
    return run;
  }

  TTempDir fDir;
  std::string fInput = fDir.Write("z1.xml", ShipmentXml);
  std::stop_source fStop;  // the thread's own, so that a test stops it alone
  std::unique_ptr<TKalvioApiThread> fThread;
  std::string fTerminateAfter;  // a progress text beginning so makes the handler ask the thread to stop
  static TLetterService* Service;
};

TLetterService* KalvioThread::Service = nullptr;

// One 500 repeats: the first attempt and three retries make four requests, each failing with the
// reason phrase, then the [133] give-up text follows. ErrCode stays 0 because no service error
// code was read.
TEST_F(KalvioThread, FourFailedExchangesThenGivesUp) {
  Service->Script({{500, "<chyba/>"}});
  TRun run = Run(TSettings{});
  const std::string failed = "[132] Nepodařilo se přenést soubor na server " + fInput + ". Chyba: Internal Server Error";
  EXPECT_THAT(run.Items, ElementsAre("Start vlákna z1.xml", "Odesílání souboru " + fInput, failed,
                                     "Pokus č. 1 o odeslání souboru " + fInput, failed,
                                     "Pokus č. 2 o odeslání souboru " + fInput, failed,
                                     "Pokus č. 3 o odeslání souboru " + fInput, failed,
                                     "[133] Nepodařil se přenos souboru"));
  EXPECT_THAT(run.States, ElementsAre(S::dtsPreparing, S::dtsSend, S::dtsFailed));
  EXPECT_EQ(Service->Requests().size(), 4u);
  EXPECT_EQ(run.ErrStr, "Internal Server Error");
  EXPECT_EQ(run.ErrCode, 0);
  EXPECT_THAT(ListNames(fDir.Path()), ElementsAre("z1.xml")) << "a failed exchange leaves no result file";
  EXPECT_EQ(run.Terminations, 1);
  EXPECT_TRUE(run.TerminatedInWorker);
}

TEST_F(KalvioThread, FailedExchangeThenAccepted) {
  // One failure, then acceptance at retry 1: nothing is reported after the successful attempt.
  Service->Script({{503, ""}, {200, PositiveBody}});
  TRun run = Run(TSettings{});
  EXPECT_THAT(run.Items, ElementsAre("Start vlákna z1.xml", "Odesílání souboru " + fInput,
                                     "[132] Nepodařilo se přenést soubor na server " + fInput +
                                         ". Chyba: Service Unavailable",
                                     "Pokus č. 1 o odeslání souboru " + fInput));
  EXPECT_THAT(run.States, ElementsAre(S::dtsPreparing, S::dtsSend, S::dtsFinished));
  EXPECT_EQ(Service->Requests().size(), 2u);
  EXPECT_EQ(run.KodObj, "A1");
  EXPECT_EQ(fThread->KodRR(), "RR9");
  // Without LogItem the result file lies beside the input, named as the input path plus .ok.xml.
  EXPECT_EQ(ReadText(fInput + ".ok.xml"), PositiveBody);
  EXPECT_EQ(run.Terminations, 1);
}

TEST_F(KalvioThread, RejectedShipmentIsNotRepeated) {
  // A refusal from the service is final: one request, its description as the progress text, then
  // the give-up text.
  Service->Script({{200, DuplicateBody}});
  TRun run = Run(TSettings{});
  EXPECT_THAT(run.Items, ElementsAre("Start vlákna z1.xml", "Odesílání souboru " + fInput, "Zásilka již existuje",
                                     "[133] Nepodařil se přenos souboru"));
  EXPECT_THAT(run.States, ElementsAre(S::dtsPreparing, S::dtsSend, S::dtsFailed));
  EXPECT_EQ(Service->Requests().size(), 1u);
  EXPECT_EQ(run.ErrStr, "Zásilka již existuje");
  EXPECT_EQ(run.ErrCode, -35);
  EXPECT_EQ(run.KodObj, "OLD-77");
  EXPECT_EQ(ReadText(fInput + ".ko.xml"), DuplicateBody);
  EXPECT_FALSE(Exists(fInput + ".ok.xml"));
}

TEST_F(KalvioThread, UnreadableAnswerIsRejectedWithTheReadersMessage) {
  // The unterminated chyby makes a 200 answer unreadable; the reader's message becomes ErrStr, no
  // retry follows, and the raw body is still kept as .ko.xml.
  Service->Script({{200, "<odpoved><chyby stav=\"0\"></odpoved>"}});
  TRun run = Run(TSettings{});
  EXPECT_THAT(run.States, ElementsAre(S::dtsPreparing, S::dtsSend, S::dtsFailed));
  EXPECT_EQ(Service->Requests().size(), 1u);
  EXPECT_EQ(run.ErrStr, "Start-end tags mismatch");
  EXPECT_EQ(ReadText(fInput + ".ko.xml"), "<odpoved><chyby stav=\"0\"></odpoved>");
}

// The form, part by part in the order the service reads it, for both duplicate settings.
TEST_F(KalvioThread, FormPartsInOrder) {
  for (uint8_t duplicate : {1, 0}) {
    SCOPED_TRACE(int(duplicate));
    TSettings s;
    s.Duplicate = duplicate;
    // Counted before the run because both iterations add to the same record; back() is then this
    // run's request.
    const size_t before = Service->Requests().size();
    Run(s);
    auto requests = Service->Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const TRequest& r = requests.back();
    EXPECT_EQ(r.Path, "/kalvio/kalvioApi.php");
    ASSERT_EQ(r.Parts.size(), 5u);
    EXPECT_EQ(r.Parts[0].Name, "user");
    EXPECT_EQ(r.Parts[0].Content, "uzivatel");
    EXPECT_EQ(r.Parts[1].Name, "password");
    EXPECT_EQ(r.Parts[1].Content, "Tajne-Heslo-9");
    EXPECT_EQ(r.Parts[2].Name, "duplicita");
    EXPECT_EQ(r.Parts[2].Content, duplicate ? "1" : "0");
    EXPECT_EQ(r.Parts[3].Name, "soubor");
    EXPECT_EQ(r.Parts[3].FileName, "z1.xml");
    EXPECT_EQ(r.Parts[3].Content, ShipmentXml);
    EXPECT_EQ(r.Parts[4].Name, "aplikace_info");
    EXPECT_EQ(r.Parts[4].Content, std::string("Zentrik Windows, version ") + AppVersion + ", date " + AppBuildDate);
  }
}

TEST_F(KalvioThread, TestModeUsesTheTestAddressOnly) {
  const std::string port = std::to_string(Service->Port());
  // Both names reach this server; the Host header tells which address the thread chose.
  SetServiceOverrides("https://127.0.0.1:" + port, "https://localhost:" + port, ServiceCaFile());
  for (bool test : {true, false}) {
    SCOPED_TRACE(test);
    TSettings s;
    s.TestUrl = test;
    TRun run = Run(s);
    EXPECT_THAT(run.States, ElementsAre(S::dtsPreparing, S::dtsSend, S::dtsFinished));
    EXPECT_EQ(Service->Requests().back().Host, (test ? "localhost:" : "127.0.0.1:") + port);
  }
}

TEST_F(KalvioThread, ResultFileBesideTheInputReplacesAnOldOne) {
  // The old file is three times as long as the answer, so equality shows it was replaced as a
  // whole and not overwritten with its tail left behind.
  fDir.Write("z1.xml.ok.xml", std::string(PositiveBody.size() * 3, 'x'));
  Run(TSettings{});
  EXPECT_EQ(ReadText(fInput + ".ok.xml"), PositiveBody);
}

TEST_F(KalvioThread, ResultFileInTheTransferLogFolder) {
  TTempDir logs;
  TSettings s;
  // The trailing slash matters: the result file name is appended to LogItem directly, as the
  // expected paths in the next test show.
  s.LogItem = logs.Path() + "/";
  Service->Script({{200, DuplicateBody}});
  Run(s);
  EXPECT_THAT(ListNames(logs.Path()), ElementsAre("z1.xml.ko.xml"));
  EXPECT_EQ(ReadText(logs / "z1.xml.ko.xml"), DuplicateBody);
  EXPECT_THAT(ListNames(fDir.Path()), ElementsAre("z1.xml"));
}

// An answer that cannot be stored fails the shipment, and says why; an accepted shipment's
// numbers go with it, since the service holds the shipment whatever the client could store.
TEST_F(KalvioThread, UnwritableResultFileIsAFailureThatKeepsTheNumbers) {
  // A folder that does not exist, so storing fails with the system's No such file or directory
  // text.
  const std::string dir = fDir / "missing/";
  const struct {
    const char* What;
    std::string Body, Item, ErrStr;
  } cases[] = {
      {"accepted", PositiveBody,
       "[162] Zásilka byla přijata pod číslem A1, podací číslo RR9, ale odpověď se nepodařilo uložit do souboru " + dir +
           "z1.xml.ok.xml. Chyba: No such file or directory",
       ""},
      {"refused", DuplicateBody,
       "[161] Nepodařilo se uložit odpověď služby do souboru " + dir + "z1.xml.ko.xml. Chyba: No such file or directory",
       "Zásilka již existuje"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Service->Script({{200, c.Body}});
    TSettings s;
    s.LogItem = dir;
    TRun run = Run(s);
    EXPECT_THAT(run.States, ElementsAre(S::dtsPreparing, S::dtsSend, S::dtsFailed));
    ASSERT_FALSE(run.Items.empty());
    EXPECT_EQ(run.Items.back(), c.Item) << "no give-up text after an error";
    // In the accepted case the storing error becomes ErrStr; in the refused case ErrStr keeps the
    // service's description, and the storing error only goes to ResultErrors.
    EXPECT_EQ(run.ErrStr, c.ErrStr.empty() ? c.Item : c.ErrStr);
    EXPECT_THAT(run.ResultErrors, ElementsAre(c.Item));
  }
}

// The answer replaces a file of the other outcome and a link at its name; the link's target
// stays as it was. A file of the other outcome that cannot go is told, not fatal.
TEST_F(KalvioThread, ResultFilesOfTheOtherOutcomeAndLinks) {
  namespace fs = std::filesystem;
  const struct {
    const char* What;
    std::string Body;
    std::function<void(const TTempDir&)> Prepare;
    std::vector<std::string> Left;
    S Final;
    bool NotRemoved;  // the file of the other outcome could not go
  } cases[] = {
      {"acceptance after a refusal", PositiveBody, [](const TTempDir& D) { D.Write("z1.xml.ko.xml", "old"); },
       {"z1.xml", "z1.xml.ok.xml"}, S::dtsFinished, false},
      {"refusal after an acceptance", DuplicateBody, [](const TTempDir& D) { D.Write("z1.xml.ok.xml", "old"); },
       {"z1.xml", "z1.xml.ko.xml"}, S::dtsFailed, false},
      {"a link at the name", PositiveBody,
       [](const TTempDir& D) { fs::create_symlink(D.Write("victim", "keep"), D / "z1.xml.ok.xml"); },
       {"victim", "z1.xml", "z1.xml.ok.xml"}, S::dtsFinished, false},
      {"a folder of the other outcome", PositiveBody,
       [](const TTempDir& D) { fs::create_directory(D / "z1.xml.ko.xml"); }, {"z1.xml", "z1.xml.ko.xml", "z1.xml.ok.xml"},
       S::dtsFinished, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    // Make reads fInput, so pointing it into this case's own folder makes each case start without
    // result files from earlier cases.
    fInput = dir.Write("z1.xml", ShipmentXml);
    c.Prepare(dir);
    Service->Script({{200, c.Body}});
    TRun run = Run(TSettings{});
    EXPECT_EQ(run.States.back(), c.Final);
    // In the folder case z1.xml.ko.xml remains, because the folder is not removed, yet the run
    // still finishes.
    EXPECT_EQ(ListNames(dir.Path()), c.Left);
    if (Exists(dir / "victim")) {
      EXPECT_EQ(ReadText(dir / "victim"), "keep");
    }
    // The ok name is never left as a link; in the refusal case it no longer exists at all.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "z1.xml.ok.xml")));
    std::vector<std::string> told;
    // Only the case whose other-outcome name is a folder expects a [163] text, carrying the
    // system's Is a directory message.
    if (c.NotRemoved)
      told.push_back("[163] Nepodařilo se odstranit soubor " + dir / "z1.xml.ko.xml" +
                     " s opačným výsledkem. Chyba: Is a directory");
    EXPECT_EQ(run.ResultErrors, told);
  }
}

TEST_F(KalvioThread, InvalidProxyPortFailsWithoutARequest) {
  TSettings s;
  s.ProxyUse = true;
  s.ProxyHost = "127.0.0.1";
  // A port that is not a number fails in conversion before any connection, so the server records
  // nothing and the last text is the conversion message, with no retry or give-up text.
  s.ProxyPort = "abc";
  TRun run = Run(s);
  EXPECT_THAT(run.Items, ElementsAre("Start vlákna z1.xml", "Odesílání souboru " + fInput,
                                     "'abc' is not a valid integer value"));
  EXPECT_THAT(run.States, ElementsAre(S::dtsPreparing, S::dtsSend, S::dtsFailed));
  EXPECT_TRUE(Service->Requests().empty());
}

TEST_F(KalvioThread, TerminatedBeforeItsStartIsAborted) {
  TRun run = Run(TSettings{}, nullptr, true);
  EXPECT_THAT(run.Items, ElementsAre("Start vlákna z1.xml"));
  EXPECT_THAT(run.States, ElementsAre(S::dtsAborted));
  EXPECT_TRUE(Service->Requests().empty());
  EXPECT_EQ(run.Terminations, 1);
}

// A stop request between attempts ends the loop quietly: no repetition, no failure reported.
TEST_F(KalvioThread, TerminatedBetweenAttemptsStopsQuietly) {
  Service->Script({{500, ""}});
  // The handler requests a stop as soon as the first [132] failure text arrives.
  fTerminateAfter = "[132]";
  TRun run = Run(TSettings{});
  ASSERT_EQ(run.Items.size(), 3u);
  EXPECT_THAT(run.Items.back(), HasSubstr("[132]"));
  // No final state is reported at all, neither dtsFailed nor dtsFinished.
  EXPECT_THAT(run.States, ElementsAre(S::dtsPreparing, S::dtsSend));
  EXPECT_EQ(Service->Requests().size(), 1u);
  EXPECT_EQ(run.Terminations, 1);
}

// The HTTP diagnostics of a failed exchange reach the attached log, without the password.
TEST_F(KalvioThread, DiagnosticsGoToTheAttachedLog) {
  TTempDir logDir;
  TLogWriterConfig c;
  c.Directory = logDir.Path();
  // The thread's diagnostics are expected in the file that FileNameFor("APL") names under this
  // pattern.
  c.FileNamePattern = "app.{tag}.log";
  TLogWriter log(c);
  Service->Script({{500, "<vnitrni-chyba/>"}});
  Run(TSettings{}, &log);
  const std::string text = ReadText(log.FileNameFor("APL"));
  EXPECT_THAT(text, HasSubstr("=== HTTP ERROR (NON-200) ==="));
  EXPECT_THAT(text, HasSubstr("<vnitrni-chyba/>"));
  EXPECT_THAT(text, HasSubstr("[ERROR"));
  // The password sent in the form must not be written out with the diagnostics.
  EXPECT_THAT(text, Not(HasSubstr("Tajne-Heslo-9")));
}

}  // namespace
