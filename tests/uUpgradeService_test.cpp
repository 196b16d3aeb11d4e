// The upgrade's exchanges with the version service, against an HTTPS server in this process.
#include "upgrade/uUpgrade.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/uErrors.h"
#include "base/uStrings.h"
#include "messages/uMessages.h"
#include "config/uServiceUrls.h"
#include "logging/uLog.h"
#include "uTestHttpsServer.h"
#include "uTestSupport.h"
#include "uUpgradeFixtures.h"

using namespace TestSupport;

namespace {

// The version service: records each request's form and answers as told; one server for the
// whole suite.
class UpgradeService : public UpgradeInstall {
 protected:
  // One request as the server received it: its path, and its multipart fields in body order, each
  // with its value gathered from the chunks that followed the field's header.
  struct TRequest {
    std::string Path;
    std::vector<std::pair<std::string, std::string>> Parts;  // in the order of the body
  };
  // Shared between the server's handler thread and the tests; the handler takes Lock before
  // touching it. The statuses and bodies decide how the next version query and package request are
  // answered.
  struct TState {
    std::mutex Lock;
    std::vector<TRequest> Requests;
    int VersionStatus = 200;
    std::string VersionBody = "Version: 1.0.6";
    int PackageStatus = 200;
    std::string Package;
  };

  // The server and its state are made once for the suite and deleted in TearDownTestSuite; SetUp
  // resets the state before each test.
  static void SetUpTestSuite() {
    fState = new TState;
    fServer = new TTestHttpsServer;
    fServer->Server().Post(R"(/.*)", [](const httplib::Request& Req, httplib::Response& Res,
                                         const httplib::ContentReader& Content) {
      TRequest r{Req.path, {}};
      // The parts as they arrive, so that their order is seen.
      Content(
          [&](const httplib::MultipartFormData& Part) {
            // Each new part starts empty; the data callback appends to the last part pushed, so
            // every chunk joins the field whose header came before it.
            r.Parts.push_back({Part.name, ""});
            return true;
          },
          [&](const char* Data, size_t Len) {
            r.Parts.back().second.append(Data, Len);
            return true;
          });
      std::string type;
      for (const auto& [name, value] : r.Parts)
        if (name == "type") type = value;
      std::lock_guard<std::mutex> g(fState->Lock);
      fState->Requests.push_back(r);
      // A form whose "type" is "4" is a version query and gets the version status and body; any
      // other type gets the package as a zip.
      if (type == "4") {
        Res.status = fState->VersionStatus;
        Res.set_content(fState->VersionBody, "text/plain");
      } else {
        Res.status = fState->PackageStatus;
        Res.set_content(fState->Package, "application/zip");
      }
    });
    fServer->Start();
  }
  static void TearDownTestSuite() {
    delete fServer;
    delete fState;
  }
  void SetUp() override {
    UpgradeInstall::SetUp();
    std::lock_guard<std::mutex> g(fState->Lock);
    fState->Requests.clear();
    fState->VersionStatus = 200;
    fState->VersionBody = "Version: 1.0.6";
    fState->PackageStatus = 200;
    fState->Package.clear();
    // Points both service addresses at this server and gives its certificate file, so the upgrade
    // speaks HTTPS to it.
    SetServiceOverrides(fServer->BaseUrl(), fServer->BaseUrl(), fServer->CaFile());
  }

  std::vector<std::pair<std::string, std::string>> Form(const std::string& Type, const std::string& Version) {
    // The fields an upgrade request must carry, in this order. A version query sends type "4" with
    // an empty version; a package request sends type "5" with the version found.
    return {{"type", Type}, {"version", Version}, {"apltype", "zentrik_w"}};
  }
  std::vector<TRequest> Requests() {
    std::lock_guard<std::mutex> g(fState->Lock);
    return fState->Requests;
  }

  static inline TTestHttpsServer* fServer = nullptr;
  static inline TState* fState = nullptr;
};

TEST_F(UpgradeService, VersionQuery) {
  auto u = NewUpgrade();
  ASSERT_TRUE(u->TestUpgrades());
  EXPECT_EQ(u->OnlineVersion(), "1.0.6");
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].Path, "/zentrik/version/");
  EXPECT_EQ(Requests()[0].Parts, Form("4", ""));

  // A failed query empties what an earlier one found.
  for (auto [status, body] : {std::pair{200, std::string("version 1.0.6")}, std::pair{500, std::string("Version 2")}}) {
    fState->VersionStatus = status;
    fState->VersionBody = body;
    EXPECT_FALSE(u->TestUpgrades()) << body;
    EXPECT_EQ(u->OnlineVersion(), "");
  }
}

TEST_F(UpgradeService, AlwaysAsksTheProductionService) {
  // The test service points nowhere; only the production one answers.
  SetServiceOverrides(fServer->BaseUrl(), "https://127.0.0.1:1", fServer->CaFile());
  TSettings s;
  s.TestUrl = true;
  auto u = NewUpgrade(s);
  EXPECT_TRUE(u->TestUpgrades());
  EXPECT_EQ(u->OnlineVersion(), "1.0.6");
}

TEST_F(UpgradeService, DownloadAsksAgainThenFetchesAndInstalls) {
  // The list names one file to move; this zip is what any request other than a version query
  // receives.
  fState->Package = MakeZip({F("update.list", "apl zentrik;zentrik\r\n"), F("zentrik", "new client")});
  auto u = NewUpgrade();
  ASSERT_TRUE(u->TestUpgrades());
  ASSERT_TRUE(u->DownloadUpgrade());
  // A download clears the version found. There are three requests: the first query, the query the
  // download makes again, and the package fetch with type "5" and the version "1.0.6".
  EXPECT_EQ(u->OnlineVersion(), "");
  ASSERT_EQ(Requests().size(), 3u);
  EXPECT_EQ(Requests()[1].Parts, Form("4", ""));
  EXPECT_EQ(Requests()[2].Parts, Form("5", "1.0.6"));
  EXPECT_EQ(ReadText(Dir() + "tmpu/zentrik"), "new client");
  EXPECT_EQ(Started.size(), 1u);
}

TEST_F(UpgradeService, FailedExchangesInstallNothing) {
  struct TCase {
    const char* Name;
    int VersionStatus;
    std::string VersionBody;
    int PackageStatus;
    size_t Requests;
    std::string Reason;  // the start of the record that says why
  } cases[] = {
      {"version query refused", 503, "Version: 1.0.6", 200, 1, "[170] Nepodařilo se stáhnout balíček aktualizace. Chyba: "},
      {"no version in the answer", 200, "Nothing new", 200, 1, Format(MsgUpgradeDownloadFailed, MsgUpgradeNoVersion)},
      {"package refused", 200, "Version: 1.0.6", 404, 2, "[170] Nepodařilo se stáhnout balíček aktualizace. Chyba: "},
  };
  fState->Package = MakeZip({F("update.list", "apl zentrik;zentrik\r\n"), F("zentrik", "new client")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fState->Requests.clear();
    fState->VersionStatus = c.VersionStatus;
    fState->VersionBody = c.VersionBody;
    fState->PackageStatus = c.PackageStatus;
    auto u = NewUpgrade();
    std::string err;
    EXPECT_FALSE(u->DownloadUpgrade(&err));
    EXPECT_TRUE(StartsWith(err, c.Reason)) << err;
    EXPECT_FALSE(EndsWith(err, "Chyba: ")) << "a reason follows";
    EXPECT_EQ(u->OnlineVersion(), "");
    EXPECT_EQ(Requests().size(), c.Requests);
    EXPECT_FALSE(Exists(Dir() + "tmpu"));
    EXPECT_TRUE(Started.empty());
  }
}

TEST_F(UpgradeService, EmptyPackageIsASuccessThatTouchesNothing) {
  // An empty package body counts as success, yet nothing is written to the installation folder and
  // no updater starts.
  fState->Package.clear();
  auto u = NewUpgrade();
  EXPECT_TRUE(u->DownloadUpgrade());
  EXPECT_TRUE(ListNames(Install.Path()).empty());
  EXPECT_TRUE(Started.empty());
}

TEST_F(UpgradeService, DiagnosticsGoToTheAttachedLogAsErrors) {
  fState->VersionStatus = 500;
  TTempDir logs;
  {
    // The pattern "{tag}.log" makes the file APL.log read below. The writer lives only inside this
    // block, so it is destroyed before the file is read.
    TLogWriterConfig cfg;
    cfg.Directory = logs.Path();
    cfg.FileNamePattern = "{tag}.log";
    cfg.MinLevel = TLogLevel::llDebug;
    TLogWriter log(cfg);
    auto u = NewUpgrade();
    u->Log = &log;
    EXPECT_FALSE(u->TestUpgrades());
  }
  auto lines = Lines(ReadText(logs / "APL.log"));
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_NE(l.find("[ERROR"), std::string::npos) << l;
  EXPECT_NE(ReadText(logs / "APL.log").find("500"), std::string::npos);
}

TEST_F(UpgradeService, InvalidProxyPortIsNotCaughtHere) {
  TSettings s;
  s.ProxyUse = true;
  s.ProxyHost = "127.0.0.1";
  s.ProxyPort = "80x";
  auto u = NewUpgrade(s);
  // "80x" is not a number: the conversion error reaches the caller, and the check that no request
  // was made shows it is raised before any connection.
  EXPECT_THROW(u->TestUpgrades(), EConvertError);
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
